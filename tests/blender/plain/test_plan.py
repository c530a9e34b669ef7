# What an import builds of each entry, decided before anything is built
# (plan.py), under plain python3: the plain meshes of each kind of entry with
# and without its base, the Multires object tried first, the rig; and the
# checks that follow the plan.
#
#   python3 test_plan.py --addon BUILD/blender --source SOURCE_FOLDER

import sys
import types
import unittest

import addon

if __name__ == "__main__":
    ARGV, _ = addon.load(sys.argv)

import numpy as np  # noqa: E402

from io_scene_dbz import document, plan  # noqa: E402


def options(**given):
    # The import's options as importer.Options holds them (that module needs
    # Blender).
    values = dict(base_meshes=True, rigs=True, hd_as_multires=False)
    values.update(given)
    return types.SimpleNamespace(**values)


def mesh(faces):
    data = document.MeshData()
    data.positions = np.zeros((4, 3))
    data.face_vertices = np.zeros((faces, 4), np.int32)
    data.group_names = ["a"]
    return data


def entry(kind, hd, base, bones=0):
    made = document.Entry()
    made.kind = kind
    made.hd = mesh(2) if hd else None
    made.base = mesh(1) if base else None
    made.bones = [document.Bone() for _ in range(bones)]
    return made


FIGURE, HAIR, OBJECT = document.Entry.FIGURE, document.Entry.STRAND_HAIR, document.Entry.OBJECT


class Plans(unittest.TestCase):
    # (entry, options, its meshes as (hd or base, with faces, kept beside
    # the high-resolution mesh), tried as Multires, rig)
    CASES = [
        ("figure", entry(FIGURE, True, True, 2), options(),
         [("hd", True, False), ("base", False, True)], False, True),
        ("figure without base meshes", entry(FIGURE, True, True, 2), options(base_meshes=False),
         [("hd", True, False)], False, True),
        ("figure as Multires", entry(FIGURE, True, True, 2), options(hd_as_multires=True),
         [("hd", True, False), ("base", False, True)], True, True),
        ("figure without bones", entry(FIGURE, True, True), options(),
         [("hd", True, False), ("base", False, True)], False, False),
        ("figure without rigs", entry(FIGURE, True, True, 2), options(rigs=False),
         [("hd", True, False), ("base", False, True)], False, False),
        ("object at base resolution", entry(OBJECT, False, True), options(hd_as_multires=True),
         [("base", False, False)], False, False),
        ("strand hair", entry(HAIR, False, True), options(), [("base", True, False)], False,
         False),
        ("strand hair at high resolution", entry(HAIR, True, True), options(),
         [("hd", True, False), ("base", True, True)], False, False),
        ("high resolution without base", entry(OBJECT, True, False), options(hd_as_multires=True),
         [("hd", True, False)], True, False),
    ]

    def test_plans(self):
        for name, made, given, meshes, multires, rig in self.CASES:
            with self.subTest(name):
                planned = plan.Plan(made, given)
                self.assertEqual([("hd" if m.data is made.hd else "base", m.with_faces, m.is_base)
                                  for m in planned.meshes], meshes)
                self.assertEqual((planned.multires, planned.rig), (multires, rig))
                self.assertEqual(plan.planned_objects([made], given), len(meshes) + rig)
                with_faces = plan.built_meshes_with_faces(made, given)
                self.assertEqual([data for data, _ in with_faces],
                                 [made.hd if m == "hd" else made.base
                                  for m, faces, _ in meshes if faces])

    def test_material_groups_checked_where_the_plan_makes_faces(self):
        # A base with more groups than Blender holds is refused only where it
        # gets faces: a strand-hair node's, not a figure's.
        for kind, refused in ((HAIR, True), (FIGURE, False)):
            with self.subTest(kind=kind):
                made = entry(kind, False, True)
                made.base.group_names = ["g"] * (plan.MATERIAL_SLOTS + 1)
                made.path = "figures[0]"
                read = types.SimpleNamespace(entries=[made])
                if refused:
                    with self.assertRaises(document.DocumentError) as raised:
                        plan.check_blender_limits(read, options())
                    self.assertEqual(str(raised.exception),
                                     'figures[0]."material groups": 32768 material groups; '
                                     "Blender holds at most 32767 in one mesh")
                else:
                    plan.check_blender_limits(read, options())


if __name__ == "__main__":
    unittest.main(argv=ARGV)
