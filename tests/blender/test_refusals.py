# Refused files: each fault is put into a sound hand-written document (or the
# file is not a document at all); the import is refused with a message that
# says what and where, and no datablock of the file is left in the blend data.

import bpy
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402

SOUND = """{
    "application": "export_highdef_to_blender",
    "version": 0.8,
    "figures": [
    {
        "name": "Fig",
        "center_point": [0,0,0],
        "end_point": [0,1,0],
        "lod": 1,
        "subd level": 1,
        "num hd verts": 4,
        "hd vertices": [
            [0, 0, 0],
            [1, 0, 0],
            [1, 1, 0],
            [0, 1, 0]
        ],
        "hd uvset": "UVs",
        "hd uvs": [
            [0, 0],
            [1, 0],
            [1, 1]
        ],
        "hd faces": [
            [[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0],
            [[0,2,3,-1],[0,2,1,-1],[0,0,0,0],[0,0,0,0],0,0,0]
        ],
        "hd material groups": [
            "Skin",
            "Cloth"
        ],
        "material groups": [
            "Skin"
        ],
        "num verts": 2,
        "vertices": [
            [0, 0, 0],
            [1, 1, 1]
        ],

        "bones": 
        [
            {
                "name": "hip",
                "center_point": [0,1,0],
                "end_point": [0,2,0],
                "orientation": [0,0,0,1],
                "origin": [0,1,0],
                "rotation_order": "XYZ",
                "ws_pos": [0,1,0],
                "ws_rot": [0,0,0,1],
                "ws_scale": [1,0,0,0,1,0,0,0,1,0,0,0],
                "ws_transform": [1,0,0,0,1,0,0,0,1,0,0,0]
            }
        ]
    },
    {
        "name": "Hair",
        "center_point": [0,0,0],
        "end_point": [0,0,0],
        "node": {
           "name": "Hair",
           "properties": {
              "Length": 2.5
           }
        },
        "faces": [
            [[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]
        ],
        "material groups": [
            "Strands"
        ],
        "num verts": 3,
        "vertices": [
            [0, 0, 0],
            [1, 0, 0],
            [0, 1, 0]
        ]
    },
    {
        "name": "dummy",
        "num verts": 0
    }
    ]
}
"""

FIG = 'entry "Fig" (figures[0])'
HAIR = 'entry "Hair" (figures[1])'

# (case, text replaced, replacement, what the message says)
FAULTS = [
    ("application", '"export_highdef_to_blender"', '"export_lowdef"',
     '"application": expected "export_highdef_to_blender", found "export_lowdef"'),
    ("version", '"version": 0.8', '"version": 0.9', '"version": expected 0.8, found 0.9'),
    ("version as text", '"version": 0.8', '"version": "0.8"',
     '"version": expected 0.8, found a string'),
    ("no figures", '"figures": [', '"figurez": [', 'unexpected key "figurez"'),
    ("vertex count", '"num hd verts": 4', '"num hd verts": 5',
     FIG + ', "num hd verts": the count 5 doesn\'t match the 4 vertices listed'),
    ("base vertex count", '"num verts": 2', '"num verts": 3',
     FIG + ', "num verts": the count 3 doesn\'t match the 2 vertices listed'),
    ("vertex of two numbers", "[1, 1, 0],", "[1, 1],",
     FIG + ', "hd vertices"[2]: not a list of records [x, y, z]'),
    ("vertex of four numbers", "[1, 1, 0],", "[1, 1, 0, 5],",
     FIG + ', "hd vertices"[2]: not a list of records [x, y, z]'),
    ("vertex not a list", "[1, 1, 0],", "7,", FIG + ', "hd vertices"[2]'),
    # The quote ends the block early, so the rest is not JSON.
    ("text in a vertex", "[1, 1, 0],", '[1, "x", 0],', "not JSON: line 15, column 13"),
    ("letter in a vertex", "[1, 1, 0],", "[1, 1z, 0],",
     FIG + ", \"hd vertices\"[2]: unexpected character 'z'"),
    ("empty slot", "[1, 1, 0],", "[1, , 0],",
     FIG + ', "hd vertices"[2]: an empty slot where a number belongs'),
    ("two numbers in a slot", "[1, 1, 0],", "[1, 1 2, 0],",
     FIG + ', "hd vertices": expected 4 records of 3 numbers each, but not every slot holds '
     "one number"),
    ("malformed number", "[1, 1, 0],", "[1, 1.2.3, 0],", FIG + ', "hd vertices"'),
    ("uv of three numbers", "[1, 0],", "[1, 0, 0],",
     FIG + ', "hd uvs"[1]: not a list of records [u, v]'),
    ("vertex index", "[[0,2,3,-1],[0,2,1,-1]", "[[0,2,4,-1],[0,2,1,-1]",
     FIG + ', "hd faces"[1]: vertex index 4 is out of range; the entry has 4 hd vertices'),
    ("negative vertex index", "[[0,2,3,-1],[0,2,1,-1]", "[[0,-2,3,-1],[0,2,1,-1]",
     FIG + ', "hd faces"[1]: vertex index -2 is out of range'),
    ("missing third corner", "[[0,2,3,-1],[0,2,1,-1]", "[[0,2,-1,-1],[0,2,1,-1]",
     FIG + ', "hd faces"[1]: vertex index -1 is out of range'),
    ("vertex twice in a face", "[[0,2,3,-1],[0,2,1,-1]", "[[0,2,0,-1],[0,2,1,-1]",
     FIG + ', "hd faces"[1]: vertex 0 is used twice in one face'),
    ("uv index", "[[0,2,3,-1],[0,2,1,-1]", "[[0,2,3,-1],[0,2,3,-1]",
     FIG + ', "hd faces"[1]: UV index 3 is out of range; the entry has 3 hd UVs'),
    ("material group", "[0,0,0,0],[0,0,0,0],1,0,0]", "[0,0,0,0],[0,0,0,0],2,0,0]",
     FIG + ', "hd faces"[0]: material group 2 is out of range; the entry has 2 hd material '
     "groups"),
    ("non-zero constant", "[0,0,0,0],[0,0,0,0],1,0,0]", "[0,0,0,0],[0,5,0,0],1,0,0]",
     FIG + ', "hd faces"[0]: the third and fourth lists must be [0,0,0,0]'),
    ("trailing non-zero", "[0,0,0,0],[0,0,0,0],1,0,0]", "[0,0,0,0],[0,0,0,0],1,0,1]",
     FIG + ', "hd faces"[0]: the last two members must be 0'),
    ("face of three vertex indices", "[[0,1,2,3],[0,1,2,-1]", "[[0,1,2],[0,1,2,-1]",
     FIG + ', "hd faces"[0]: not a list of records [[4 vertex indices],[4 UV indices],'
     "[0,0,0,0],[0,0,0,0],group,0,0]"),
    ("real number in a face", "[[0,1,2,3],[0,1,2,-1]", "[[0,1.5,2,3],[0,1,2,-1]",
     FIG + ", \"hd faces\"[0]: unexpected character '.'"),
    ("strand-hair group", "[0,0,0,0],[0,0,0,0],0,0,0]\n        ],\n        \"material groups\": "
     '[\n            "Strands"', "[0,0,0,0],[0,0,0,0],1,0,0]\n        ],\n        \"material "
     'groups": [\n            "Strands"',
     HAIR + ', "faces"[0]: material group 1 is out of range; the entry has 1 material groups'),
    ("strand-hair setting", '"Length": 2.5', '"Length": "long"',
     HAIR + ', "node", "properties", "Length": expected a number, found a string'),
    ("half the high-resolution keys", '"hd uvset": "UVs",\n', "",
     FIG + ': "lod" without "hd uvset"'),
    ("unknown key", '"subd level": 1,', '"subd level": 1, "colour": 3,',
     FIG + ': unexpected key "colour"'),
    ("point of two numbers", '"center_point": [0,0,0],\n        "end_point": [0,1,0],\n        '
     '"lod"', '"center_point": [0,0],\n        "end_point": [0,1,0],\n        "lod"',
     FIG + ', "center_point": expected 3 numbers, found 2'),
    ("bone member missing", '"rotation_order": "XYZ",\n', "",
     FIG + ', "bones"[0]: the key "rotation_order" is missing'),
    ("bone matrix", '"ws_scale": [1,0,0,0,1,0,0,0,1,0,0,0]', '"ws_scale": [1,0,0]',
     FIG + ', "bones"[0], "ws_scale": expected 12 numbers, found 3'),
    ("trailing dummy", '{\n        "name": "dummy",\n        "num verts": 0\n    }\n', "",
     "not JSON: "),
    ("trailing dummy of another name", '"name": "dummy"', '"name": "dumbo"',
     '"figures": the trailing entry {"name": "dummy", "num verts": 0} is missing'),
    ("duplicate key", '"subd level": 1,', '"subd level": 1, "lod": 1,',
     'the key "lod" is given twice'),
    # Only a strand-hair node's settings may repeat a key.
    ("duplicate key in the node", '"name": "Hair",\n           "properties"',
     '"name": "Hair",\n           "name": "Hair",\n           "properties"',
     'the key "name" is given twice'),
    ("duplicate key in a bone", '"origin": [0,1,0],', '"origin": [0,1,0], "origin": [0,1,0],',
     'the key "origin" is given twice'),
    ("missing comma", '"lod": 1,', '"lod": 1', "not JSON: line 10, column 9: Expecting ','"),
    ("missing comma after a block", "[0, 1, 0]\n        ],", "[0, 1, 0]\n        ]",
     "not JSON: line 18, column 9: Expecting ','"),
    ("cut short", "    ]\n}\n", "", "not JSON: at the end of the text"),
]


class Refusals(support.ImportCase):
    def assertRefused(self, path, message):
        support.empty_scene()
        before = support.blend_data_counts()
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=path)
        self.assertIn(message, str(raised.exception))
        self.assertIn('Cannot import "%s"' % path, str(raised.exception))
        self.assertEqual(support.blend_data_counts(), before, "blend data left over")
        self.assertEqual(before["objects"], 0)

    def test_the_sound_document_imports(self):
        support.empty_scene()
        path = support.write_document("sound", SOUND)
        collection = self.import_document(path)
        self.check_document(path, collection, support.host_to_blender)

    def test_faults_in_the_document(self):
        for case, old, new, message in FAULTS:
            with self.subTest(case=case):
                self.assertIn(old, SOUND)
                text = SOUND.replace(old, new, 1)
                self.assertRefused(support.write_document("fault", text), message)

    def test_files_that_are_not_documents(self):
        sound = gzip.compress(SOUND.encode("latin-1"))
        cases = [
            ("empty", b"", "the file is empty"),
            ("not gzip", SOUND.encode("latin-1"), "not a gzip file"),
            ("cut short", sound[:len(sound) // 2], "the gzip stream ends early"),
            ("damaged", sound[:20] + bytes(b ^ 0x55 for b in sound[20:40]) + sound[40:],
             "not a sound gzip stream"),
            ("not JSON", gzip.compress(b"figures: none"), "not JSON: line 1, column 1"),
            ("a list", gzip.compress(b"[1, 2]"), "the top level: expected an object"),
        ]
        for case, data, message in cases:
            with self.subTest(case=case):
                path = support.work_path("notdocument.dbz")
                with open(path, "wb") as stream:
                    stream.write(data)
                self.assertRefused(path, message)

    def test_a_missing_file(self):
        self.assertRefused(support.work_path("missing.dbz"), "the file can't be read")

    def test_latin1_text_is_not_read_as_utf8(self):
        # The byte 0xE9 is "é" in Latin-1 and not UTF-8 at all.
        support.empty_scene()
        path = support.write_document("latin1", SOUND.replace('"Skin",\n            "Cloth"',
                                                              '"Skin",\n            "Caf\u00e9"'))
        self.import_document(path)
        self.assertEqual([s.name for s in bpy.data.objects["Fig"].material_slots],
                         ["Skin", "Caf\u00e9"])


if __name__ == "__main__":
    support.run(Refusals)
