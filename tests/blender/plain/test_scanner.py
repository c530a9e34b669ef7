# The inflating source and the block scanner of the add-on's reader
# (scanner.py), and the document read from them (document.py), under plain
# python3: the text cut anywhere between steps scans the same, a block key in
# a string is no block, the gzip stream's faults, and the sound document of
# tests/documents read into its entries.
#
#   python3 test_scanner.py --addon BUILD/blender --source SOURCE_FOLDER

import gzip
import json
import os
import sys
import unittest

import addon

if __name__ == "__main__":
    ARGV, SOURCE = addon.load(sys.argv)

from io_scene_dbz import blocknumbers, document, scanner  # noqa: E402

SHAPES = {"vertices": blocknumbers.VERTICES, "faces": blocknumbers.FACES}

TEXT = (b'{"name": "vertices", "quote": "\\"", "vertices" :\n [[0, 1, 2],\n  [3, 4.5, -6e2]],'
        b' "note": "\\\\\\"vertices\\": [1]\\\\", "list": ["faces"],'
        b' "faces": [[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]],'
        b' "after": "x' + b" " * 40 + b'y", "blank": 1' + b" " * 100 + b'}')


def scanned(text, step):
    """The skeleton as the json module reads it, and each block's key and
    text, with the text fed in steps of step bytes."""
    saved = scanner._TEXT_STEP
    scanner._TEXT_STEP = step
    try:
        source = scanner.Source(text=text)
        steps = scanner.scan_steps(source, SHAPES)
        while True:
            try:
                next(steps)
            except StopIteration as done:
                stream = done.value
                break
    finally:
        scanner._TEXT_STEP = saved
    skeleton = json.loads(stream.skeleton().decode("latin-1"))
    blocks = [(block.key, text[block.start:block.end]) for block in stream.blocks]
    return skeleton, blocks, stream.placeholder


class Scan(unittest.TestCase):
    def test_blocks_cut_out(self):
        skeleton, blocks, placeholder = scanned(TEXT, 1 << 20)
        self.assertEqual(skeleton["name"], "vertices")
        self.assertEqual(skeleton["quote"], '"')
        self.assertEqual(skeleton["list"], ["faces"])
        self.assertEqual(skeleton["vertices"], placeholder + "0")
        self.assertEqual(skeleton["faces"], placeholder + "1")
        self.assertEqual(skeleton["after"], "x" + " " * 40 + "y")  # a string keeps its blanks
        self.assertEqual(skeleton["note"], '\\"vertices": [1]\\')  # escaped quotes
        faces = b"[[[0,1,2,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]]"
        self.assertEqual(blocks, [("vertices", b"[[0, 1, 2],\n  [3, 4.5, -6e2]]"),
                                  ("faces", faces)])

    def test_every_step_size_scans_the_same(self):
        whole = scanned(TEXT, 1 << 20)
        for step in range(1, 40):
            with self.subTest(step=step):
                skeleton, blocks, placeholder = scanned(TEXT, step)
                self.assertEqual(json.dumps(skeleton).replace(json.dumps(placeholder)[1:-1], "#"),
                                 json.dumps(whole[0]).replace(json.dumps(whole[2])[1:-1], "#"))
                self.assertEqual(blocks, whole[1])

    def test_a_number_too_long_is_placed(self):
        text = b'{"a": 1,\n"b": 1' + b"0" * blocknumbers.NUMBER_LIMIT + b"}"
        with self.assertRaises(scanner.DocumentError) as refused:
            document.read_text(text)
        self.assertEqual(str(refused.exception),
                         "line 2: a number of more than %d characters" % blocknumbers.NUMBER_LIMIT)


class Gzip(unittest.TestCase):
    def test_stream_faults(self):
        packed = gzip.compress(b'{"a": 1}')
        for name, data, message in [
            ("cut short", packed[:-9], "the gzip stream ends early; the file is cut short"),
            ("bytes after it", packed + b"abc", "3 bytes follow the end of the compressed stream"),
            ("not a gzip file", b"{}", "not a gzip file; a .dbz document is gzip-compressed"),
            ("empty", b"", "the file is empty; a .dbz document is gzip-compressed"),
        ]:
            with self.subTest(name):
                with self.assertRaises(document.DocumentError) as refused:
                    document.read_bytes(data)
                self.assertEqual(str(refused.exception), message)

    def test_a_damaged_stream(self):
        packed = bytearray(gzip.compress(b'{"a": [1, 2, 3]}' * 50))
        packed[20] ^= 0xFF
        with self.assertRaises(document.DocumentError) as refused:
            document.read_bytes(bytes(packed))
        self.assertTrue(str(refused.exception).startswith("not a sound gzip stream: "))


class SoundDocument(unittest.TestCase):
    def test_read_into_entries(self):
        with open(os.path.join(SOURCE, "tests", "documents", "sound.dbz.txt"), "rb") as stream:
            text = stream.read()
        for name, read in [("text", document.read_text),
                           ("gzip", lambda t: document.read_bytes(gzip.compress(t)))]:
            with self.subTest(name):
                read_document = read(text)
                self.assertEqual(read_document.application, "export_highdef_to_blender")
                entries = read_document.entries
                self.assertGreater(len(entries), 0)
                figure = entries[0]
                self.assertEqual((figure.name, figure.kind), ("Fig", document.Entry.FIGURE))
                self.assertEqual(figure.hd.positions.tolist(),
                                 [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]])
                self.assertEqual(figure.hd.uv_label, "Base UVs")
                self.assertEqual(figure.hd.face_vertices[0].tolist(), [0, 1, 2, 3])
                self.assertEqual(figure.subd_level, 2)


if __name__ == "__main__":
    unittest.main(argv=ARGV)
