# Reads a .dbz document: gzip-compressed, JSON-shaped Latin-1 text written by
# the Quorbel exporter. Everything is read and checked here, before Blender's
# data is touched, so a refused file leaves nothing behind.
#
# The large blocks (vertices, UVs, faces) are cut out of the text and read as
# arrays with numpy; the rest, a few kilobytes, goes through the json module.
# A block is accepted only if its brackets and commas form exactly the list of
# fixed-size records its key calls for, and every slot holds one number.

import gzip
import json
import math
import os
import threading
import uuid
import warnings
import zlib

import numpy as np

APPLICATION = "export_highdef_to_blender"
VERSION = 0.8


class DocumentError(Exception):
    """The document is refused; the text says what is wrong and where."""


class MeshData:
    """One resolution's geometry of an entry, in the document's coordinates."""

    def __init__(self):
        self.positions = None  # (n, 3) float64
        self.uv_label = None  # None: no UV map
        self.uvs = None  # (m, 2) float64, or None
        self.face_vertices = None  # (f, 4) int64, -1 in the fourth slot for a triangle
        self.face_uvs = None  # (f, 4) int64, -1 for a corner without a UV
        self.face_groups = None  # (f,) int64
        self.group_names = []


class Bone:
    def __init__(self):
        self.name = ""
        self.center_point = None
        self.end_point = None
        self.orientation = None
        self.origin = None
        self.rotation_order = ""
        self.ws_pos = None
        self.ws_rot = None
        self.ws_scale = None
        self.ws_transform = None


class Entry:
    FIGURE = "figure"
    STRAND_HAIR = "strand hair"
    OBJECT = "object"

    def __init__(self):
        self.name = ""
        self.where = ""
        self.kind = Entry.OBJECT
        self.hd = None  # MeshData at high resolution, or None
        self.base = None  # MeshData at base resolution, or None
        self.bones = []
        self.properties = {}  # a strand-hair node's settings
        self.nonfinite = 0  # NaN or infinite coordinates, read as 0


class Document:
    def __init__(self):
        self.application = ""
        self.version = 0.0
        self.entries = []


# Keys of the blocks that are read as arrays, with the numbers per record.
_VERTICES = ("[,,]", 3, "[x, y, z]")
_UVS = ("[,]", 2, "[u, v]")
_FACES = ("[[,,,],[,,,],[,,,],[,,,],,,]", 19,
          "[[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0]")
_BLOCK_KEYS = {
    "hd vertices": _VERTICES,
    "vertices": _VERTICES,
    "hd uvs": _UVS,
    "hd faces": _FACES,
    "faces": _FACES,
}

_BLOCK_KEY_NAMES = {key.encode("latin-1"): key for key in _BLOCK_KEYS}
_WHITESPACE = b" \t\n\r"
_INTEGER_CHARACTERS = b"0123456789-"
# NaN and Infinity are numbers in the document.
_REAL_CHARACTERS = b"0123456789-+.eENaIfinty"
_BRACKETS_AS_BLANKS = bytes.maketrans(b"[]", b"  ")

_ENTRY_KEYS = {
    "name", "center_point", "end_point", "lod", "subd level", "num hd verts",
    "hd vertices", "hd uvset", "hd uvs", "hd faces", "hd material groups", "node",
    "faces", "material groups", "num verts", "vertices", "dummy", "bones",
}
_HD_KEYS = ("lod", "subd level", "num hd verts", "hd vertices", "hd uvset", "hd uvs",
            "hd faces", "hd material groups")
_BASE_KEYS = ("material groups", "num verts", "vertices")
_STRAND_HAIR_KEYS = ("node", "faces")
_BONE_NUMBERS = (("center_point", 3), ("end_point", 3), ("orientation", 4), ("origin", 3),
                 ("ws_pos", 3), ("ws_rot", 4), ("ws_scale", 12), ("ws_transform", 12))
_BONE_KEYS = {"name", "rotation_order"} | {key for key, _ in _BONE_NUMBERS}

# Faces are parsed in parallel pieces: numpy's integer parser runs without
# Python's global lock.
_PARSE_THREADS = min(8, os.cpu_count() or 1)
_PIECE_BYTES = 4 << 20


def read_file(path):
    """Reads and checks the document at path; raises DocumentError."""
    try:
        with open(path, "rb") as stream:
            compressed = stream.read()
    except OSError as error:
        raise DocumentError("the file can't be read: %s" % (error.strerror or error))
    return read_bytes(compressed)


def read_bytes(compressed):
    if not compressed:
        raise DocumentError("the file is empty; a .dbz document is gzip-compressed")
    if compressed[:2] != b"\x1f\x8b":
        raise DocumentError("not a gzip file; a .dbz document is gzip-compressed")
    try:
        text = gzip.decompress(compressed)
    except EOFError:
        raise DocumentError("the gzip stream ends early; the file is cut short")
    except (OSError, zlib.error) as error:
        raise DocumentError("not a sound gzip stream: %s" % error)
    del compressed
    return read_text(text)


def read_text(text):
    """Reads the document's uncompressed Latin-1 text."""
    skeleton, blocks, placeholder = _cut_out_blocks(text)
    try:
        top = json.loads(skeleton.decode("latin-1"), object_pairs_hook=_unique_keys)
    except json.JSONDecodeError as error:
        raise DocumentError("not JSON: %s: %s" % (_place(text, blocks, skeleton, error.pos),
                                                  error.msg))
    except _DuplicateKey as duplicate:
        raise DocumentError("not a document: the key \"%s\" is given twice in one object"
                            % duplicate.key)
    document = Document()
    reader = _Reader(text, blocks, placeholder)
    reader.read_top(top, document)
    return document


class _DuplicateKey(Exception):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


def _unique_keys(pairs):
    result = {}
    for key, value in pairs:
        if key in result:
            raise _DuplicateKey(key)
        result[key] = value
    return result


class _Block:
    def __init__(self, key, start, end, skeleton_start, skeleton_end):
        self.key = key
        self.start = start  # the block's "[" in the text
        self.end = end  # just after its "]"
        self.skeleton_start = skeleton_start
        self.skeleton_end = skeleton_end
        self.used = False


def _escaped(text, quote):
    """Whether the quote at this position is escaped by a backslash."""
    backslashes = 0
    position = quote - 1
    while position >= 0 and text[position] == 0x5C:
        backslashes += 1
        position -= 1
    return backslashes % 2 == 1


def _skip_whitespace(text, position):
    while position < len(text) and text[position] in _WHITESPACE:
        position += 1
    return position


def _string_end(text, quote):
    """The position of the quote that closes the string opened at quote."""
    close = text.find(b'"', quote + 1)
    while close >= 0 and _escaped(text, close):
        close = text.find(b'"', close + 1)
    return close


def _cut_out_blocks(text):
    """The text with every large block replaced by a placeholder string.

    One pass from quote to quote: outside the blocks the text is small, and a
    block holds numbers, brackets and commas only, so it ends at the last "]"
    before the next quote or brace."""
    placeholder = "\x00block %s " % uuid.uuid4().hex
    pieces = []
    blocks = []
    done = 0
    length = 0
    position = 0
    while True:
        quote = text.find(b'"', position)
        if quote < 0:
            break
        close = _string_end(text, quote)
        if close < 0:
            break
        position = close + 1
        key = _BLOCK_KEY_NAMES.get(text[quote + 1:close])
        if key is None:
            continue
        colon = _skip_whitespace(text, position)
        if colon >= len(text) or text[colon] != 0x3A:
            continue
        bracket = _skip_whitespace(text, colon + 1)
        if bracket >= len(text) or text[bracket] != 0x5B:
            continue
        stop = text.find(b'"', bracket)
        if stop < 0:
            stop = len(text)
        for mark in (b"{", b"}"):
            at = text.find(mark, bracket, stop)
            if at >= 0:
                stop = at
        end = text.rfind(b"]", bracket, stop) + 1
        if end <= bracket:
            end = bracket + 1
        pieces.append(text[done:bracket])
        length += bracket - done
        marker = json.dumps(placeholder + str(len(blocks))).encode("latin-1")
        blocks.append(_Block(key, bracket, end, length, length + len(marker)))
        pieces.append(marker)
        length += len(marker)
        done = position = end
    pieces.append(text[done:])
    return b"".join(pieces), blocks, placeholder


def _place(text, blocks, skeleton, skeleton_offset):
    """Line and column in the document of an offset in the skeleton."""
    offset = skeleton_offset
    for block in blocks:
        if skeleton_offset >= block.skeleton_end:
            offset = block.end + (skeleton_offset - block.skeleton_end)
        elif skeleton_offset >= block.skeleton_start:
            offset = block.start
            break
        else:
            break
    offset = min(offset, len(text))
    line = text.count(b"\n", 0, offset) + 1
    column = offset - (text.rfind(b"\n", 0, offset) + 1) + 1
    if offset >= len(text):
        return "at the end of the text (line %d)" % line
    return "line %d, column %d" % (line, column)


def _describe(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, (int, float)):
        return "the number %s" % json.dumps(value)
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "an object"
    return type(value).__name__


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _key_path(where, key):
    return '%s, "%s"' % (where, key)


class _Reader:
    def __init__(self, text, blocks, placeholder):
        self.text = text
        self.blocks = blocks
        self.placeholder = placeholder

    def fail(self, where, what):
        raise DocumentError("%s: %s" % (where, what) if where else what)

    # The top level and the entries.

    def read_top(self, top, document):
        if not isinstance(top, dict):
            self.fail("the top level", "expected an object, found %s" % _describe(top))
        for key in top:
            if key not in ("application", "version", "figures"):
                self.fail("the top level", 'unexpected key "%s"' % key)
        for key in ("application", "version", "figures"):
            if key not in top:
                self.fail("the top level", 'the key "%s" is missing' % key)
        application = top["application"]
        if application != APPLICATION:
            found = ('"%s"' % application) if isinstance(application, str) else _describe(application)
            self.fail('"application"', 'expected "%s", found %s; not a Quorbel document'
                      % (APPLICATION, found))
        version = top["version"]
        if not _is_number(version) or version != VERSION:
            found = json.dumps(version) if _is_number(version) else _describe(version)
            self.fail('"version"', "expected 0.8, found %s; this importer reads version 0.8"
                      % found)
        document.application = application
        document.version = version
        figures = top["figures"]
        if not isinstance(figures, list):
            self.fail('"figures"', "expected a list, found %s" % _describe(figures))
        if not figures or not self.is_trailing_dummy(figures[-1]):
            self.fail('"figures"', 'the trailing entry {"name": "dummy", "num verts": 0} is '
                      "missing; the document is not complete")
        entries = [self.read_entry_frame(figures[i], i) for i in range(len(figures) - 1)]
        # The blocks are read once the small parts are known to be sound.
        for entry, value in entries:
            self.read_entry_blocks(entry, value)
            document.entries.append(entry)
        for block in self.blocks:
            if not block.used:
                self.fail(self.place_of(block), '"%s" where it doesn\'t belong' % block.key)

    def place_of(self, block):
        line = self.text.count(b"\n", 0, block.start) + 1
        return "line %d" % line

    def is_trailing_dummy(self, value):
        if not isinstance(value, dict) or set(value) != {"name", "num verts"}:
            return False
        count = value["num verts"]
        if isinstance(count, str) and count.startswith(self.placeholder):
            return False
        return value["name"] == "dummy" and _is_int(count) and count == 0

    def read_entry_frame(self, value, index):
        where = "figures[%d]" % index
        if not isinstance(value, dict):
            self.fail(where, "expected an entry object, found %s" % _describe(value))
        name = value.get("name")
        if not isinstance(name, str):
            self.fail(where, 'the key "name" is missing' if name is None
                      else '"name": expected a string, found %s' % _describe(name))
        entry = Entry()
        entry.name = name
        entry.where = 'entry "%s" (%s)' % (name, where)
        where = entry.where
        for key in value:
            if key not in _ENTRY_KEYS:
                self.fail(where, 'unexpected key "%s"' % key)
        for key in ("center_point", "end_point"):
            if key not in value:
                self.fail(where, 'the key "%s" is missing' % key)
            self.small_numbers(value[key], _key_path(where, key), 3, entry)
        for group in (_HD_KEYS, _BASE_KEYS, _STRAND_HAIR_KEYS):
            present = [key for key in group if key in value]
            if present and len(present) != len(group):
                missing = [key for key in group if key not in value]
                self.fail(where, '"%s" without "%s"' % (present[0], missing[0]))
        if "bones" in value:
            entry.kind = Entry.FIGURE
        elif "node" in value:
            entry.kind = Entry.STRAND_HAIR
        has_hd = "lod" in value
        has_base = "vertices" in value
        if has_base and "dummy" in value:
            self.fail(where, 'both the base blocks and "dummy"')
        if "dummy" in value and not (_is_int(value["dummy"]) and value["dummy"] == 0):
            self.fail(_key_path(where, "dummy"), "expected 0, found %s" % _describe(value["dummy"]))
        if entry.kind == Entry.STRAND_HAIR and not has_base:
            self.fail(where, '"node" without the base blocks')
        if not has_base and "dummy" not in value and (entry.kind != Entry.FIGURE or has_hd):
            self.fail(where, 'neither the base blocks nor "dummy"')
        if entry.kind == Entry.FIGURE and "node" in value:
            self.fail(where, '"node" in a figure entry')
        if has_hd:
            for key in ("lod", "subd level", "num hd verts"):
                self.small_int(value[key], _key_path(where, key))
            label = value["hd uvset"]
            if not isinstance(label, str):
                self.fail(_key_path(where, "hd uvset"), "expected a string, found %s"
                          % _describe(label))
            self.group_names(value["hd material groups"], _key_path(where, "hd material groups"))
        if has_base:
            self.small_int(value["num verts"], _key_path(where, "num verts"))
            self.group_names(value["material groups"], _key_path(where, "material groups"))
        if entry.kind == Entry.STRAND_HAIR:
            self.read_settings(value["node"], _key_path(where, "node"), entry)
        if entry.kind == Entry.FIGURE:
            self.read_bones(value["bones"], _key_path(where, "bones"), entry)
        return entry, value

    def read_entry_blocks(self, entry, value):
        where = entry.where
        if "lod" in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, "num hd verts", "hd vertices", entry)
            label = value["hd uvset"]
            mesh.uvs = self.block(value["hd uvs"], _key_path(where, "hd uvs"), "hd uvs", _UVS,
                                  entry, real=True)
            mesh.uv_label = label if len(mesh.uvs) else None
            mesh.group_names = list(value["hd material groups"])
            self.faces(value["hd faces"], where, "hd faces", mesh, len(mesh.uvs), "hd ")
            entry.hd = mesh
        if "vertices" in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, "num verts", "vertices", entry)
            if entry.kind == Entry.STRAND_HAIR:
                mesh.group_names = list(value["material groups"])
                self.faces(value["faces"], where, "faces", mesh, None, "")
            entry.base = mesh

    # Small values, read by the json module.

    def small_int(self, value, where):
        if not _is_int(value):
            self.fail(where, "expected an integer, found %s" % self.describe(value))
        return value

    def describe(self, value):
        if isinstance(value, str) and value.startswith(self.placeholder):
            return "a list"
        return _describe(value)

    def small_numbers(self, value, where, count, entry):
        """A short list of numbers; NaN and infinities are counted."""
        if not isinstance(value, list):
            self.fail(where, "expected a list of %d numbers, found %s"
                      % (count, self.describe(value)))
        if len(value) != count:
            self.fail(where, "expected %d numbers, found %d" % (count, len(value)))
        for i, number in enumerate(value):
            if not _is_number(number):
                self.fail("%s[%d]" % (where, i), "expected a number, found %s"
                          % self.describe(number))
        return value

    def group_names(self, value, where):
        if not isinstance(value, list):
            self.fail(where, "expected a list of names, found %s" % self.describe(value))
        for i, name in enumerate(value):
            if not isinstance(name, str) or name.startswith(self.placeholder):
                self.fail("%s[%d]" % (where, i), "expected a name, found %s"
                          % self.describe(name))

    def read_settings(self, node, where, entry):
        if not isinstance(node, dict):
            self.fail(where, "expected an object, found %s" % self.describe(node))
        for key in node:
            if key not in ("name", "properties"):
                self.fail(where, 'unexpected key "%s"' % key)
        for key in ("name", "properties"):
            if key not in node:
                self.fail(where, 'the key "%s" is missing' % key)
        if not isinstance(node["name"], str):
            self.fail(_key_path(where, "name"), "expected a string, found %s"
                      % self.describe(node["name"]))
        properties = node["properties"]
        where = _key_path(where, "properties")
        if not isinstance(properties, dict):
            self.fail(where, "expected an object, found %s" % self.describe(properties))
        for name, number in properties.items():
            if not _is_number(number):
                self.fail('%s, "%s"' % (where, name), "expected a number, found %s"
                          % self.describe(number))
        entry.properties = dict(properties)

    def read_bones(self, value, where, entry):
        if not isinstance(value, list):
            self.fail(where, "expected a list, found %s" % self.describe(value))
        for i, item in enumerate(value):
            bone_where = "%s[%d]" % (where, i)
            if not isinstance(item, dict):
                self.fail(bone_where, "expected a bone object, found %s" % self.describe(item))
            for key in item:
                if key not in _BONE_KEYS:
                    self.fail(bone_where, 'unexpected key "%s"' % key)
            for key in sorted(_BONE_KEYS):
                if key not in item:
                    self.fail(bone_where, 'the key "%s" is missing' % key)
            bone = Bone()
            for key in ("name", "rotation_order"):
                if not isinstance(item[key], str):
                    self.fail(_key_path(bone_where, key), "expected a string, found %s"
                              % self.describe(item[key]))
            bone.name = item["name"]
            bone.rotation_order = item["rotation_order"]
            for key, count in _BONE_NUMBERS:
                numbers = self.small_numbers(item[key], _key_path(bone_where, key), count, entry)
                setattr(bone, key, [float(x) for x in numbers])
            # Points and the orientation place the bone; a NaN or an infinity
            # among them is read as 0, as for vertices.
            for key in ("center_point", "end_point", "orientation"):
                numbers = getattr(bone, key)
                bad = sum(1 for x in numbers if not math.isfinite(x))
                if bad:
                    entry.nonfinite += bad
                    setattr(bone, key, [x if math.isfinite(x) else 0.0 for x in numbers])
            entry.bones.append(bone)

    # The large blocks, read as arrays.

    def vertices(self, value, where, count_key, key, entry):
        count = value[count_key]
        positions = self.block(value[key], _key_path(where, key), key, _VERTICES, entry, True)
        if count != len(positions):
            self.fail(_key_path(where, count_key), "the count %d doesn't match the %d vertices "
                      "listed" % (count, len(positions)))
        return positions

    def faces(self, value, where, key, mesh, uv_count, prefix):
        """Face records: four vertex indices (-1 fourth for a triangle), four
        UV indices (-1: none), two lists of zeros, the material group, 0, 0."""
        where = _key_path(where, key)
        records = self.block(value, where, key, _FACES, None, False)
        vertex_count = len(mesh.positions)
        group_count = len(mesh.group_names)
        corners = records[:, 0:4]
        uvs = records[:, 4:8]
        groups = records[:, 16]

        def check(bad, describe):
            if bad.any():
                rows = bad if bad.ndim == 1 else bad.any(axis=1)
                face = int(np.argmax(rows))
                self.fail("%s[%d]" % (where, face), describe(records[face]))

        def vertex_out_of_range(record):
            index = next(int(i) for c, i in enumerate(record[0:4])
                         if not (0 <= i < vertex_count or (c == 3 and i == -1)))
            return ("vertex index %d is out of range; the entry has %d %svertices"
                    % (index, vertex_count, prefix))

        first = corners[:, 0:3]
        fourth = corners[:, 3]
        if len(records) and (first.min() < 0 or first.max() >= vertex_count
                             or fourth.min() < -1 or fourth.max() >= vertex_count):
            check((first < 0) | (first >= vertex_count), vertex_out_of_range)
            check((fourth < -1) | (fourth >= vertex_count), vertex_out_of_range)
        triangle = fourth == -1
        for a, b in ((0, 1), (0, 2), (1, 2), (0, 3), (1, 3), (2, 3)):
            same = corners[:, a] == corners[:, b]
            if b == 3:
                same &= ~triangle
            check(same, lambda record: "vertex %d is used twice in one face" % record[a])
        if uv_count is None:
            check(uvs < -1, lambda record: "UV index %d: expected -1 or more"
                  % min(record[4:8]))
        elif len(records) and (uvs.min() < -1 or uvs.max() >= uv_count):
            def uv_out_of_range(record):
                index = next(int(i) for i in record[4:8] if not -1 <= i < uv_count)
                return "UV index %d is out of range; the entry has %d hd UVs" % (index, uv_count)
            check((uvs < -1) | (uvs >= uv_count), uv_out_of_range)
        check(records[:, 8:16] != 0, lambda record: "the third and fourth lists must be "
              "[0,0,0,0]")
        check(records[:, 17:19] != 0, lambda record: "the last two members must be 0")
        check((groups < 0) | (groups >= group_count),
              lambda record: "material group %d is out of range; the entry has %d %smaterial "
              "groups" % (record[16], group_count, prefix))
        mesh.face_vertices = corners
        mesh.face_uvs = uvs
        mesh.face_groups = groups

    def block(self, value, where, key, shape, entry, real):
        """The block a placeholder stands for, as an (n, numbers) array."""
        if not (isinstance(value, str) and value.startswith(self.placeholder)):
            self.fail(where, "expected a list, found %s" % _describe(value))
        block = self.blocks[int(value[len(self.placeholder):])]
        block.used = True
        template, numbers, shown = shape
        text = self.text[block.start:block.end]
        count = self.check_structure(text, template, shown, where, real)
        if count == 0:
            return np.zeros((0, numbers), np.float64 if real else np.int64)
        blanked = text.translate(_BRACKETS_AS_BLANKS)
        if real:
            values = _parse_numbers(blanked, np.float64)
        else:
            values = _parse_numbers_in_pieces(blanked, np.int64)
        if values is None or len(values) != count * numbers:
            self.fail(where, "expected %d records of %d numbers each, but not every slot holds "
                      "one %s" % (count, numbers, "number" if real else "integer"))
        values = values.reshape(count, numbers)
        if real:
            finite = np.isfinite(values)
            if not finite.all():
                entry.nonfinite += int(values.size - np.count_nonzero(finite))
                values[~finite] = 0.0
        return values

    def check_structure(self, text, template, shown, where, real):
        """The number of records; the text must be exactly a list of them."""
        characters = _REAL_CHARACTERS if real else _INTEGER_CHARACTERS
        compact = text.translate(None, _WHITESPACE)
        structure = compact.translate(None, characters)
        record = template.encode("ascii")
        step = len(record) + 1
        if structure == b"[]":
            if compact != b"[]":
                self.fail(where, "expected a list of records, found numbers outside them")
            return 0
        count = (len(structure) - 1) // step
        expected = b"[" + (record + b",") * (count - 1) + record + b"]" if count > 0 else b"[]"
        if structure != expected:
            bad = _first_difference(structure, expected)
            if bad < len(structure) and structure[bad:bad + 1] not in (b"[", b"]", b","):
                character = text.translate(None, _WHITESPACE + characters + b"[],")[:1]
                what = "unexpected character %s" % _show_byte(character)
            else:
                what = "not a list of records %s" % shown
            record_index = max(0, (bad - 1) // step)
            self.fail("%s[%d]" % (where, record_index), what)
        # An empty slot: numpy would read it as a number.
        for empty in (b"[,", b",,", b",]"):
            at = compact.find(empty)
            if at >= 0:
                prefix = compact[:at + 1].translate(None, characters)
                self.fail("%s[%d]" % (where, max(0, (len(prefix) - 1) // step)),
                          "an empty slot where a number belongs")
        return count


def _first_difference(a, b):
    length = min(len(a), len(b))
    if length:
        left = np.frombuffer(a, np.uint8, length)
        right = np.frombuffer(b, np.uint8, length)
        differ = np.flatnonzero(left != right)
        if len(differ):
            return int(differ[0])
    return length


def _show_byte(character):
    if not character:
        return "?"
    value = character[0]
    if 0x20 < value < 0x7F:
        return "'%s'" % chr(value)
    return "0x%02x" % value


def _parse_numbers(text, dtype):
    """The numbers of a text of numbers separated by commas and blanks; None
    where a number is malformed or a comma is missing."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            return np.fromstring(text, dtype=dtype, sep=",")
        except (DeprecationWarning, ValueError):
            return None


def _parse_numbers_in_pieces(text, dtype):
    """As _parse_numbers, in pieces cut after a comma, parsed in threads."""
    if len(text) < 2 * _PIECE_BYTES or _PARSE_THREADS < 2:
        return _parse_numbers(text, dtype)
    pieces = []
    start = 0
    while start < len(text):
        cut = text.find(b",", min(start + _PIECE_BYTES, len(text)))
        end = len(text) if cut < 0 else cut + 1
        pieces.append((start, end))
        start = end
    results = [None] * len(pieces)
    next_piece = [0]
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                index = next_piece[0]
                next_piece[0] += 1
            if index >= len(pieces):
                return
            start, end = pieces[index]
            # The comma a piece ends with separates it from the next one.
            piece = text[start:end - 1] if end < len(text) else text[start:end]
            results[index] = _parse_numbers(piece, dtype)

    threads = [threading.Thread(target=work) for _ in range(min(_PARSE_THREADS, len(pieces)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if any(result is None for result in results):
        return None
    return np.concatenate(results)
