# Documents at Blender's limits, and the pipeline command's failures: what
# Blender can't hold is refused with a message (or kept in a form it can hold,
# with a warning), and the command exits 1 with one line on standard error.

import bpy
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
import test_refusals  # noqa: E402
from test_refusals import FIG, HAIR, SOUND  # noqa: E402

SOUND_GROUPS = '"hd material groups": [\n            "Skin",\n            "Cloth"\n        ]'


def with_groups(count):
    """The sound document with count HD material groups in its figure."""
    names = ",".join('"G%d"' % i for i in range(count))
    return SOUND.replace(SOUND_GROUPS, '"hd material groups": [%s]' % names)


def with_settings(settings):
    """The sound document with these strand-hair settings, as JSON text."""
    return SOUND.replace('"Length": 2.5', settings)


def importer_module():
    from io_scene_dbz import importer

    return importer


class BlenderLimits(support.ImportCase):
    def refused(self, text, **options):
        support.empty_scene()
        path = support.write_document("limits", text)
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=path, **options)
        self.assertEqual(support.blend_data_counts(), dict.fromkeys(
            support.blend_data_counts(), 0), "blend data left over")
        return str(raised.exception)

    def test_more_material_groups_than_blender_holds_are_refused(self):
        self.assertIn(SOUND_GROUPS, SOUND)
        message = self.refused(with_groups(32768))
        self.assertIn('figures[0]."hd material groups": 32768 material groups; Blender holds at '
                      "most 32767 in one mesh", message)

    def test_as_many_material_groups_as_blender_holds_pass_the_check(self):
        # Building 32,767 materials takes long: the check alone, on the read
        # document.
        from io_scene_dbz import document, plan

        importer = importer_module()
        path = support.write_document("limits", with_groups(32767))
        read = document.read_file(path)
        self.assertEqual(len(read.entries[0].hd.group_names), 32767)
        plan.check_blender_limits(read, importer.Options())
        read.entries[0].hd.group_names.append("one more")
        with self.assertRaises(document.DocumentError):
            plan.check_blender_limits(read, importer.Options())

    def test_a_document_that_cant_fit_in_memory_is_refused_before_building(self):
        importer = importer_module()
        from io_scene_dbz import document, plan

        read = document.read_file(support.write_document("limits", SOUND))
        corner, vertex, made = (plan._BYTES_PER_CORNER, plan._BYTES_PER_VERTEX,
                                plan._BYTES_PER_OBJECT)
        # Fig: 2 HD faces (8 corners, a triangle's fourth counted) and 4 HD
        # vertices, its 3 base vertices, its rig; Hair: 1 face, 3 vertices.
        plain = (8 * corner + 4 * vertex) + 3 * vertex + (4 * corner + 3 * vertex) + 4 * made
        self.assertEqual(plan.memory_needed(read, importer.Options()), plain)
        # As Multires, Fig's HD mesh costs half as much again (its base is
        # counted still: it is made where the Multires import falls back).
        multires = plain + (8 * corner + 4 * vertex) // 2
        self.assertEqual(plan.memory_needed(read, importer.Options(hd_as_multires=True)),
                         multires)
        room = plan.memory_available()
        self.assertIsNotNone(room)
        self.assertGreater(room[0], plain)
        original = plan.memory_available
        plan.memory_available = lambda: (plain - 1, "a made-up bound")
        try:
            message = self.refused(SOUND)
        finally:
            plan.memory_available = original
        self.assertIn("not enough memory: building it needs about 0 MB, and a made-up bound "
                      "leaves about 0 MB", message)

    def test_nesting_too_deep_is_refused(self):
        text = SOUND.replace('"Length": 2.5', '"Length": 2.5, "Deep": %s%s'
                             % ("[" * 100000, "]" * 100000))
        self.assertIn("not JSON: nested too deep", self.refused(text))

    def test_a_refusal_names_a_long_name_shortly(self):
        name = "N" * 1000000
        # A fault is placed by its key path, as the checker places it: the
        # entry's long name is not in it at all.
        message = self.refused(SOUND.replace('"name": "Fig"', '"name": "%s"' % name).replace(
            '"num hd verts": 4', '"num hd verts": 5'))
        self.assertLess(len(message), 500, message[:600])
        self.assertNotIn("NNN", message)
        # A long key is named, shortened.
        message = self.refused(SOUND.replace('"lod": 1,', '"%s": 1, "lod": 1,' % name))
        self.assertLess(len(message), 500, message[:600])
        self.assertIn("N" * 97 + "...", message)

    def test_whole_numbers_beyond_blender_integers(self):
        importer = importer_module()
        support.empty_scene()
        path = support.write_document("big", with_settings(
            '"Largest": 2147483647, "Beyond": 2147483648, "Below": -2147483649, '
            '"Smallest": -2147483648'))
        result = importer.import_file(bpy.context, path)
        hair = bpy.data.objects["Hair"]
        self.assertEqual(dict(hair.items()), {"Largest": 2147483647, "Beyond": 2147483648.0,
                                              "Below": -2147483649.0,
                                              "Smallest": -2147483648})
        self.assertIsInstance(hair["Largest"], int)
        self.assertIsInstance(hair["Beyond"], float)
        self.assertEqual(result.warnings, [
            HAIR + ': the setting "Beyond" is 2147483648, beyond Blender\'s whole numbers; '
            "kept as the real number 2147483648.0",
            HAIR + ': the setting "Below" is -2147483649, beyond Blender\'s whole numbers; '
            "kept as the real number -2147483649.0"])

    def test_a_whole_number_beyond_real_numbers_is_refused_by_name(self):
        message = self.refused(with_settings('"Huge": 1%s' % ("0" * 400)))
        self.assertIn('figures[1].node.properties."Huge": the number has 401 digits, too many '
                      "for Blender", message)
        # No number of more than 1000 characters is read (Python reads no
        # whole number of more than 4300 digits).
        for digits in (1000, 4300):
            message = self.refused(with_settings('"Huge": 1%s' % ("0" * digits)))
            self.assertRegex(message, "line [0-9]+: a number of more than 1000 characters")

    def test_the_smallest_scale_keeps_the_bones(self):
        support.empty_scene()
        path = support.write_document("tiny", SOUND)
        self.import_document(path, global_scale=1e-6)
        hip = bpy.data.objects["Fig (rig)"].data.bones["hip"]
        # Head (0, 1, 0) in the host is (0, 0, 1e-6) in Blender.
        self.assertClose(hip.head_local, (0, 0, 1e-6), places=9)
        self.assertGreaterEqual(hip.length, 0.99e-5)
        # Along the bone, from its centre to its end (the host's Y, up).
        direction = (hip.tail_local - hip.head_local).normalized()
        self.assertClose(direction, (0, 0, 1))

    def test_coordinates_beyond_single_precision_are_zero_with_one_warning(self):
        importer = importer_module()
        support.empty_scene()
        text = SOUND.replace("[1, 0, 0],\n            [1, 1, 0]",
                             "[1e39, 0, 0],\n            [1, -1e39, 1e300]")
        text = text.replace('"end_point": [0,2,0]', '"end_point": [0,2e40,0]')
        path = support.write_document("huge", text)
        result = importer.import_file(bpy.context, path, importer.Options(
            global_scale=1.0, axis_forward="Y", axis_up="Z"))
        mesh = bpy.data.objects["Fig"].data
        self.assertClose(mesh.vertices[1].co, (0, 0, 0))
        self.assertClose(mesh.vertices[2].co, (1, 0, 0))
        self.assertEqual(result.warnings, [
            FIG + ": 4 coordinates beyond single precision imported as 0"])
        # Within single precision once scaled: no warning.
        support.empty_scene()
        text = SOUND.replace("[1, 0, 0],", "[1e39, 0, 0],")
        result = importer.import_file(bpy.context, support.write_document("scaled", text),
                                      importer.Options(global_scale=0.01))
        self.assertEqual(result.warnings, [])
        self.assertClose(bpy.data.objects["Fig"].data.vertices[1].co, (1e37, 0, 0))

    def test_shortened_setting_names_stay_apart(self):
        importer = importer_module()
        support.empty_scene()
        shared = "S" * 63
        path = support.write_document("apart", with_settings(
            '"%sA": 1, "%sB": 2, "%s 2": 3' % (shared, shared, "S" * 61)))
        result = importer.import_file(bpy.context, path)
        hair = bpy.data.objects["Hair"]
        # The second shortened name would be the first's: it gets a number,
        # past the name that is already " 2".
        self.assertEqual(dict(hair.items()), {shared: 1, "S" * 61 + " 3": 2,
                                              "S" * 61 + " 2": 3})
        self.assertEqual(result.warnings, [
            HAIR + ': the setting "%sA" is kept as "%s"; Blender allows 63 bytes in a property '
            "name" % (shared, shared),
            HAIR + ': the setting "%sB" is kept as "%s 3"; Blender allows 63 bytes in a '
            "property name" % (shared, "S" * 61)])

    def test_long_names_and_nul_keep_their_suffixes(self):
        # (name in the document's text, the name part before " (base)" and
        # before " (rig)": the running Blender's limit in all (63 bytes in
        # Blender 3.4 to 4.x, 255 from 5.0), of which the suffix takes 7 and 6.)
        limit = bpy.types.ID.bl_rna.properties["name"].length_max - 1
        over = limit + 7
        cases = (("A" * over, "A" * (limit - 7), "A" * (limit - 6)),
                 ("Nul\\u0000cut", "Nul\ufffdcut", "Nul\ufffdcut"),
                 ("\u00e9" * (over // 2), "\u00e9" * ((limit - 7) // 2),
                  "\u00e9" * ((limit - 6) // 2)))
        for name, base, rig in cases:
            with self.subTest(name=name[:10]):
                support.empty_scene()
                text = SOUND.replace('"name": "Fig"', '"name": "%s"' % name)
                self.import_document(support.write_document("named", text))
                names = sorted(o.name for o in bpy.data.objects)
                self.assertIn(base + " (base)", names)
                self.assertIn(rig + " (rig)", names)
                for made in names:
                    self.assertLessEqual(len(made.encode("utf-8")), limit, made)

    def test_base_objects_are_hidden_in_renders_too(self):
        support.empty_scene()
        self.import_document(support.write_document("hidden", SOUND))
        base = bpy.data.objects["Fig (base)"]
        self.assertTrue(base.hide_viewport)
        self.assertTrue(base.hide_render)
        self.assertFalse(bpy.data.objects["Fig"].hide_render)


def pipeline(*arguments, script=None):
    return support.run_script(script or support.addon_path("import_dbz.py"),
                              arguments)


# Runs the command's main with the import made to fail as it does when memory
# runs out, or with an error nothing expects.
FAILING = """
import sys
sys.path.insert(0, %r)
import import_dbz
from io_scene_dbz import importer

def failing(*arguments, **options):
    raise %s

importer.import_file = failing
sys.exit(import_dbz.main(sys.argv[sys.argv.index("--") + 1:]))
"""


class PipelineFailures(support.ImportCase):
    def assertFailed(self, completed, message):
        self.assertEqual(completed.returncode, 1, completed.stdout + completed.stderr)
        self.assertEqual(completed.stderr.count("\n"), 1, completed.stderr)
        self.assertIn(message, completed.stderr)

    def test_an_output_that_is_the_input_is_refused(self):
        source = support.write_document("itself", SOUND)
        with open(source, "rb") as stream:
            original = stream.read()
        link = support.work_path("itself-link.dbz")
        hard = support.work_path("itself-hard.dbz")
        for made in (link, hard):
            if os.path.lexists(made):
                os.remove(made)
        os.symlink(source, link)
        os.link(source, hard)
        relative = os.path.join(os.path.dirname(source), ".", os.path.basename(source))
        for target in (source, relative, link, hard):
            with self.subTest(target=target):
                completed = pipeline(source, target)
                self.assertFailed(completed, "must be a .blend file")
        # Named .blend, yet the input by a symbolic or a hard link.
        blend_link = support.work_path("itself-link.blend")
        blend_hard = support.work_path("itself-hard.blend")
        for made in (blend_link, blend_hard):
            if os.path.lexists(made):
                os.remove(made)
        os.symlink(source, blend_link)
        os.link(source, blend_hard)
        for target in (blend_link, blend_hard):
            with self.subTest(target=target):
                self.assertFailed(pipeline(source, target), "the output is the input document")
        same = support.work_path("same.blend")
        with open(same, "wb") as stream:
            stream.write(original)
        self.assertFailed(pipeline(same), "the output is the input document")
        with open(source, "rb") as stream:
            self.assertEqual(stream.read(), original)

    def test_nesting_too_deep_exits_1(self):
        text = SOUND.replace('"Length": 2.5', '"Deep": %s%s' % ("[" * 100000, "]" * 100000))
        source = support.write_document("deep", text)
        self.assertFailed(pipeline(source), "not JSON: nested too deep")
        self.assertFalse(os.path.exists(support.work_path("deep.blend")))

    def test_a_device_that_never_ends_exits_1(self):
        self.assertFailed(pipeline("/dev/zero", support.work_path("zero.blend")),
                          "/dev/zero: not a gzip file")

    def test_unexpected_failures_exit_1_with_one_line(self):
        source = support.write_document("failing", SOUND)
        for raised, message in (("MemoryError()", "not enough memory to import it"),
                                ('ValueError("odd\\nand more")',
                                 "the import failed: ValueError: odd and more")):
            with self.subTest(raised=raised):
                script = support.work_path("failing.py")
                with open(script, "w") as stream:
                    stream.write(FAILING % (support.addon_path(), raised))
                self.assertFailed(pipeline(source, script=script), source + ": " + message)


if __name__ == "__main__":
    support.run(BlenderLimits, PipelineFailures)
