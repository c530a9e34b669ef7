# The number reader of the add-on's large blocks (blocknumbers.py), under
# plain python3: each number as Python's own parser reads it, the pieces it
# must leave to the exact check, pieces of one block joined, faces, and the
# exact check's messages.
#
#   python3 test_blocknumbers.py --addon BUILD/blender --source SOURCE_FOLDER

import math
import re
import struct
import sys
import unittest

import addon

if __name__ == "__main__":
    ARGV, _ = addon.load(sys.argv)

import numpy as np  # noqa: E402

from io_scene_dbz import blocknumbers  # noqa: E402

VERTICES = blocknumbers.VERTICES
UVS = blocknumbers.UVS
FACES = blocknumbers.FACES


def expected_reals(text, numbers):
    """The numbers of a text of records as Python's float() reads each one
    (correctly rounded), NaN and infinities as 0, and how many those were."""
    tokens = re.findall(rb"[^\s\[\],]+", text)
    values = [float(token) for token in tokens]
    bad = sum(1 for value in values if not math.isfinite(value))
    values = [value if math.isfinite(value) else 0.0 for value in values]
    return np.array(values, np.float64).reshape(-1, numbers), bad


def bits(array):
    """The exact bits of every number, the sign of a zero included."""
    return [struct.pack("<d", value) for value in np.asarray(array, np.float64).ravel()]


def block_of(records):
    return b"[" + b",\n".join(records) + b"]"


class Reals(unittest.TestCase):
    # Blocks of vertices, each read whole as one piece; every number must be
    # the one Python's parser gives, to the last bit.
    CASES = [
        ("plain decimals", [b"[0, 1.5, -2]", b"[0.1, -0.3, 1234567.125]",
                            b"[-0.000001, 3.1415926535897931, 100]"]),
        ("negative zeros", [b"[-0.0, 0.0, 1]", b"[-0.0e+00, 1, 2]"]),
        ("exponents", [b"[1e5, 1E-5, 2.5e+05]", b"[-3.25E+02, 7e0, 1.5e-7]"]),
        ("NaN and infinities", [b"[NaN, Infinity, -Infinity]", b"[1, 2, 3]"]),
    ]

    def check_read(self, text, shape):
        got = blocknumbers.read_piece(text, True, True, shape, True)
        self.assertIsNotNone(got, "a sound block refused by the fast reader")
        values, bad = got
        want, want_bad = expected_reals(text, shape[1])
        self.assertEqual(bits(values), bits(want))
        self.assertEqual(bad, want_bad)

    def test_sound_blocks_read_as_the_parser_reads_them(self):
        for name, records in self.CASES:
            with self.subTest(name):
                self.check_read(block_of(records), VERTICES)

    def test_large_block_of_exponents_and_nan_in_one_piece(self):
        # Written by another JSON writer: exponents with "+" and "-", NaN and
        # infinities, all in one piece of a few thousand records.
        forms = [b"%d.%03de+05", b"-%d.%03dE-03", b"%d.%03d", b"NaN", b"-%de+%02d"]
        records = []
        for i in range(3000):
            slots = []
            for j in range(3):
                form = forms[(i + j) % len(forms)]
                count = form.count(b"%")
                slots.append(form % ((i, j + 1) if count == 2 else ()))
            records.append(b"[" + b", ".join(slots) + b"]")
        text = block_of(records)
        self.check_read(text, VERTICES)
        # The same block in pieces, cut where records start, reads the same.
        cuts = [0] + [m.start() for m in re.finditer(rb"\n\[", text)][::700] + [len(text)]
        cuts = sorted(set(cuts))
        parts = []
        for k in range(len(cuts) - 1):
            piece = text[cuts[k]:cuts[k + 1]]
            got = blocknumbers.read_piece(piece, k == 0, k == len(cuts) - 2, VERTICES, True)
            self.assertIsNotNone(got, "piece %d refused" % k)
            parts.append(got[0])
        want, _ = expected_reals(text, 3)
        self.assertEqual(bits(blocknumbers.concatenate(parts)), bits(want))

    def test_small_blocks_read_as_pieces_are(self):
        for name, records in self.CASES:
            with self.subTest(name):
                text = block_of(records)
                small = blocknumbers.read_small(text, VERTICES, True)
                piece = blocknumbers.read_piece(text, True, True, VERTICES, True)
                self.assertEqual(bits(small[0]), bits(piece[0]))
                self.assertEqual(small[1], piece[1])

    def test_uvs(self):
        text = block_of([b"[0, 0.5]", b"[1e-1, 1]"])
        self.check_read(text, UVS)

    def test_pieces_left_to_the_exact_check(self):
        # Where a piece is not plainly a list of records of numbers, the fast
        # reader gives None and the exact check says what is wrong.
        for name, text in [
            ("two numbers in one slot", b"[[1 2, 3, 4]]"),
            ("an empty slot", b"[[1,, 3]]"),
            ("a record short of a number", b"[[1, 2]]"),
            ("a control character", b"[[1, 2, 3]\x01]"),
            ("a point without digits after it", b"[[1., 2, 3]]"),
            ("two points", b"[[1.2.3, 2, 3]]"),
            ("a number too long", b"[[1" + b"0" * blocknumbers.NUMBER_LIMIT + b", 2, 3]]"),
            ("a lone sign", b"[[-, 2, 3]]"),
            # Sound, but beyond what the fast reader reads exactly.
            ("digits beyond double precision", b"[[0.1000000000000000055511151231257827, 1, 2]]"),
        ]:
            with self.subTest(name):
                self.assertIsNone(blocknumbers.read_piece(text, True, True, VERTICES, True))


class Faces(unittest.TestCase):
    def test_faces(self):
        text = block_of([b"[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
                         b"[[3,2,1,-1],[-1,-1,-1,-1],[0,0,0,0],[0,0,0,0],0,0,0]"])
        for reader in ("piece", "small"):
            with self.subTest(reader):
                if reader == "piece":
                    faces = blocknumbers.read_piece(text, True, True, FACES, False)
                else:
                    faces = blocknumbers.read_small(text, FACES, False)
                self.assertEqual(faces.indices.tolist(), [[0, 1, 2, 3, 0, 1, 2, -1],
                                                          [3, 2, 1, -1, -1, -1, -1, -1]])
                self.assertEqual(faces.groups.tolist(), [1, 0])
                self.assertEqual((faces.first_nonzero_lists, faces.first_nonzero_tail), (-1, -1))

    def test_constant_members_that_are_not_zero(self):
        # The third and fourth lists and the last two members must be 0: the
        # first face where one is not is named.
        text = block_of([b"[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]",
                         b"[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,5]",
                         b"[[0,1,2,3],[0,1,2,-1],[0,0,7,0],[0,0,0,0],1,0,0]"])
        faces = blocknumbers.read_piece(text, True, True, FACES, False)
        self.assertEqual((faces.first_nonzero_lists, faces.first_nonzero_tail), (2, 1))

    def test_reals_are_no_indices(self):
        text = block_of([b"[[0,1,2,3.5],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1,0,0]"])
        self.assertIsNone(blocknumbers.read_piece(text, True, True, FACES, False))


class Exactly(unittest.TestCase):
    """The exact check places the first fault of a block, as "[record]"."""

    def read(self, text, shape, real):
        faults = []

        def fail(where, what):
            faults.append((where, what))
            raise LookupError

        try:
            values = blocknumbers.read_exactly(text, "v", shape, real, fail)
        except LookupError:
            return faults[0]
        return values

    def test_faults_placed(self):
        for text, fault in [
            (b"[[1, 2, 3], [4, 5]]", ("v[1]", "not a list of records [x, y, z]")),
            (b"[[1, 2, 3], [4, 5, x]]", ("v[1]", "unexpected character 'x'")),
            (b"[[1, 2, 3], [4,, 6]]", ("v[1]", "an empty slot where a number belongs")),
            (b"[1, 2]", ("v[0]", "not a list of records [x, y, z]")),
            (b"[1]", ("v", "expected a list of records, found numbers outside them")),
            (b"[[1, 2, 3], [4 5, 6, 7]]",
             ("v", "expected 2 records of 3 numbers each, but not every slot holds one number")),
        ]:
            with self.subTest(text=text):
                self.assertEqual(self.read(text, VERTICES, True), fault)

    def test_sound_and_empty(self):
        self.assertEqual(self.read(b"[[1, 2, 3], [NaN, 5, 6e2]]", VERTICES, True)[1, 2], 600.0)
        self.assertEqual(self.read(b"[ ]", VERTICES, True).shape, (0, 3))
        # What the fast reader leaves to it, read as Python's parser reads it.
        text = b"[[0.1000000000000000055511151231257827, -1e-400, 2e308]]"
        self.assertEqual(bits(self.read(text, VERTICES, True)),
                         bits([float(b"0.1000000000000000055511151231257827"), -0.0, math.inf]))


if __name__ == "__main__":
    unittest.main(argv=ARGV)
