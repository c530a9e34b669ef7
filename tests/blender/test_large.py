# Documents that are large in text but small in what they build: gigabytes of
# blanks between the tokens cost what the tokens cost. Memory is the
# process's resident high-water mark (VmHWM, reset through
# /proc/self/clear_refs) over its size before the import; no time is taken.

import bpy
import json
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
from test_refusals import SOUND  # noqa: E402

BLANK_BYTES = 256 << 20
# The import of the small document itself costs a few megabytes; the text of
# blanks, held, would cost BLANK_BYTES at least.
MEMORY_ALLOWED = 64 << 20


def memory():
    """(resident size, high-water mark) of this process, in bytes."""
    values = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) * 1024
    return values["VmRSS"], values["VmHWM"]


def reset_high_water_mark():
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def write_with_blanks(name, head, blanks, tail):
    """A document of head, BLANK_BYTES of the blank pattern and tail,
    compressed as it is made (the text is never whole in memory)."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    step = blanks * ((1 << 20) // len(blanks))
    parts = [compressor.compress(head.encode("latin-1"))]
    for _ in range(BLANK_BYTES // len(step)):
        parts.append(compressor.compress(step))
    parts.append(compressor.compress(tail.encode("latin-1")))
    parts.append(compressor.flush())
    path = support.work_path(name + ".dbz")
    with open(path, "wb") as stream:
        stream.write(b"".join(parts))
    return path


def split_after(text, mark):
    at = text.index(mark) + len(mark)
    return text[:at], text[at:]


# (case, the text the blanks follow, the blanks)
BLANKS = [
    ("between keys", '"lod": 1,', b" "),
    ("between records of a block", "[1, 0, 0],", b"\n"),
    ("before a block's colon", '"hd vertices"', b" \t"),
    ("between face records, every blank character", "[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0],",
     b" \n\t\r"),
    ("after the last entry", '"num verts": 0\n    }', b"\r\n"),
]


class Blanks(support.ImportCase):
    def import_measured(self, path):
        support.empty_scene()
        reset_high_water_mark()
        before, _ = memory()
        try:
            bpy.ops.import_scene.dbz(filepath=path)
        finally:
            _, peak = memory()
        return peak - before

    def test_blanks_between_tokens_cost_nothing_held(self):
        sound = json.loads(SOUND)
        for case, mark, blanks in BLANKS:
            with self.subTest(case=case):
                head, tail = split_after(SOUND, mark)
                path = write_with_blanks("blanks", head, blanks, tail)
                grown = self.import_measured(path)
                collection = bpy.data.collections["blanks"]
                for entry in sound["figures"][:-1]:
                    self.check_entry(collection, entry, support.host_to_blender)
                self.assertLess(grown, MEMORY_ALLOWED,
                                "%d MB more for %d MB of blanks" % (grown >> 20,
                                                                     BLANK_BYTES >> 20))

    def test_a_string_of_blanks_is_refused_before_it_is_held(self):
        head, tail = split_after(SOUND, '"name": "Fig')
        path = write_with_blanks("longname", head, b" ", tail)
        support.empty_scene()
        reset_high_water_mark()
        before, _ = memory()
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=path)
        _, peak = memory()
        self.assertIn("line 6: a string of more than 16777216 bytes; no name is that long",
                      str(raised.exception))
        self.assertEqual(len(bpy.data.objects), 0)
        self.assertLess(peak - before, MEMORY_ALLOWED)

    def test_lines_are_counted_through_cut_blanks(self):
        # 40 line ends and 5000 blanks after "lod": 1 (line 9) without its
        # comma: with the line end that follows, the next key is on line
        # 9 + 41, column 9.
        text = SOUND.replace('"lod": 1,', '"lod": 1' + "\n" * 40 + " " * 5000, 1)
        support.empty_scene()
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=support.write_document("lines", text))
        self.assertIn("not JSON: line 50, column 9: Expecting ','", str(raised.exception))


if __name__ == "__main__":
    support.run(Blanks)
