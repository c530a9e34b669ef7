# What an import leaves besides the data, as Blender's own importers do:
# smooth shading, the selection and the active object, the report, the
# progress indicator, several files at once, and the options that leave out
# the base meshes and the rigs.

import bpy
import copy
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
import test_made  # noqa: E402
from test_refusals import SOUND  # noqa: E402

SAMPLE_OBJECTS = ["Genesis", "Genesis (base)", "Genesis (rig)", "Ponytail", "Table"]


def sample():
    return support.export_scene(support.source_path("examples", "sample.json"), "sample")


def importer_module():
    from io_scene_dbz import importer

    return importer


class RecordingWindowManager:
    def __init__(self):
        self.calls = []

    def progress_begin(self, low, high):
        self.calls.append(("begin", low, high))

    def progress_update(self, value):
        self.calls.append(("update", value))

    def progress_end(self):
        self.calls.append(("end",))


class RecordingContext:
    """Blender's context with a window manager that records the progress."""

    def __init__(self):
        self.window_manager = RecordingWindowManager()

    def __getattr__(self, name):
        return getattr(bpy.context, name)


class Reports:
    """Records the reports the operator makes (kind, text), in order."""

    def __enter__(self):
        import io_scene_dbz

        self.module = io_scene_dbz
        self.original = io_scene_dbz.reports
        self.reports = []

        def recorded(imported, failed):
            made = self.original(imported, failed)
            self.reports.extend(made)
            return made

        io_scene_dbz.reports = recorded
        return self.reports

    def __exit__(self, *exception):
        self.module.reports = self.original
        return False


class Conventions(support.ImportCase):
    def test_high_resolution_meshes_are_smooth_unless_told_flat(self):
        for shade_smooth in (True, False):
            with self.subTest(shade_smooth=shade_smooth):
                support.empty_scene()
                collection = self.import_document(sample(), shade_smooth=shade_smooth)
                genesis = collection.objects["Genesis"].data
                self.assertEqual([p.use_smooth for p in genesis.polygons],
                                 [shade_smooth] * 96)
                # Base geometry is not a subdivision surface: flat.
                ponytail = collection.objects["Ponytail"].data
                self.assertEqual([p.use_smooth for p in ponytail.polygons], [False, False])

    def test_the_imported_objects_are_selected_and_the_rig_active(self):
        support.empty_scene()
        bpy.ops.mesh.primitive_cube_add()
        cube = bpy.context.active_object
        self.assertTrue(cube.select_get())
        collection = self.import_document(sample())
        # The hidden base is not selectable; the cube is left out.
        self.assertEqual(sorted(o.name for o in bpy.context.selected_objects),
                         ["Genesis", "Genesis (rig)", "Ponytail", "Table"])
        self.assertIs(bpy.context.view_layer.objects.active, collection.objects["Genesis (rig)"])
        self.assertFalse(cube.select_get())

    def test_without_a_figure_the_first_object_is_active(self):
        support.empty_scene()
        collection = self.import_document(test_made.scene("hair"))
        first = collection.objects[0]
        self.assertIs(bpy.context.view_layer.objects.active, first)
        self.assertEqual(first.name, "Long Hair")

    def test_the_report_says_what_was_imported(self):
        importer = importer_module()
        support.empty_scene()
        result = importer.import_file(bpy.context, sample())
        self.assertEqual(result.summary, 'Imported 3 entries from sample.dbz: 1 figure, 1 strand '
                         'hair, 1 object; 1 entry is at base resolution, vertices without faces: '
                         '"Table"')
        support.empty_scene()
        result = importer.import_file(bpy.context, support.write_document("sound", SOUND))
        # The shared sound document: two figures (one without an object or a
        # bone), a strand-hair node and an object whose base geometry is
        # missing: nothing is made for the last two.
        self.assertEqual(result.summary,
                         "Imported 4 entries from sound.dbz: 1 figure, 1 strand hair; 2 entries "
                         "without geometry, for which nothing was made")

    def test_progress_from_reading_to_the_last_entry(self):
        importer = importer_module()
        support.empty_scene()
        context = RecordingContext()
        importer.import_file(context, sample())
        # Half for reading, then 7 steps: the 4 meshes made ahead (Genesis,
        # its base, Ponytail and Table), then the 3 entries, each a 14th.
        expected = ([("begin", 0.0, 1.0), ("update", 0.5)]
                    + [("update", 0.5 + step / 14) for step in range(1, 8)] + [("end",)])
        self.assertEqual(len(context.window_manager.calls), len(expected))
        for call, wanted in zip(context.window_manager.calls, expected):
            self.assertEqual(call[0], wanted[0])
            self.assertClose(call[1:], wanted[1:])

    def test_progress_ends_when_the_file_is_refused(self):
        from io_scene_dbz import document

        importer = importer_module()
        support.empty_scene()
        context = RecordingContext()
        path = support.write_document("refused", SOUND.replace('"version": 0.8',
                                                               '"version": 0.9'))
        with self.assertRaises(document.DocumentError):
            importer.import_file(context, path)
        self.assertEqual(context.window_manager.calls, [("begin", 0.0, 1.0), ("end",)])

    def test_several_files_each_into_its_own_collection(self):
        support.empty_scene()
        folder = support.work_path("several")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(sample(), os.path.join(folder, "sample.dbz"))
        shutil.copy(test_made.scene("plain"), os.path.join(folder, "plain.dbz"))
        with open(os.path.join(folder, "broken.dbz"), "wb") as stream:
            stream.write(b"not a document")
        files = [{"name": "sample.dbz"}, {"name": "broken.dbz"}, {"name": "plain.dbz"}]
        # The broken file is refused alone, a warning after the others'
        # summaries: they are imported and kept.
        with Reports() as reports:
            self.assertEqual(bpy.ops.import_scene.dbz(directory=folder, files=files),
                             {"FINISHED"})
        self.assertEqual([(kind, text.split(" from ")[0]) for kind, text in reports[:2]],
                         [("INFO", "Imported 3 entries"), ("INFO", "Imported 2 entries")])
        self.assertEqual(reports[2:], [("WARNING", 'Cannot import "%s": not a gzip file; a .dbz '
                                        "document is gzip-compressed"
                                        % os.path.join(folder, "broken.dbz"))])
        self.assertEqual([c.name for c in bpy.context.scene.collection.children],
                         ["sample", "plain"])
        self.assertEqual(sorted(o.name for o in bpy.data.collections["sample"].objects),
                         SAMPLE_OBJECTS)
        self.assertIn("Plain", bpy.data.collections["plain"].objects)
        # Both files' objects are selected, the sample's rig active.
        selected = {o.name for o in bpy.context.selected_objects}
        self.assertTrue({"Genesis", "Plain", "Base Only"} <= selected, selected)
        self.assertEqual(bpy.context.view_layer.objects.active.name, "Genesis (rig)")
        # Without a broken file the operator says it finished.
        support.empty_scene()
        self.assertEqual(bpy.ops.import_scene.dbz(directory=folder, files=files[2:]),
                         {"FINISHED"})
        self.assertEqual([c.name for c in bpy.context.scene.collection.children], ["plain"])
        # With none imported, the refusal is an error (which a call from
        # Python raises).
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(directory=folder, files=files[1:2])
        self.assertIn('Cannot import "%s": not a gzip file' % os.path.join(folder, "broken.dbz"),
                      str(raised.exception))

    def test_a_cancelled_import_leaves_nothing(self):
        # From the file browser the import runs in steps from the event
        # loop, where Esc closes them: at any step, nothing is kept, the
        # files imported before in the same call neither.
        import types

        import io_scene_dbz

        importer = importer_module()
        support.empty_scene()
        empty = support.blend_data_counts()
        steps = importer.import_steps(bpy.context, sample())
        total = 0
        while True:
            try:
                next(steps)
                total += 1
            except StopIteration:
                break
        self.assertGreater(total, 5)
        for taken in (0, 1, total // 2, total - 1):
            with self.subTest(steps=taken):
                support.empty_scene()
                steps = importer.import_steps(bpy.context, sample())
                for _ in range(taken):
                    next(steps)
                steps.close()
                self.assertEqual(support.blend_data_counts(), empty)
        operator = types.SimpleNamespace()
        plain = test_made.scene("plain")
        for taken in (total + 1, total + 3):
            with self.subTest(files=2, steps=taken):
                support.empty_scene()
                steps = io_scene_dbz.ImportDBZ.import_steps(operator, [sample(), plain],
                                                            importer.Options())
                for _ in range(taken):
                    next(steps)
                self.assertIn("sample", bpy.data.collections)
                steps.close()
                self.assertEqual(support.blend_data_counts(), empty)
        # Run to their end, the steps give what the import gives.
        support.empty_scene()
        steps = io_scene_dbz.ImportDBZ.import_steps(operator, [sample(), plain],
                                                    importer.Options())
        while True:
            try:
                next(steps)
            except StopIteration as done:
                imported, failed = done.value
                break
        self.assertEqual(([r.collection.name for r in imported], failed), (["sample", "plain"], []))
        self.assertEqual(sorted(o.name for o in bpy.data.collections["sample"].objects),
                         SAMPLE_OBJECTS)

    def test_no_file_chosen(self):
        support.empty_scene()
        folder = support.work_path("several")
        os.makedirs(folder, exist_ok=True)
        for arguments in ({"directory": folder, "files": [{"name": ""}]},
                          {"filepath": folder + os.sep}, {"filepath": ""}):
            with self.subTest(arguments=arguments):
                with self.assertRaises(RuntimeError) as raised:
                    bpy.ops.import_scene.dbz(**arguments)
                self.assertIn("No file chosen: choose one or more .dbz files to import",
                              str(raised.exception))
        self.assertEqual(len(bpy.data.collections), 0)

    def test_the_warnings_follow_the_summary(self):
        support.empty_scene()
        fmt = support.fmt
        document = json.loads(test_made.nan_document())
        second = copy.deepcopy(document[fmt.KEY_FIGURES][0])
        second[fmt.KEY_NAME] = "Odd Too"
        document[fmt.KEY_FIGURES].insert(1, second)
        path = support.write_document("twowarnings", json.dumps(document))
        with Reports() as reports:
            bpy.ops.import_scene.dbz(filepath=path)
        first = 'entry "Odd" (figures[0]): 4 NaN or infinite coordinates imported as 0'
        self.assertEqual(reports, [
            ("INFO", "Imported 2 entries from twowarnings.dbz: 2 objects; 2 warnings, the "
             "first: " + first),
            ("WARNING", first),
            ("WARNING", 'entry "Odd Too" (figures[1]): 4 NaN or infinite coordinates imported '
             "as 0")])
        # One warning.
        document["figures"][1:2] = []
        path = support.write_document("onewarning", json.dumps(document))
        with Reports() as reports:
            bpy.ops.import_scene.dbz(filepath=path)
        self.assertEqual(reports, [
            ("INFO", "Imported 1 entry from onewarning.dbz: 1 object; 1 warning: " + first),
            ("WARNING", first)])

    def test_under_the_active_collection(self):
        support.empty_scene()
        sub = bpy.data.collections.new("Sub")
        bpy.context.scene.collection.children.link(sub)
        view_layer = bpy.context.view_layer
        view_layer.active_layer_collection = view_layer.layer_collection.children["Sub"]
        collection = self.import_document(sample())
        self.assertEqual([c.name for c in sub.children], ["sample"])
        self.assertEqual([c.name for c in bpy.context.scene.collection.children], ["Sub"])
        self.assertIs(bpy.data.collections["sample"], collection)
        self.assertEqual(sorted(o.name for o in collection.objects), SAMPLE_OBJECTS)
        self.assertEqual(sorted(o.name for o in bpy.context.selected_objects),
                         ["Genesis", "Genesis (rig)", "Ponytail", "Table"])

    def test_long_names_are_kept_apart(self):
        limit = bpy.types.ID.bl_rna.properties["name"].length_max - 1
        prefix = "A Figure With A Long And Descriptive Name Here, Longer Than Blender's " * 4
        prefix = prefix[:limit + 2]
        document = json.loads(SOUND)
        figure = document["figures"][0]
        document["figures"][:1] = []
        names = []
        for tail in ("ONE", "TWO"):
            entry = copy.deepcopy(figure)
            entry["name"] = prefix + tail
            entry["bones"][0]["name"] = "hip"
            names.append(entry["name"])
            document["figures"].insert(len(names) - 1, entry)
        path = support.write_document("longnames", json.dumps(document))
        for taken in (False, True):
            with self.subTest(taken_before=taken):
                support.empty_scene()
                if taken:
                    # An object of the file already has the first one's name.
                    bpy.data.objects.new(prefix[:limit - len(" (base)")] + " (base)", None)
                from io_scene_dbz import importer

                result = importer.import_file(bpy.context, path)
                made = {}
                for made_object in result.collection.objects:
                    self.assertLessEqual(len(made_object.name.encode("utf-8")), limit)
                    if made_object.name != "Hair":
                        made.setdefault(made_object["document_name"], []).append(
                            made_object.name)
                self.assertEqual(sorted(made), names)
                for document_name, objects in made.items():
                    # One object per suffix, each suffix whole, no ".001".
                    self.assertEqual(sorted(name[name.rfind(" ("):] if name.endswith(")")
                                            else "" for name in objects),
                                     ["", " (base)", " (rig)"], objects)
                    self.assertFalse(any(".0" in name for name in objects), objects)
                everything = [n for objects in made.values() for n in objects]
                self.assertEqual(len(set(everything)), 6)
                self.assertEqual([w for w in result.warnings if "custom property" in w], [
                    "2 entries' names are longer than Blender's %d bytes for a name: their "
                    "objects' names are cut, and each object keeps the document's whole name "
                    'in the custom property "document_name"' % limit])
                # A short name keeps no such property.
                self.assertNotIn("document_name", bpy.data.objects["Hair"])

    def test_an_entry_without_a_name_is_named_by_its_place(self):
        support.empty_scene()
        text = SOUND.replace('"name": "Fig"', '"name": ""', 1)
        self.assertNotEqual(text, SOUND)
        collection = self.import_document(support.write_document("noname", text))
        self.assertEqual(sorted(o.name for o in collection.objects),
                         ["Hair", "entry 0", "entry 0 (base)", "entry 0 (rig)"])

    def test_options_and_panels(self):
        properties = bpy.ops.import_scene.dbz.get_rna_type().properties
        names = {key: properties[key].name for key in (
            "global_scale", "shade_smooth", "use_base_meshes", "hd_as_multires", "use_rigs",
            "axis_forward", "axis_up")}
        self.assertEqual(names, {"global_scale": "Scale", "shade_smooth": "Shade Smooth",
                                 "use_base_meshes": "Base Meshes",
                                 "hd_as_multires": "Multires Levels", "use_rigs": "Rigs",
                                 "axis_forward": "Forward", "axis_up": "Up"})
        import io_scene_dbz

        self.assertEqual([(label, names) for _, label, names in io_scene_dbz.PANELS], [
            ("Geometry", ("shade_smooth", "use_base_meshes", "hd_as_multires")),
            ("Armature", ("use_rigs",)),
            ("Transform", ("global_scale", "axis_forward", "axis_up"))])
        if not hasattr(bpy.types.UILayout, "panel"):
            # The file browser's panels, one class each.
            for idname, label, _ in io_scene_dbz.PANELS:
                panel = getattr(bpy.types, "DBZ_PT_import_" + idname)
                self.assertEqual((panel.bl_label, panel.bl_parent_id),
                                 (label, "FILE_PT_operator"))

    def test_the_options_leave_out_base_meshes_and_rigs(self):
        cases = (
            ({"use_base_meshes": False}, ["Genesis", "Genesis (rig)", "Ponytail", "Table"]),
            ({"use_rigs": False}, ["Genesis", "Genesis (base)", "Ponytail", "Table"]),
            ({"use_base_meshes": False, "use_rigs": False}, ["Genesis", "Ponytail", "Table"]),
        )
        for options, objects in cases:
            with self.subTest(options=options):
                support.empty_scene()
                collection = self.import_document(sample(), **options)
                self.assertEqual(sorted(o.name for o in collection.objects), objects)
                self.assertEqual(len(bpy.data.armatures), "use_rigs" not in options)
                if "use_rigs" in options:
                    self.assertIsNone(collection.objects["Genesis"].parent)
                # The table has base geometry only: it is the table itself.
                self.assertEqual(len(collection.objects["Table"].data.vertices), 8)


if __name__ == "__main__":
    support.run(Conventions)
