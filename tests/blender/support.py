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
import subprocess
import sys
import unittest

import bpy

ARGUMENTS = None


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


def write_document(name, text):
    """A document from its text, Latin-1 and gzip-compressed."""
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
        name = entry["name"]
        # Many objects are in parts, collections under the document's.
        objects = collection.all_objects
        strand_hair = "node" in entry
        if "hd vertices" in entry:
            hd = objects[name]
            self.check_mesh(hd, entry["hd vertices"], entry["hd faces"], entry["hd uvs"],
                            entry["hd uvset"] or "UVMap", entry["hd material groups"],
                            transform)
            self.assertFalse(hd.hide_get() or hd.hide_viewport)
            primary = hd
            if "vertices" in entry:
                base = objects[name + " (base)"]
                self.assertTrue(base.hide_viewport, base.name)
        elif "vertices" in entry:
            primary = base = objects[name]
            self.assertFalse(base.hide_get() or base.hide_viewport)
        else:
            primary = base = None
        if "vertices" in entry:
            if strand_hair:
                self.check_mesh(base, entry["vertices"], entry["faces"], None, None,
                                entry["material groups"], transform)
            else:
                self.check_mesh(base, entry["vertices"], transform=transform)
        if strand_hair:
            self.assertEqual(dict(primary.items()), entry["node"]["properties"])
        if not entry.get("bones"):
            # A figure without a skeleton gets no armature.
            self.assertNotIn(name + " (rig)", objects)
        else:
            rig = objects[name + " (rig)"]
            self.assertEqual(rig.type, "ARMATURE")
            meshes = [objects[n] for n in (name, name + " (base)") if n in objects]
            for mesh_object in meshes:
                self.assertIs(mesh_object.parent, rig, mesh_object.name)
            bones = rig.data.bones
            self.assertEqual([bone.name for bone in bones], [b["name"] for b in entry["bones"]])
            for bone, record in zip(bones, entry["bones"]):
                self.assertClose(bone.head_local, transform(record["center_point"]),
                                 message=bone.name + " head")
                if record["center_point"] != record["end_point"]:
                    self.assertClose(bone.tail_local, transform(record["end_point"]),
                                     message=bone.name + " tail")
                self.assertEqual(bone["rotation_order"], record["rotation_order"])
                for key in ("origin", "ws_pos", "ws_rot", "ws_scale", "ws_transform"):
                    self.assertClose(bone[key], record[key], message="%s %s" % (bone.name, key))
        return primary

    def check_document(self, path, collection, transform=identity):
        document = read_document(path)
        self.assertEqual(collection["application"], "export_highdef_to_blender")
        self.assertAlmostEqual(collection["version"], 0.8)
        self.assertEqual(collection["file_name"], os.path.basename(path))
        entries = document["figures"][:-1]
        expected_objects = 0
        for entry in entries:
            self.check_entry(collection, entry, transform)
            expected_objects += ("hd vertices" in entry) + ("vertices" in entry) + bool(
                entry.get("bones"))
        # The trailing dummy entry builds nothing.
        self.assertEqual(len(collection.all_objects), expected_objects)
        self.assertNotIn("dummy", collection.all_objects)
        return document
