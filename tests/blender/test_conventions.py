# What an import leaves besides the data, as Blender's own importers do:
# smooth shading, the selection and the active object, the report, the
# progress indicator, several files at once, and the options that leave out
# the base meshes and the rigs.

import bpy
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
        # The shared sound document: two figures (one without an object), a
        # strand-hair node and an object whose base geometry is missing.
        self.assertEqual(result.summary,
                         "Imported 4 entries from sound.dbz: 2 figures, 1 strand hair, 1 object")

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
        # The broken file is refused alone (an error report, which a call
        # from Python raises); the others are imported.
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(directory=folder, files=files)
        self.assertIn('Cannot import "%s": not a gzip file' % os.path.join(folder, "broken.dbz"),
                      str(raised.exception))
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
