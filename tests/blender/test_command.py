# The pipeline command blender/import_dbz.py and the add-on's zip, each run in
# a Blender of its own: exit status, standard error and the saved file.

import bpy
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
import test_refusals  # noqa: E402


def pipeline(*arguments):
    return support.run_script(support.addon_path("import_dbz.py"), arguments)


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
        if os.path.exists(target):
            os.remove(target)
        completed = pipeline(source, target)
        # Saved, with part of the document changed on the way.
        self.assertEqual(completed.returncode, 4, completed.stderr)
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

    def test_an_existing_output_is_kept_unless_replace_is_given(self):
        source = support.export_scene(support.source_path("examples", "prop.json"), "propKept")
        target = support.work_path("mywork.blend")
        for leftover in (target, target + "1"):
            if os.path.exists(leftover):
                os.remove(leftover)
        with open(target, "wb") as stream:
            stream.write(b"the user's own work")
        for attempt in range(2):
            completed = pipeline(source, target)
            self.assertEqual(completed.returncode, 1, completed.stderr)
            self.assertEqual(completed.stderr, "%s: the output exists; give --replace to replace "
                             "it, or another .blend file\n" % target)
            with open(target, "rb") as stream:
                self.assertEqual(stream.read(), b"the user's own work")
            self.assertFalse(os.path.exists(target + "1"))
        # The default output, IN with .blend, is refused alike.
        default = os.path.splitext(source)[0] + ".blend"
        with open(default, "wb") as stream:
            stream.write(b"earlier")
        self.assertEqual(pipeline(source).returncode, 1)
        with open(default, "rb") as stream:
            self.assertEqual(stream.read(), b"earlier")
        os.remove(default)
        # Replaced when asked, the option after the file names too; Blender
        # keeps the earlier file as .blend1.
        completed = pipeline(source, target, "--replace")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        with open(target + "1", "rb") as stream:
            self.assertEqual(stream.read(), b"the user's own work")
        bpy.ops.wm.open_mainfile(filepath=target)
        self.assertEqual([o.name for o in bpy.data.objects], ["Stool"])

    def test_a_folder_is_never_touched(self):
        source = support.export_scene(support.source_path("examples", "prop.json"), "propFolder")
        folder = support.work_path("d.blend")
        for leftover in (folder, folder + "1"):
            if os.path.isdir(leftover):
                shutil.rmtree(leftover)
            elif os.path.lexists(leftover):
                os.remove(leftover)
        os.makedirs(folder)
        with open(os.path.join(folder, "inside"), "w") as stream:
            stream.write("kept")
        for options in ((), ("--replace",)):
            with self.subTest(options=options):
                completed = pipeline(*options, source, folder)
                self.assertEqual(completed.returncode, 1, completed.stderr)
                self.assertEqual(completed.stderr, "%s: the output is a folder; choose a .blend "
                                 "file\n" % folder)
                self.assertEqual(os.listdir(folder), ["inside"])
                self.assertFalse(os.path.exists(folder + "1"))

    def test_exit_status_of_a_multires_fallback(self):
        import json

        import test_multires

        exported = test_multires.export(
            "FallbackSource", test_multires.scene_text("Cube", test_multires.cube(), 2))
        document = support.read_document(exported)
        document["figures"][0]["subd level"] = 10 ** 12
        source = support.write_document("fallback", json.dumps(document))
        target = support.work_path("fallback.blend")
        if os.path.exists(target):
            os.remove(target)
        completed = pipeline(source, "--multires")
        self.assertEqual(completed.returncode, 3, completed.stderr)
        self.assertEqual(completed.stderr, '%s: warning: entry "Cube" (figures[0]): imported as '
                         "plain meshes, not as Multires: its subdivision level is 1000000000000; "
                         "its 96 high-resolution faces allow at most 3\n" % source)
        bpy.ops.wm.open_mainfile(filepath=target)
        self.assertEqual(sorted(o.name for o in bpy.data.objects), ["Cube", "Cube (base)"])

    def test_help(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                completed = pipeline(option)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                self.assertTrue(completed.stdout.startswith("usage:") or "\nusage:" in
                                completed.stdout, completed.stdout)
                self.assertIn("Exit status", completed.stdout)
                self.assertIn("--replace", completed.stdout)

    def test_usage(self):
        for arguments in ((), ("--multires",), ("--other", "in.dbz"),
                          ("--multires", "--multires", "in.dbz")):
            with self.subTest(arguments=arguments):
                completed = pipeline(*arguments)
                self.assertEqual(completed.returncode, 2)
                self.assertIn("usage:", completed.stderr)

    def test_the_zip_installs(self):
        # A user's "Install..." (a legacy add-on, Blender 3.x) or "Install from
        # Disk..." (an extension, 4.2 and later), with Blender's user folders
        # in the work folder; then the File > Import entry and an import.
        zip_path = support.ARGUMENTS.zip
        self.assertTrue(os.path.isfile(zip_path), zip_path)
        self.assertRegex(os.path.basename(zip_path), r"^io_scene_dbz-\d+\.\d+\.\d+\.zip$")
        home = support.work_path("user")
        shutil.rmtree(home, ignore_errors=True)
        source = support.export_scene(support.source_path("examples", "prop.json"), "prop")
        script = support.work_path("install.py")
        as_extension = bpy.app.version >= (4, 2, 0)
        with open(script, "w") as stream:
            stream.write((INSTALL_EXTENSION if as_extension else INSTALL_ADDON)
                         % (zip_path, source))
        completed = support.run_script(script, environment={
            "BLENDER_USER_CONFIG": os.path.join(home, "config"),
            "BLENDER_USER_SCRIPTS": os.path.join(home, "scripts"),
            "BLENDER_USER_EXTENSIONS": os.path.join(home, "extensions")})
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.blender_stderr)
        self.assertEqual(completed.stderr, "")
        # One File > Import entry, and the operator imported the prop.
        self.assertIn("installed: 1 Stool", completed.stdout)
        # The drop onto the viewport from 4.1 on.
        self.assertIn("file handler: %s" % ([".dbz"] if bpy.app.version >= (4, 1, 0) else []),
                      completed.stdout)
        installed = (("extensions", "user_default") if as_extension else ("scripts", "addons"))
        self.assertTrue(os.path.isfile(os.path.join(home, *installed, "io_scene_dbz",
                                                    "__init__.py")))

    @unittest.skipIf(bpy.app.version < (4, 2, 0), "Blender has extensions from 4.2 on")
    def test_the_zip_is_a_valid_extension(self):
        completed = subprocess.run([support.ARGUMENTS.blender, "--factory-startup", "--command",
                                    "extension", "validate", support.ARGUMENTS.zip],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(completed.returncode, 0, completed.stdout)


INSTALL_ADDON = """
import bpy
bpy.ops.preferences.addon_install(filepath=%r)
bpy.ops.preferences.addon_enable(module="io_scene_dbz")
"""

INSTALL_EXTENSION = """
import bpy
bpy.ops.extensions.package_install_files(filepath=%r, repo="user_default",
                                         enable_on_install=True)
"""

# Both go on so.
for text in ("INSTALL_ADDON", "INSTALL_EXTENSION"):
    globals()[text] += """
menu = [f for f in bpy.types.TOPBAR_MT_file_import._dyn_ui_initialize()
        if getattr(f, "__module__", "").endswith("io_scene_dbz")]
handlers = [h.bl_file_extensions for h in getattr(bpy.types.FileHandler, "__subclasses__",
                                                  list)()
            if h.bl_import_operator == "import_scene.dbz"] if hasattr(bpy.types,
                                                                      "FileHandler") else []
print("file handler:", handlers)
bpy.ops.wm.read_homefile(use_empty=True)
bpy.ops.import_scene.dbz(filepath=%r)
print("installed:", len(menu), bpy.data.objects[0].name)
"""


if __name__ == "__main__":
    support.run(Command)
