# Shared pieces of the Blender tests. They run inside headless Blender:
#
#   blender -b --factory-startup --python-exit-code 1 --python tests/blender/GROUP.py --
#       --source PROJECT --exporter quorbel-export --work DIR --addon BUILT_ADDON_FOLDER
#
# Expectations are computed from each document by the small reader here
# (gzip and Python's json module), independently of the add-on's own reader,
# or written by hand.

import argparse
import gzip
import json
import math
import os
import re
import subprocess
import sys
import unittest

import bpy

ARGUMENTS = None
# The built add-on's documentformat.py, once the arguments have put the
# add-on on the path: the tests name keys by it.
fmt = None


def parse_arguments():
    global ARGUMENTS
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--blender", default=bpy.app.binary_path)
    parser.add_argument("--zip", default="")
    # The built add-on: the folder that holds io_scene_dbz (with its generated
    # documentformat.py) and import_dbz.py.
    parser.add_argument("--addon", required=True)
    ARGUMENTS = parser.parse_args(argv)
    os.makedirs(ARGUMENTS.work, exist_ok=True)
    sys.path.insert(0, ARGUMENTS.addon)
    global fmt
    from io_scene_dbz import documentformat as fmt
    return ARGUMENTS


def run(*cases):
    """Runs the test cases; Blender's exit status tells ctest the result."""
    parse_arguments()
    import io_scene_dbz

    if not hasattr(bpy.types, "IMPORT_SCENE_OT_dbz"):
        io_scene_dbz.register()
    suite = unittest.TestSuite()
    for case in cases:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    sys.stdout.flush()
    sys.exit(0 if result.wasSuccessful() else 1)


class Completed:
    """A Blender run: its exit status, its whole output, and what its Python
    code (the script and the add-on) wrote to standard error, the part tests
    compare."""

    def __init__(self, completed, own_stderr):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.blender_stderr = completed.stderr
        self.stderr = own_stderr


def run_script(script, arguments=(), environment=None):
    """Runs a script in a Blender of its own (tests/blender/own_stderr.py
    keeps its Python standard error apart)."""
    kept = work_path("stderr-%d.txt" % os.getpid())
    command = [ARGUMENTS.blender, "-b", "--factory-startup", "--python-exit-code", "1",
               "--python", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "own_stderr.py"), "--"] + list(arguments)
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True,
                               env=dict(os.environ, QUORBEL_SCRIPT=script, QUORBEL_STDERR=kept,
                                        **(environment or {})))
    try:
        with open(kept, encoding="utf-8") as stream:
            own = stream.read()
        os.remove(kept)
    except FileNotFoundError:
        own = ""
    return Completed(completed, own)


def work_path(name):
    return os.path.join(ARGUMENTS.work, name)


def addon_path(*parts):
    """A file of the built add-on's folder."""
    return os.path.join(ARGUMENTS.addon, *parts)


def source_path(*parts):
    return os.path.join(ARGUMENTS.source, *parts)


def export_scene(scene_path, name):
    """The document quorbel-export writes for a scene file."""
    target = work_path(name + ".dbz")
    if os.path.exists(target):
        os.remove(target)
    completed = subprocess.run([ARGUMENTS.exporter, scene_path, target],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if completed.returncode != 0:
        raise AssertionError("quorbel-export %s failed: %s" % (scene_path, completed.stderr))
    return target


def with_key_names(text):
    """A text with the format's key names put in: $ID is the name of the key
    KEY_ID of documentformat.py, @ID a step of a key path (quoted where the
    name has a blank), so that hand-written documents follow a renamed key."""
    def named(found):
        name = getattr(fmt, "KEY_" + found.group(2), None)
        if name is None:
            return found.group(0)
        return '"%s"' % name if found.group(1) == "@" and " " in name else name
    return re.sub(r"([$@])([A-Z_]+)", named, text)


def write_document(name, text):
    """A document from its text, Latin-1 and gzip-compressed; its keys may be
    named $ID (with_key_names)."""
    text = with_key_names(text)
    target = work_path(name + ".dbz")
    with open(target, "wb") as stream:
        stream.write(gzip.compress(text.encode("latin-1")))
    return target


def read_document(path):
    """The test's own reader: gzip, Latin-1, then json (NaN allowed)."""
    with open(path, "rb") as stream:
        return json.loads(gzip.decompress(stream.read()).decode("latin-1"))


def empty_scene():
    bpy.ops.wm.read_homefile(use_empty=True)
    if not hasattr(bpy.types, "IMPORT_SCENE_OT_dbz"):
        import io_scene_dbz

        io_scene_dbz.register()


def blend_data_counts():
    return {
        "collections": len(bpy.data.collections),
        "objects": len(bpy.data.objects),
        "meshes": len(bpy.data.meshes),
        "materials": len(bpy.data.materials),
        "armatures": len(bpy.data.armatures),
    }


def identity(point):
    return tuple(float(x) for x in point)


def host_to_blender(point, scale=0.01):
    """The default options written out: -Z forward and Y up become Blender's
    Y and Z, and centimetres become metres."""
    x, y, z = (float(v) for v in point)
    return (x * scale, -z * scale, y * scale)


class ImportCase(unittest.TestCase):
    """Checks of imported data against a document."""

    def assertClose(self, actual, expected, places=5, message=""):
        actual = tuple(actual)
        expected = tuple(expected)
        self.assertEqual(len(actual), len(expected), message)
        for a, e in zip(actual, expected):
            if not (math.isclose(a, e, rel_tol=1e-5, abs_tol=10 ** -places)):
                self.fail("%s: %r != %r" % (message, actual, expected))

    def import_document(self, path, **options):
        self.assertEqual(bpy.ops.import_scene.dbz(filepath=path, **options), {"FINISHED"})
        name = os.path.splitext(os.path.basename(path))[0]
        collection = bpy.data.collections[name]
        return collection

    def check_mesh(self, mesh_object, vertices, faces=None, uvs=None, uv_label=None,
                   groups=None, transform=identity):
        """The mesh against a document's blocks: every vertex, every face's
        corners and material index, every corner's UV."""
        mesh = mesh_object.data
        where = mesh_object.name
        self.assertEqual(len(mesh.vertices), len(vertices), where)
        for i, vertex in enumerate(vertices):
            self.assertClose(mesh.vertices[i].co, transform(vertex), message="%s vertex %d"
                             % (where, i))
        if faces is None:
            self.assertEqual(len(mesh.polygons), 0, where)
            return
        self.assertEqual(len(mesh.polygons), len(faces), where)
        self.assertEqual([slot.name for slot in mesh_object.material_slots], groups, where)
        if uvs:
            self.assertEqual([layer.name for layer in mesh.uv_layers], [uv_label], where)
            layer = mesh.uv_layers[0]
        else:
            self.assertEqual(len(mesh.uv_layers), 0, where)
        for f, (polygon, record) in enumerate(zip(mesh.polygons, faces)):
            corners = [v for v in record[0] if v != -1] if record[0][3] == -1 else record[0]
            loops = list(range(polygon.loop_start, polygon.loop_start + polygon.loop_total))
            self.assertEqual([mesh.loops[i].vertex_index for i in loops], corners,
                             "%s face %d" % (where, f))
            self.assertEqual(polygon.material_index, record[4], "%s face %d" % (where, f))
            if uvs:
                for corner, loop in enumerate(loops):
                    index = record[1][corner]
                    expected = uvs[index] if index != -1 else (0.0, 0.0)
                    self.assertClose(layer.data[loop].uv, expected,
                                     message="%s face %d corner %d UV" % (where, f, corner))

    def check_entry(self, collection, entry, transform=identity):
        """The objects an entry builds, checked against the entry's text."""
        name = entry[fmt.KEY_NAME]
        # Many objects are in parts, collections under the document's.
        objects = collection.all_objects
        strand_hair = fmt.KEY_NODE in entry
        if fmt.KEY_HD_VERTICES in entry:
            hd = objects[name]
            self.check_mesh(hd, entry[fmt.KEY_HD_VERTICES], entry[fmt.KEY_HD_FACES],
                            entry[fmt.KEY_HD_UVS], entry[fmt.KEY_HD_UV_SET] or "UVMap",
                            entry[fmt.KEY_HD_MATERIAL_GROUPS],
                            transform)
            self.assertFalse(hd.hide_get() or hd.hide_viewport)
            primary = hd
            if fmt.KEY_VERTICES in entry:
                base = objects[name + " (base)"]
                self.assertTrue(base.hide_viewport, base.name)
        elif fmt.KEY_VERTICES in entry:
            primary = base = objects[name]
            self.assertFalse(base.hide_get() or base.hide_viewport)
        else:
            primary = base = None
        if fmt.KEY_VERTICES in entry:
            if strand_hair:
                self.check_mesh(base, entry[fmt.KEY_VERTICES], entry[fmt.KEY_FACES], None, None,
                                entry[fmt.KEY_MATERIAL_GROUPS], transform)
            else:
                self.check_mesh(base, entry[fmt.KEY_VERTICES], transform=transform)
        if strand_hair:
            self.assertEqual(dict(primary.items()), entry[fmt.KEY_NODE][fmt.KEY_PROPERTIES])
        if not entry.get(fmt.KEY_BONES):
            # A figure without a skeleton gets no armature.
            self.assertNotIn(name + " (rig)", objects)
        else:
            rig = objects[name + " (rig)"]
            self.assertEqual(rig.type, "ARMATURE")
            meshes = [objects[n] for n in (name, name + " (base)") if n in objects]
            for mesh_object in meshes:
                self.assertIs(mesh_object.parent, rig, mesh_object.name)
            bones = rig.data.bones
            self.assertEqual([bone.name for bone in bones],
                             [b[fmt.KEY_NAME] for b in entry[fmt.KEY_BONES]])
            for bone, record in zip(bones, entry[fmt.KEY_BONES]):
                self.assertClose(bone.head_local, transform(record[fmt.KEY_CENTER_POINT]),
                                 message=bone.name + " head")
                if record[fmt.KEY_CENTER_POINT] != record[fmt.KEY_END_POINT]:
                    self.assertClose(bone.tail_local, transform(record[fmt.KEY_END_POINT]),
                                     message=bone.name + " tail")
                # The bone's custom properties are named as the add-on's Bone
                # attributes, the document's keys as the format's.
                self.assertEqual(bone["rotation_order"], record[fmt.KEY_ROTATION_ORDER])
                for name, key in (("origin", fmt.KEY_ORIGIN), ("ws_pos", fmt.KEY_WS_POS),
                                  ("ws_rot", fmt.KEY_WS_ROT), ("ws_scale", fmt.KEY_WS_SCALE),
                                  ("ws_transform", fmt.KEY_WS_TRANSFORM)):
                    self.assertClose(bone[name], record[key], message="%s %s" % (bone.name, key))
        return primary

    def check_document(self, path, collection, transform=identity):
        document = read_document(path)
        self.assertEqual(collection["application"], "export_highdef_to_blender")
        self.assertAlmostEqual(collection["version"], 0.8)
        self.assertEqual(collection["file_name"], os.path.basename(path))
        entries = document[fmt.KEY_FIGURES][:-1]
        expected_objects = 0
        for entry in entries:
            self.check_entry(collection, entry, transform)
            expected_objects += ((fmt.KEY_HD_VERTICES in entry) + (fmt.KEY_VERTICES in entry)
                                 + bool(entry.get(fmt.KEY_BONES)))
        # The trailing dummy entry builds nothing.
        self.assertEqual(len(collection.all_objects), expected_objects)
        self.assertNotIn("dummy", collection.all_objects)
        return document
