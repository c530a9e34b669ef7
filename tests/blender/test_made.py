# Documents made for the test: scene files of tests/blender/scenes through
# quorbel-export, and a few texts written here. Each import is checked against
# the document, and where the rule is the importer's own (bone axes, short
# tails, NaN), against values worked out by hand.

import bpy
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402

UNCHANGED = {"global_scale": 1.0, "axis_forward": "Y", "axis_up": "Z"}


def scene(name):
    return support.export_scene(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenes", name + ".json"), name)


class MadeDocuments(support.ImportCase):
    def import_scene(self, name, transform=support.identity, **options):
        support.empty_scene()
        path = scene(name)
        collection = self.import_document(path, **(options or UNCHANGED))
        document = self.check_document(path, collection, transform)
        return collection, document

    def test_every_scene_against_its_document(self):
        for name in ("mixed", "plain", "names", "figures", "hair"):
            for transform, options in ((support.identity, UNCHANGED),
                                       (support.host_to_blender, {})):
                with self.subTest(scene=name, options=options):
                    support.empty_scene()
                    path = scene(name)
                    collection = self.import_document(path, **options)
                    self.check_document(path, collection, transform)

    def test_triangles_and_quads(self):
        collection, _ = self.import_scene("mixed")
        mesh = collection.objects["Mixed"].data
        # Written out from the scene file's hdMesh.
        self.assertEqual([p.loop_total for p in mesh.polygons], [4, 3, 3, 3, 3])
        self.assertEqual([p.material_index for p in mesh.polygons], [0, 2, 1, 2, 0])
        self.assertEqual([s.name for s in collection.objects["Mixed"].material_slots],
                         ["Front", "Back", "Side"])
        self.assertEqual(len(mesh.edges), 11)
        uv = mesh.uv_layers["Mixed UVs"].data
        third = mesh.polygons[3]
        self.assertClose(uv[third.loop_start + 2].uv, (0.125, 0.875))
        # The last face has no UV indices: its corners get (0, 0).
        last = mesh.polygons[4]
        for loop in range(last.loop_start, last.loop_start + 3):
            self.assertClose(uv[loop].uv, (0, 0))
        self.assertClose(mesh.vertices[5].co, (2, 1.5, -0.5))

    def test_no_uv_map_and_base_resolution(self):
        collection, document = self.import_scene("plain")
        plain = collection.objects["Plain"]
        self.assertEqual(len(plain.data.uv_layers), 0)
        self.assertEqual(document[support.fmt.KEY_FIGURES][0][support.fmt.KEY_HD_UV_SET], "")
        self.assertTrue(collection.objects["Plain (base)"].hide_viewport)
        # At base resolution: one object, with the vertices only.
        only = collection.objects["Base Only"]
        self.assertEqual((len(only.data.vertices), len(only.data.polygons)), (3, 0))
        self.assertNotIn("Base Only (base)", collection.objects)
        self.assertEqual(len(only.material_slots), 0)

    def test_names_with_quotes_backslashes_and_escapes(self):
        collection, _ = self.import_scene("names")
        name = 'Say "hi" C:\\path Caf\u00e9 \u03a9mega \u2603 \U0001d11e'
        mesh_object = collection.objects[name]
        self.assertEqual(collection.objects[name + " (rig)"].type, "ARMATURE")
        self.assertEqual([s.name for s in mesh_object.material_slots],
                         ['Group "A"', "Back\\slash", "\u00c5ngstr\u00f6m \u65e5\u672c"])
        self.assertEqual(mesh_object.data.uv_layers[0].name, 'UV \\ "set" \u00fc\u0416')
        bones = collection.objects[name + " (rig)"].data.bones
        self.assertEqual([b.name for b in bones], ['bone "one"', "b\\two \u0436"])
        self.assertEqual(bones[1]["rotation_order"], 'Z"XY')

    def test_figures_bones_and_axes(self):
        collection, _ = self.import_scene("figures")
        # A figure without bones gets no empty armature: its mesh has no parent.
        self.assertEqual(sorted(o.name for o in collection.objects),
                         ["Boneless", "No Skeleton", "No Skeleton (base)", "Rig Only (rig)"])
        self.assertEqual(len(bpy.data.armatures), 1)
        self.assertIsNone(collection.objects["Boneless"].parent)
        self.assertEqual(len(collection.objects["Boneless"].data.polygons), 0)
        self.assertIsNone(collection.objects["No Skeleton"].parent)
        bones = collection.objects["Rig Only (rig)"].data.bones
        self.assertEqual([b.name for b in bones], ["up", "point", "sideways"])
        up, point, sideways = bones
        # "up" is turned 90 degrees about Y: its X axis is the host's -Z.
        self.assertClose(up.head_local, (1, 2, 3))
        self.assertClose(up.tail_local, (1, 5, 3))
        self.assertClose(up.x_axis, (0, 0, -1))
        self.assertClose(up.z_axis, (1, 0, 0))
        # Centre and end coincide: one unit along the orientation's Y axis.
        self.assertClose(point.head_local, (4, 4, 4))
        self.assertClose(point.tail_local, (4, 5, 4))
        # "sideways" points along X, turned -90 degrees about Z: the host's
        # Y axis becomes +X, so the bone's Z axis stays the host's Z.
        self.assertClose(sideways.tail_local, (2, 1, 0))
        self.assertClose(sideways.z_axis, (0, 0, 1))
        self.assertEqual(up["rotation_order"], "YZX")
        self.assertClose(up["ws_scale"], (2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0))
        self.assertClose(up["ws_transform"], (1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3))
        self.assertClose(up["ws_rot"], (0, 0.70710678, 0, 0.70710678))
        self.assertClose(up["origin"], (1, 2, 3))

    def test_bones_with_the_default_options(self):
        support.empty_scene()
        collection = self.import_document(scene("figures"))
        up, point, _ = collection.objects["Rig Only (rig)"].data.bones
        # Host (x, y, z) is Blender (x, -z, y) / 100.
        self.assertClose(up.head_local, (0.01, -0.03, 0.02))
        self.assertClose(up.x_axis, (0, 1, 0))
        self.assertClose(point.tail_local, (0.04, -0.04, 0.05))
        # The custom properties keep the document's values.
        self.assertClose(up["ws_pos"], (1, 2, 3))

    def test_strand_hair_settings(self):
        collection, _ = self.import_scene("hair")
        hair = collection.objects["Long Hair"]
        self.assertEqual(dict(hair.items()), {"Length": 2.5, "Whole": 3, "Count": -7})
        base = collection.objects["Long Hair (base)"]
        self.assertEqual(len(base.data.polygons), 2)
        self.assertEqual([s.name for s in base.material_slots], ["Scalp", "Strands"])
        self.assertEqual([p.material_index for p in base.data.polygons], [1, 0])
        self.assertEqual(len(base.data.uv_layers), 0)

    def test_scale_and_axes(self):
        support.empty_scene()
        path = scene("mixed")
        cases = (
            ({}, (2 * 0.01, 0.5 * 0.01, 1.5 * 0.01)),
            ({"global_scale": 2.0}, (4, 1, 3)),
            ({"global_scale": 1.0, "axis_forward": "Y", "axis_up": "Z"}, (2, 1.5, -0.5)),
            ({"global_scale": 1.0, "axis_forward": "-Y", "axis_up": "Z"}, (-2, -1.5, -0.5)),
        )
        for options, expected in cases:
            with self.subTest(options=options):
                support.empty_scene()
                collection = self.import_document(path, **options)
                self.assertClose(collection.objects["Mixed"].data.vertices[5].co, expected)

    def test_nan_and_infinity_are_zero_with_one_warning(self):
        from io_scene_dbz import importer

        support.empty_scene()
        text = NAN_DOCUMENT
        path = support.write_document("nan", text)
        result = importer.import_file(bpy.context, path, importer.Options(
            global_scale=1.0, axis_forward="Y", axis_up="Z"))
        self.assertEqual(result.warnings,
                         ['entry "Odd" (figures[0]): 4 NaN or infinite coordinates imported '
                          "as 0"])
        mesh = bpy.data.objects["Odd"].data
        self.assertClose(mesh.vertices[0].co, (0, 1, 0))
        self.assertClose(mesh.vertices[1].co, (0, 0, 0))
        self.assertClose(mesh.vertices[2].co, (2, 2, 2))
        self.assertClose(mesh.uv_layers[0].data[1].uv, (0, 0.5))
        self.assertTrue(all(math.isfinite(c) for v in mesh.vertices for c in v.co))

    def test_blocks_read_in_many_pieces(self):
        # Large blocks are read in pieces on threads; pieces of 64 bytes make
        # every block of these scenes many pieces, cut at every record start.
        from io_scene_dbz import scanner

        saved = scanner._PIECE_BYTES
        scanner._PIECE_BYTES = 64
        try:
            for name in ("mixed", "names", "hair"):
                with self.subTest(scene=name):
                    support.empty_scene()
                    path = scene(name)
                    collection = self.import_document(path, **UNCHANGED)
                    self.check_document(path, collection)
            support.empty_scene()
            path = support.export_scene(support.source_path("examples", "sample.json"),
                                        "sample")
            self.check_document(path, self.import_document(path, **UNCHANGED))
        finally:
            scanner._PIECE_BYTES = saved

    def test_the_same_document_written_by_another_json_writer(self):
        # Blanks before commas, everything on one line, exponents: the same
        # document in other JSON text imports the same.
        source = scene("mixed")
        text = json.dumps(support.read_document(source), separators=(" , ", " : "))
        text = text.replace("0.5", "5e-1").replace("0.25", "2.5E-1")
        variants = {"blanks": text, "compact": json.dumps(support.read_document(source),
                                                           separators=(",", ":"))}
        for variant, body in variants.items():
            with self.subTest(variant=variant):
                support.empty_scene()
                path = support.write_document("mixed-" + variant, body)
                collection = bpy.ops.import_scene.dbz(filepath=path, **UNCHANGED)
                self.assertEqual(collection, {"FINISHED"})
                collection = bpy.data.collections["mixed-" + variant]
                document = support.read_document(source)
                self.check_entry(collection, document["figures"][0])

    def test_a_setting_name_longer_than_blender_allows(self):
        import test_refusals
        from io_scene_dbz import importer

        support.empty_scene()
        name = "Strand " + "x" * 60 + " \u00e9nd"  # 70 characters, 71 bytes in UTF-8
        text = test_refusals.SOUND.replace('"Length": 2.5', '"%s": 2.5' % name)
        result = importer.import_file(bpy.context, support.write_document("long", text))
        kept = "Strand " + "x" * 56
        self.assertEqual(dict(bpy.data.objects["Hair"].items()), {kept: 2.5})
        self.assertEqual(result.warnings, [
            'entry "Hair" (figures[1]): the setting "%s" is kept as "%s"; Blender allows 63 '
            "bytes in a property name" % (name, kept)])

    def test_a_setting_given_twice_keeps_the_later_value_with_a_warning(self):
        # The host lets an element hold two settings of one name, and the
        # export writes both.
        import test_refusals
        from io_scene_dbz import importer

        support.empty_scene()
        text = test_refusals.SOUND.replace(
            '"Length": 2.5', '"Length": 1,\n              "Width": 4,\n              "Length": 2.5')
        result = importer.import_file(bpy.context, support.write_document("twice", text))
        self.assertEqual(dict(bpy.data.objects["Hair"].items()), {"Length": 2.5, "Width": 4})
        self.assertEqual(result.warnings, [
            'entry "Hair" (figures[1]): the setting "Length" is given twice; the later value, '
            "2.5, is kept"])

    def test_a_name_that_is_taken_gets_a_suffix(self):
        support.empty_scene()
        path = scene("plain")
        self.import_document(path)
        self.import_document(path)
        self.assertIn("Plain.001", bpy.data.objects)
        self.assertIn("plain.001", bpy.data.collections)
        self.assertEqual(bpy.data.collections["plain.001"].objects["Plain.001"].name,
                         "Plain.001")

    def test_a_failure_while_building_leaves_nothing(self):
        from io_scene_dbz import importer

        support.empty_scene()
        path = scene("hair")
        original = importer._Builder.settings

        def broken(*arguments):
            raise RuntimeError("broken on purpose")

        importer._Builder.settings = broken
        try:
            with self.assertRaises(RuntimeError):
                importer.import_file(bpy.context, path)
        finally:
            importer._Builder.settings = original
        self.assertEqual(support.blend_data_counts(), dict.fromkeys(
            support.blend_data_counts(), 0))


# A vertex (NaN, 1, Infinity), a vertex (-Infinity, 0, 0), a UV (NaN, 0.5).
def nan_document():
    """NAN_DOCUMENT with the format's key names put in."""
    return support.with_key_names(NAN_DOCUMENT)


# Its keys are named $ID (support.with_key_names).
NAN_DOCUMENT = """{
    "$APPLICATION": "export_highdef_to_blender",
    "$VERSION": 0.8,
    "$FIGURES": [
    {
        "$NAME": "Odd",
        "$CENTER_POINT": [0,0,0],
        "$END_POINT": [0,1,0],
        "$LOD": 1,
        "$SUBD_LEVEL": 1,
        "$NUM_HD_VERTS": 3,
        "$HD_VERTICES": [
            [NaN, 1, Infinity],
            [-Infinity, 0, 0],
            [2, 2, 2]
        ],
        "$HD_UV_SET": "UVs",
        "$HD_UVS": [
            [0, 0],
            [NaN, 0.5],
            [1, 1]
        ],
        "$HD_FACES": [
            [[0,1,2,-1],[0,1,2,-1],[0,0,0,0],[0,0,0,0],0,0,0]
        ],
        "$HD_MATERIAL_GROUPS": [
            "Only"
        ],
        "$MATERIAL_GROUPS": [
            "Only"
        ],
        "$NUM_VERTS": 0,
        "$VERTICES": [
        ]
    },
    {
        "$NAME": "dummy",
        "$NUM_VERTS": 0
    }
    ]
}
"""

if __name__ == "__main__":
    support.run(MadeDocuments)
