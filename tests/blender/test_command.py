# The pipeline command blender/import_dbz.py and the add-on's zip, each run in
# a Blender of its own: exit status, standard error and the saved file.

import bpy
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
import test_refusals  # noqa: E402


def blender(*arguments, environment=None):
    command = [support.ARGUMENTS.blender, "-b", "--factory-startup", "--python-exit-code", "1"]
    return subprocess.run(command + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, **(environment or {})))


def pipeline(*arguments):
    script = support.addon_path("import_dbz.py")
    return blender("--python", script, "--", *arguments)


class Command(support.ImportCase):
    def test_imports_and_saves_next_to_the_document(self):
        source = support.export_scene(support.source_path("examples", "sample.json"), "sample")
        target = support.work_path("sample.blend")
        if os.path.exists(target):
            os.remove(target)
        completed = pipeline(source)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, "")
        bpy.ops.wm.open_mainfile(filepath=target)
        # An empty scene before the import: the factory cube is gone.
        self.assertEqual(sorted(o.name for o in bpy.data.objects),
                         ["Genesis", "Genesis (base)", "Genesis (rig)", "Ponytail", "Table"])
        self.assertEqual([c.name for c in bpy.context.scene.collection.children], ["sample"])
        self.check_document(source, bpy.data.collections["sample"], support.host_to_blender)

    def test_saves_where_it_is_told_and_warns_on_stderr(self):
        import test_made

        source = support.write_document("odd", test_made.NAN_DOCUMENT)
        target = support.work_path("elsewhere.blend")
        completed = pipeline(source, target)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, '%s: warning: entry "Odd" (figures[0]): 4 NaN or '
                         "infinite coordinates imported as 0\n" % source)
        self.assertTrue(os.path.exists(target))
        self.assertFalse(os.path.exists(support.work_path("odd.blend")))

    def test_a_refused_file_exits_1_with_the_reason(self):
        text = test_refusals.SOUND.replace('"num hd verts": 4', '"num hd verts": 5')
        source = support.write_document("refused", text)
        target = support.work_path("refused.blend")
        if os.path.exists(target):
            os.remove(target)
        completed = pipeline(source)
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, '%s: figures[0]."num hd verts": the count 5 doesn\'t '
                         "match the 4 vertices listed\n" % source)
        self.assertFalse(os.path.exists(target))

    def test_multires_option(self):
        source = support.export_scene(support.source_path("examples", "sample.json"),
                                      "sampleMultires")
        target = support.work_path("sampleMultires.blend")
        if os.path.exists(target):
            os.remove(target)
        completed = pipeline("--multires", source)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, "")
        bpy.ops.wm.open_mainfile(filepath=target)
        # Genesis (at high resolution) is one Multires object, no "(base)".
        self.assertEqual(sorted(o.name for o in bpy.data.objects),
                         ["Genesis", "Genesis (rig)", "Ponytail", "Table"])
        genesis = bpy.data.objects["Genesis"]
        self.assertEqual([(m.type, m.total_levels) for m in genesis.modifiers],
                         [("MULTIRES", 2)])
        self.assertIs(genesis.parent, bpy.data.objects["Genesis (rig)"])

    def test_usage(self):
        for arguments in ((), ("--multires",), ("--other", "in.dbz"),
                          ("--multires", "--multires", "in.dbz")):
            with self.subTest(arguments=arguments):
                completed = pipeline(*arguments)
                self.assertEqual(completed.returncode, 2)
                self.assertIn("usage:", completed.stderr)

    def test_the_zip_installs_as_an_addon(self):
        # A user's "Install from file", with Blender's user folders in the
        # work folder.
        self.assertTrue(os.path.isfile(support.ARGUMENTS.zip), support.ARGUMENTS.zip)
        home = support.work_path("user")
        shutil.rmtree(home, ignore_errors=True)
        source = support.export_scene(support.source_path("examples", "prop.json"), "prop")
        script = support.work_path("install.py")
        with open(script, "w") as stream:
            stream.write(INSTALL % (support.ARGUMENTS.zip, source))
        completed = blender("--python", script, environment={
            "BLENDER_USER_CONFIG": os.path.join(home, "config"),
            "BLENDER_USER_SCRIPTS": os.path.join(home, "scripts")})
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        # One File > Import entry, and the operator imported the prop.
        self.assertIn("installed: 1 Stool", completed.stdout)
        self.assertTrue(os.path.isfile(os.path.join(home, "scripts", "addons", "io_scene_dbz",
                                                    "__init__.py")))


INSTALL = """
import bpy, addon_utils
bpy.ops.preferences.addon_install(filepath=%r)
bpy.ops.preferences.addon_enable(module="io_scene_dbz")
menu = [f for f in bpy.types.TOPBAR_MT_file_import._dyn_ui_initialize()
        if getattr(f, "__module__", "") == "io_scene_dbz"]
bpy.ops.wm.read_homefile(use_empty=True)
bpy.ops.import_scene.dbz(filepath=%r)
print("installed:", len(menu), bpy.data.objects[0].name)
"""

if __name__ == "__main__":
    support.run(Command)
