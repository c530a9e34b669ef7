# Every example scene, exported by quorbel-export and imported: the built data
# matches the document, with the positions unchanged (scale 1, Y forward,
# Z up) and with the default options.

import glob
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402


class ExampleDocuments(support.ImportCase):
    def examples(self):
        scenes = sorted(glob.glob(support.source_path("examples", "*.json")))
        self.assertGreaterEqual(len(scenes), 4)
        for scene in scenes:
            name = os.path.splitext(os.path.basename(scene))[0]
            yield name, support.export_scene(scene, name)

    def test_every_example_unchanged_positions(self):
        for name, path in self.examples():
            with self.subTest(example=name):
                support.empty_scene()
                collection = self.import_document(path, global_scale=1.0, axis_forward="Y",
                                                  axis_up="Z")
                self.check_document(path, collection)

    def test_every_example_default_options(self):
        for name, path in self.examples():
            with self.subTest(example=name):
                support.empty_scene()
                collection = self.import_document(path)
                self.check_document(path, collection, support.host_to_blender)

    def test_sample_builds_the_expected_objects(self):
        # Written out by hand from the sample scene.
        support.empty_scene()
        path = support.export_scene(support.source_path("examples", "sample.json"), "sample")
        collection = self.import_document(path)
        self.assertEqual(sorted(o.name for o in collection.objects),
                         ["Genesis", "Genesis (base)", "Genesis (rig)", "Ponytail", "Table"])
        self.assertEqual(collection.name, "sample")
        genesis = collection.objects["Genesis"]
        self.assertEqual((len(genesis.data.vertices), len(genesis.data.polygons)), (98, 96))
        self.assertEqual(genesis.data.uv_layers[0].name, "Base UVs")
        self.assertEqual(len(collection.objects["Genesis (base)"].data.vertices), 8)
        self.assertEqual([b.name for b in collection.objects["Genesis (rig)"].data.bones],
                         ["hip", "abdomen", "chest", "head"])
        # The scene is in centimetres: at the default scale the figure stands
        # 1.8 m tall, its hip at 1 m.
        bones = collection.objects["Genesis (rig)"].data.bones
        self.assertClose(bones["hip"].head_local, (0, 0, 1.0))
        self.assertClose(bones["hip"].tail_local, (0, 0, 1.1))
        self.assertClose(bones["head"].tail_local, (0, 0, 1.8))
        base = collection.objects["Genesis (base)"].data
        self.assertClose(base.vertices[0].co, (-0.2, -0.1, 0.8))
        ponytail = collection.objects["Ponytail"]
        self.assertEqual(dict(ponytail.items()),
                         {"Hair Length": 12.5, "Segments": 8, "Root Width": 0.25})
        self.assertEqual(len(collection.objects["Table"].data.vertices), 8)
        self.assertEqual(len(bpy.data.materials), 3)


if __name__ == "__main__":
    support.run(ExampleDocuments)
