# Refused files: each fault is put into a sound hand-written document (or the
# file is not a document at all); the import is refused with a message that
# says what and where, and no datablock of the file is left in the blend data.

import bpy
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402


def _documents_file(name):
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "documents", name)


# The sound document and the table of damaged ones, shared with the document
# checker's tests (tests/documents/).
with open(_documents_file("sound.dbz.txt"), "rb") as _stream:
    SOUND = _stream.read().decode("latin-1")
with open(_documents_file("damaged.json"), encoding="utf-8") as _stream:
    DAMAGED = json.load(_stream)["rows"]


# How warnings name the two entries with geometry.
FIG = 'entry "Fig" (figures[0])'
HAIR = 'entry "Hair" (figures[1])'


def named_row(row):
    """The row with the key names put into its changes and messages."""
    def named(value):
        if isinstance(value, str):
            return support.with_key_names(value)
        if isinstance(value, list):
            return [named(item) for item in value]
        if isinstance(value, dict):
            return {key: named(item) for key, item in value.items()}
        return value
    return dict(row, changes=named(row["changes"]),
                **{key: named(row[key]) for key in ("checker message", "importer message")})


def damaged_text(row):
    text = SOUND
    for change in named_row(row)["changes"]:
        if change["from"] not in text:
            raise AssertionError("%s: %r is not in the document" % (row["case"], change["from"]))
        to = change["to"] + change.get("repeated", "") * change.get("times", 0)
        text = text.replace(change["from"], to, 1)
    return text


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

    def test_damaged_documents(self):
        from io_scene_dbz import importer

        for row in DAMAGED:
            with self.subTest(case=row["case"]):
                path = support.write_document("damaged", damaged_text(row))
                message = named_row(row)["importer message"]
                if row["importer"] == "refused":
                    self.assertRefused(path, 'Cannot import "%s": %s' % (path, message))
                    continue
                self.assertEqual(row["importer"], "imported")
                support.empty_scene()
                result = importer.import_file(bpy.context, path)
                self.assertEqual(result.warnings, [message] if message else [])

    def test_indices_beyond_32_bits_are_shown_as_written(self):
        first = "[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]"
        cases = (
            ("[[0,1,2,2147483648],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
             "[0][3]: index 2147483648 is out of range; the entry has 4 hd vertices"),
            ("[[0,4294967297,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
             "[0][1]: index 4294967297 is out of range"),
            ("[[0,1,9223372036854775808,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
             "[0][2]: index 9223372036854775808 is out of range"),
            ("[[-2147483649,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
             "[0][0]: index -2147483649 is out of range"),
            ("[[0,1,2,3],[0,1,2,4294967297],[0,0,0,0],[0,0,0,0],1,0,0]",
             "[1][3]: index 4294967297 is out of range"),
            ("[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],2147483648,0,0]",
             "[4]: material group 2147483648 is out of range"),
        )
        for record, message in cases:
            with self.subTest(record=record):
                text = SOUND.replace(first, record, 1)
                self.assertNotEqual(text, SOUND)
                path = support.write_document("huge", text)
                self.assertRefused(path, 'figures[0]."hd faces"[0]' + message)

    def test_a_face_that_repeats_a_vertex_is_left_out(self):
        from io_scene_dbz import importer

        row = next(r for r in DAMAGED if r["case"] == "HdFaceRepeatsAVertex")
        support.empty_scene()
        importer.import_file(bpy.context, support.write_document("repeats", damaged_text(row)))
        mesh = bpy.data.objects["Fig"].data
        # The quad [0,1,2,1] is gone; the triangle after it is kept, with its group.
        self.assertEqual([list(polygon.vertices) for polygon in mesh.polygons], [[0, 1, 2]])
        self.assertEqual([polygon.material_index for polygon in mesh.polygons], [0])

    def test_the_checker_and_the_importer_agree(self):
        for row in DAMAGED:
            with self.subTest(case=row["case"]):
                self.assertIn(row["importer"], ("refused", "imported"))
                if "why they differ" not in row:
                    self.assertEqual(row["checker"] == "sound", row["importer"] == "imported")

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
