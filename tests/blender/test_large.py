# Documents that are large in text but small in what they build, and
# documents of many small entries. Gigabytes of blanks between the tokens
# cost what the tokens cost: memory is the process's resident high-water mark
# (VmHWM, reset through /proc/self/clear_refs) over its size before the
# import. Many entries cost each the same: what Blender does per datablock is
# checked through the calls the importer makes. No time is taken.

import bpy
import json
import math
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support  # noqa: E402
from test_refusals import DAMAGED, SOUND, damaged_text  # noqa: E402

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


class LongNumbers(support.ImportCase):
    def refused_measured(self, path):
        support.empty_scene()
        reset_high_water_mark()
        before, _ = memory()
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=path)
        _, peak = memory()
        self.assertEqual(len(bpy.data.objects), 0)
        self.assertLess(peak - before, MEMORY_ALLOWED)
        return str(raised.exception)

    def test_a_number_of_hundreds_of_megabytes_is_refused_as_it_comes(self):
        # BLANK_BYTES of digits: refused after its first megabytes (the time
        # in proportion to the size is the bench's), each where it starts.
        cases = (("in a coordinate", '"hd vertices": [\n            [0, 0, 0],\n            [1',
                  "line 14: a number of more than 1000 characters"),
                 ("in a face record", "[[0,1,2,3],[0,1,2,-1],[0,0,0,0],[0,0,0,0],1",
                  "line 25: a number of more than 1000 characters"),
                 ('in "lod"', '"lod": 1', "line 9: a number of more than 1000 characters"),
                 ("in a point", '"center_point": [0,1', "line 7: a number of more than 1000 "
                  "characters"))
        for case, mark, message in cases:
            with self.subTest(case=case):
                head, tail = split_after(SOUND, mark)
                path = write_with_blanks("digits", head, b"0", tail)
                self.assertIn(message, self.refused_measured(path))

    def test_numbers_up_to_the_limit_are_read(self):
        # 1000 characters, in a small block (read whole) and in a large one
        # (read in pieces), and one more refused in both.
        many = ",\n".join("[%d, 0, 0]" % i for i in range(20000))
        for vertices, size in (("[0, 0, 0],\n[1, 0, 0],\n[1, 1, 0],\n[0, 1, 0]", "small"),
                               (many, "large")):
            text = SOUND.replace('"num hd verts": 4', '"num hd verts": %d'
                                 % (vertices.count("[")))
            text = text.replace("[0, 0, 0],\n            [1, 0, 0],\n            [1, 1, 0],\n"
                                "            [0, 1, 0]", vertices, 1)
            for number, read in (("1." + "0" * 998, 1.0), ("0" * 999 + "2", 2.0),
                                 ("1." + "0" * 999, None), ("0" * 1000 + "2", None)):
                with self.subTest(block=size, characters=len(number), read=read):
                    # The first hd vertex.
                    path = support.write_document("limit", text.replace(
                        "[0, 0, 0]", "[0, %s, 0]" % number, 1))
                    if read is None:
                        message = self.refused_measured(path)
                        self.assertIn('figures[0]."hd vertices"[0]: a number of more than 1000 '
                                      "characters", message)
                        continue
                    support.empty_scene()
                    collection = self.import_document(path)
                    vertex = collection.objects["Fig"].data.vertices[0].co
                    self.assertClose(vertex, support.host_to_blender((0, read, 0)))


def tiny_entry(name, index, bones=False):
    """An entry of one HD quad, its base vertex and, for a figure, one bone; its
    keys named $ID (support.write_document puts the names in)."""
    text = ('{"$NAME": %s, "$CENTER_POINT": [0,0,0], "$END_POINT": [0,0,0], "$LOD": 1, '
            '"$SUBD_LEVEL": 1, "$NUM_HD_VERTS": 4, "$HD_VERTICES": [[0,0,%d],[1,0,0],[1,1,0],'
            '[0,1,0]], "$HD_UV_SET": "", "$HD_UVS": [], "$HD_FACES": [[[0,1,2,3],[-1,-1,-1,-1],'
            '[0,0,0,0],[0,0,0,0],0,0,0]], "$HD_MATERIAL_GROUPS": ["Group %d"], '
            '"$MATERIAL_GROUPS": ["Group %d"], "$NUM_VERTS": 1, "$VERTICES": [[%d,0,0]]'
            % (json.dumps(name), index, index % 3, index % 3, index))
    if bones:
        text += (', "$BONES": [{"$NAME": "hip", "$CENTER_POINT": [0,0,0], "$END_POINT": [0,1,0], '
                 '"$ORIENTATION": [0,0,0,1], "$ORIGIN": [0,0,0], "$ROTATION_ORDER": "XYZ", '
                 '"$WS_POS": [0,0,0], "$WS_ROT": [0,0,0,1], '
                 '"$WS_SCALE": [1,0,0,0,1,0,0,0,1,0,0,0], '
                 '"$WS_TRANSFORM": [1,0,0,0,1,0,0,0,1,0,0,0]}]')
    return text + "}"


def many_entries_document(name, names, figures=()):
    entries = [tiny_entry(entry_name, i, i in figures) for i, entry_name in enumerate(names)]
    text = ('{"application": "export_highdef_to_blender", "version": 0.8, "figures": [\n'
            + ",\n".join(entries) + ',\n{"name": "dummy", "num verts": 0}]}\n')
    return support.write_document(name, text)


def figure_of_bones(name, count):
    """A figure of count bones, each turned its own way, its end point along
    its orientation's Y axis (the bone's own)."""
    from mathutils import Quaternion

    bones = []
    for index in range(count):
        rotation = Quaternion((1.0, 0.3 * math.sin(index), 0.2 * math.cos(index), 0.1 * index))
        rotation.normalize()
        head = (index % 50, index // 50, (index * 7) % 13)
        y_axis = rotation.to_matrix().col[1]
        tail = [h + 2 * a for h, a in zip(head, y_axis)]
        bones.append({"name": "bone %d" % index, "center_point": list(head), "end_point": tail,
                      "orientation": [rotation.x, rotation.y, rotation.z, rotation.w],
                      "origin": list(head), "rotation_order": "XYZ", "ws_pos": list(head),
                      "ws_rot": [0, 0, 0, 1], "ws_scale": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0],
                      "ws_transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]})
    document = {"application": "export_highdef_to_blender", "version": 0.8,
                "figures": [{"name": "Rigged", "center_point": [0, 0, 0],
                             "end_point": [0, 0, 0], "bones": bones},
                            {"name": "dummy", "num verts": 0}]}
    return support.write_document(name, json.dumps(document)), document


class ManyBones(support.ImportCase):
    def test_many_bones_against_their_document(self):
        from mathutils import Matrix, Quaternion

        path, document = figure_of_bones("bones", 3000)
        support.empty_scene()
        collection = self.import_document(path)
        self.check_document(path, collection, support.host_to_blender)
        # Each bone turned as its orientation says (roll included): the
        # host's axes in Blender's, -Z forward and Y up.
        conversion = Matrix(((1, 0, 0), (0, 0, -1), (0, 1, 0)))
        bones = collection.objects["Rigged (rig)"].data.bones
        for bone, record in zip(bones, document["figures"][0]["bones"]):
            x, y, z, w = record["orientation"]
            expected = conversion @ Quaternion((w, x, y, z)).to_matrix()
            found = bone.matrix_local.to_3x3()
            for row in range(3):
                self.assertClose(found[row], expected[row], places=4, message=bone.name)

    def test_a_bound_on_bones_and_entries(self):
        from io_scene_dbz import plan

        support.empty_scene()
        path, _ = figure_of_bones("toomanybones", plan.BONE_LIMIT + 1)
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.dbz(filepath=path)
        self.assertIn("figures[0].bones: 10001 bones; this importer makes at most 10000 in one "
                      "figure", str(raised.exception))
        # The entries' bound, made small for the test.
        limit = plan.ENTRY_LIMIT
        plan.ENTRY_LIMIT = 5
        try:
            with self.assertRaises(RuntimeError) as raised:
                bpy.ops.import_scene.dbz(filepath=many_entries_document(
                    "toomany", ["E %d" % i for i in range(6)]))
            self.assertIn("figures: 6 entries; this importer makes at most 5",
                          str(raised.exception))
            self.import_document(many_entries_document("enough", ["E %d" % i for i in range(5)]))
        finally:
            plan.ENTRY_LIMIT = limit
        self.assertEqual(len(bpy.data.objects), 10)


class _Proxy:
    """Stands for an object of Blender's API, with some members replaced."""

    def __init__(self, target, **members):
        self._target = target
        self.__dict__.update(members)

    def __getattr__(self, name):
        return getattr(self._target, name)


class ManyEntries(support.ImportCase):
    def test_many_entries_against_their_document(self):
        # Names in no order, some differing in case only, some not ASCII.
        names = ["Piece %d" % i for i in range(400)] + ["piece %d" % i for i in range(0, 400, 7)]
        names += ["\u00dcber %d" % i for i in range(30)] + ["_part %d" % i for i in range(30)]
        random.Random(23).shuffle(names)
        path = many_entries_document("many", names, figures=set(range(0, len(names), 50)))
        support.empty_scene()
        collection = self.import_document(path)
        self.check_document(path, collection, support.host_to_blender)
        self.assertIn(collection.name, bpy.context.scene.collection.children)
        # More than 1000 objects: in parts of 1000, collections of their own.
        made = 2 * len(names) + len(range(0, len(names), 50))
        self.assertEqual([(part.name, len(part.objects)) for part in collection.children],
                         [("many part 1", 1000), ("many part 2", made - 1000)])
        self.assertEqual(len(collection.objects), 0)

    def test_a_name_twice_among_many(self):
        names = ["Same"] * 3 + ["Other %d" % i for i in range(50)]
        support.empty_scene()
        collection = self.import_document(many_entries_document("twice", names))
        for suffix, z in (("", 0), (".001", 1), (".002", 2)):
            hd = collection.objects["Same" + suffix]
            self.assertEqual(hd.data.name, hd.name)
            self.assertAlmostEqual(hd.data.vertices[0].co.y, -z * 0.01)
            base = collection.objects["Same (base)" + suffix]
            self.assertAlmostEqual(base.data.vertices[0].co.x, z * 0.01)
            self.assertTrue(base.hide_viewport)
        self.assertEqual(len(collection.objects), 2 * len(names))

    def test_meshes_are_made_first_and_in_blenders_order_of_names(self):
        # Each material a mesh gets goes through every object of the file,
        # and a datablock made out of Blender's order of names walks the
        # others: meshes come before all objects, both in that order
        # (without case, a byte past ASCII before all of ASCII).
        from io_scene_dbz import importer

        made = []

        def recording(kind, make):
            def new(name, *arguments):
                made.append((kind, name))
                return make(name, *arguments)
            return new

        path = many_entries_document("order", ["b", "A", "a2", "\u00dc", "_x"])
        # After the empty scene: the file it reads replaces the blend data.
        support.empty_scene()
        data = _Proxy(bpy.data,
                      meshes=_Proxy(bpy.data.meshes, new=recording("mesh", bpy.data.meshes.new)),
                      objects=_Proxy(bpy.data.objects,
                                     new=recording("object", bpy.data.objects.new)))
        importer.bpy = _Proxy(bpy, data=data)
        try:
            importer.import_file(bpy.context, path)
        finally:
            importer.bpy = bpy
        order = ["\u00dc", "\u00dc (base)", "_x", "_x (base)", "A", "A (base)", "a2",
                 "a2 (base)", "b", "b (base)"]
        self.assertEqual(made, [("mesh", name) for name in order]
                         + [("object", name) for name in order])


class Steps(support.ImportCase):
    """The text arrives in steps: a key, a block or a blank run may be cut
    anywhere between two steps, and a block anywhere into pieces."""

    def read_in_steps(self, path, text_step, input_step, piece_bytes):
        from io_scene_dbz import document, scanner

        saved = scanner._TEXT_STEP, scanner._INPUT_STEP, scanner._PIECE_BYTES
        scanner._TEXT_STEP, scanner._INPUT_STEP, scanner._PIECE_BYTES = (
            text_step, input_step, piece_bytes)
        try:
            return document.read_file(path)
        except document.DocumentError as error:
            return str(error)
        finally:
            scanner._TEXT_STEP, scanner._INPUT_STEP, scanner._PIECE_BYTES = saved

    def assertSameRead(self, path):
        import numpy as np

        whole = self.read_in_steps(path, 1 << 20, 1 << 16, 4 << 20)
        for steps in ((1, 1, 64), (7, 3, 64), (64, 16, 200), (4096, 512, 1000)):
            read = self.read_in_steps(path, *steps)
            if isinstance(whole, str):
                self.assertEqual(read, whole, steps)
                continue
            self.assertNotIsInstance(read, str, steps)
            self.assertEqual(len(read.entries), len(whole.entries))
            for mine, theirs in zip(read.entries, whole.entries):
                self.assertEqual((mine.name, mine.nonfinite, mine.properties),
                                 (theirs.name, theirs.nonfinite, theirs.properties))
                for resolution in ("hd", "base"):
                    a, b = getattr(mine, resolution), getattr(theirs, resolution)
                    self.assertEqual(a is None, b is None)
                    if a is None:
                        continue
                    for key in ("positions", "uvs", "face_vertices", "face_uvs",
                                "face_groups"):
                        x, y = getattr(a, key), getattr(b, key)
                        self.assertEqual(x is None, y is None, key)
                        if x is not None:
                            self.assertTrue(np.array_equal(x, y), (steps, key))

    def test_documents_read_the_same_in_any_steps(self):
        paths = [support.export_scene(support.source_path("examples", "sample.json"), "sample"),
                 support.write_document("steps", SOUND),
                 support.write_document("stepblanks", SOUND.replace(
                     "[1, 0, 0],", "[1, 0, 0]," + " \n" * 2000, 1).replace(
                     '"lod": 1,', '"lod": 1,' + "\t" * 100, 1))]
        for path in paths:
            with self.subTest(path=os.path.basename(path)):
                self.assertSameRead(path)

    def test_malformed_numbers_are_refused_however_the_block_is_cut(self):
        # A sign alone, or a number outside a record's slots, is no number:
        # read whole, in pieces of one record each and in any other steps.
        vertices = ('figures[0]."hd vertices": expected 4 records of 3 numbers each, but not '
                    "every slot holds one number")
        cases = [
            ("a sign alone in a vertex", "[1, 1, 0],", "[1, -, 0],", vertices),
            ("a sign alone in a face", "[[0,1,2,3],[0,1,2,-1]", "[[0,1,2,3],[0,-,2,-1]",
             'figures[0]."hd faces": expected 2 records of 19 numbers each, but not every '
             "slot holds one integer"),
            ("a sign after a point", "[1, 1, 0],", "[1, .-1, 0],", vertices),
            ("a number after a record", "[1, 0, 0],", "[1, 0, 0]5,", vertices),
            ("a number between two records", "[1, 0, 0],\n            [1, 1, 0]",
             "[1, 0, 0],5.[1, 1, 0]", vertices),
            ("a number with an exponent after a record", "[1, 0, 0],", "[1, 0, 0]5e1,",
             vertices),
        ]
        for case, before, after, message in cases:
            with self.subTest(case=case):
                self.assertIn(before, SOUND)
                path = support.write_document("malformed", SOUND.replace(before, after, 1))
                for steps in ((1 << 20, 1 << 16, 4 << 20), (1, 1, 1), (7, 3, 64), (64, 16, 1)):
                    self.assertEqual(self.read_in_steps(path, *steps), message, steps)

    def test_reading_in_threads_leaves_the_warning_filters_as_they_were(self):
        # The filters are the whole process's: a DeprecationWarning made an
        # error would break whatever runs in Blender after the import.
        import warnings

        path = support.export_scene(support.source_path("examples", "sample.json"), "sample")
        before = list(warnings.filters)
        # The whole text at once and small pieces: many pieces read at once.
        for steps in ((1 << 20, 1 << 16, 4 << 20), (1 << 20, 1 << 16, 64), (1 << 20, 1 << 16, 1)):
            self.assertNotIsInstance(self.read_in_steps(path, *steps), str)
            self.assertEqual(warnings.filters, before, steps)
            # (Left by an earlier read, it would be in "before" too.)
            self.assertFalse([f for f in warnings.filters
                              if f[0] == "error" and issubclass(DeprecationWarning, f[2])], steps)

    def test_damaged_documents_read_the_same_in_any_steps(self):
        for row in DAMAGED:
            with self.subTest(case=row["case"]):
                self.assertSameRead(support.write_document("stepfault", damaged_text(row)))


if __name__ == "__main__":
    support.run(LongNumbers, ManyBones, Blanks, ManyEntries, Steps)
