# Reads a .dbz document: gzip-compressed, JSON-shaped Latin-1 text written by
# the Quorbel exporter. Everything is read and checked here, before Blender's
# data is touched, so a refused file leaves nothing behind.
#
# The large blocks (vertices, UVs, faces) are cut out of the text and read as
# arrays with numpy; the rest, a few kilobytes, goes through the json module.
# A block is accepted only if its brackets and commas form exactly the list of
# fixed-size records its key calls for, and every slot holds one number.

import json
import math
import os
import sys
import uuid
import warnings
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import documentformat as fmt
from .documentformat import APPLICATION, VERSION


class DocumentError(Exception):
    """The document is refused; the text says what is wrong and where."""


class MeshData:
    """One resolution's geometry of an entry, in the document's coordinates."""

    def __init__(self):
        self.positions = None  # (n, 3) float64
        self.uv_label = None  # None: no UV map
        self.uvs = None  # (m, 2) float64, or None
        self.face_vertices = None  # (f, 4) int32, -1 in the fourth slot for a triangle
        self.face_uvs = None  # (f, 4) int32, -1 for a corner without a UV
        self.face_groups = None  # (f,) int32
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
        self.where = ""  # 'entry "NAME" (figures[I])', for warnings
        self.path = ""  # "figures[I]", where its faults are placed
        self.faces_left_out = 0  # faces that use a vertex twice, which Blender can't hold
        self.kind = Entry.OBJECT
        self.hd = None  # MeshData at high resolution, or None
        self.base = None  # MeshData at base resolution, or None
        self.subd_level = None  # the "subd level" of an entry at high resolution
        self.bones = []
        self.properties = {}  # a strand-hair node's settings
        self.repeated_settings = []  # settings given twice; the later value is kept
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

_ENTRY_KEYS = set(fmt.ENTRY_HEAD_KEYS + fmt.HIGH_RESOLUTION_KEYS + fmt.STRAND_HAIR_KEYS
                  + fmt.BASE_KEYS + (fmt.MISSING_BASE_KEY,) + fmt.FIGURE_KEYS)
_HD_KEYS = fmt.HIGH_RESOLUTION_KEYS
_BASE_KEYS = fmt.BASE_KEYS
_STRAND_HAIR_KEYS = fmt.STRAND_HAIR_KEYS
_BONE_NUMBERS = fmt.BONE_NUMBERS
_BONE_KEYS = set(fmt.BONE_KEYS)

# Blocks are read in pieces by a pool of threads: numpy's integer parser and
# array operations run without Python's global lock.
_PARSE_THREADS = min(8, os.cpu_count() or 1)
_PIECE_BYTES = 4 << 20


def read_file(path):
    """Reads and checks the document at path; raises DocumentError."""
    try:
        with open(path, "rb") as stream:
            # The gzip signature first: a file that is no document (a device
            # without end, such as /dev/zero) is not read on.
            compressed = stream.read(2)
            if compressed == b"\x1f\x8b":
                compressed += stream.read()
    except OSError as error:
        raise DocumentError("the file can't be read: %s" % (error.strerror or error))
    return read_bytes(compressed)


def read_bytes(compressed):
    if not compressed:
        raise DocumentError("the file is empty; a .dbz document is gzip-compressed")
    if compressed[:2] != b"\x1f\x8b":
        raise DocumentError("not a gzip file; a .dbz document is gzip-compressed")
    try:
        # zlib checks the gzip header, the CRC and the length itself.
        decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
        text = decompressor.decompress(compressed)
    except zlib.error as error:
        raise DocumentError("not a sound gzip stream: %s" % error)
    if not decompressor.eof:
        raise DocumentError("the gzip stream ends early; the file is cut short")
    if decompressor.unused_data:
        raise DocumentError("%d bytes follow the end of the compressed stream"
                            % len(decompressor.unused_data))
    del compressed
    return read_text(text)


def read_text(text):
    """Reads the document's uncompressed Latin-1 text."""
    scanner = _BlockScanner()
    scanner.scan(text, len(text), True)
    skeleton, blocks, placeholder = _cut_out_blocks(text, scanner.found)
    try:
        top = json.loads(skeleton.decode("latin-1"), object_pairs_hook=_unique_keys)
    except json.JSONDecodeError as error:
        raise DocumentError("not JSON: %s: %s" % (_place(text, blocks, skeleton, error.pos),
                                                  error.msg))
    except RecursionError:
        raise DocumentError("not JSON: nested too deep")
    except ValueError:
        # Python refuses to read a whole number of thousands of digits.
        raise DocumentError("not JSON: a whole number of more than %d digits"
                            % sys.get_int_max_str_digits())
    try:
        repeated = _repeated_key(top)
    except RecursionError:
        raise DocumentError("not JSON: nested too deep")
    if repeated is not None:
        raise DocumentError("not a document: the key \"%s\" is given twice in one object"
                            % shown(repeated))
    document = Document()
    reader = _Reader(text, blocks, placeholder, _read_blocks(text, scanner.found))
    reader.read_top(top, document)
    return document


def _read_blocks(text, found):
    """Every block read fast, in pieces on a pool of threads: per block its
    pieces, or None for a piece that is not as it should be."""
    pool = _pool()
    early = []
    for key, start, end in found:
        shape = _BLOCK_KEYS[key]
        real = shape is not _FACES
        cuts = _piece_cuts(text, start, end, b"[" if real else b"[[")
        early.append([pool.submit(_read_slice, text, s, e, s == start, e == end, shape, real)
                      for s, e in cuts])
    return [[piece.result() for piece in pieces] for pieces in early]


class _RepeatedKeys(dict):
    """An object with a key given more than once: the later value is kept,
    and the keys given again are listed."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.repeated = []


def _unique_keys(pairs):
    result = {}
    for key, value in pairs:
        if key in result:
            if not isinstance(result, _RepeatedKeys):
                result = _RepeatedKeys(result)
            if key not in result.repeated:
                result.repeated.append(key)
        result[key] = value
    return result


def _repeated_key(value, keys=()):
    """The first key given twice in one object, or None. The host lets an
    element hold two settings of one name and the export writes both, so a
    strand-hair node's "properties" may repeat a key; no other object may."""
    if isinstance(value, dict):
        if isinstance(value, _RepeatedKeys) and keys[-2:] != ("node", "properties"):
            return value.repeated[0]
        items = value.items()
    elif isinstance(value, list):
        items = ((None, item) for item in value)
    else:
        return None
    for key, item in items:
        found = _repeated_key(item, keys + (key,))
        if found is not None:
            return found
    return None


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


def _skip_whitespace(text, position, limit):
    while position < limit and text[position] in _WHITESPACE:
        position += 1
    return position


def _string_end(text, quote, limit):
    """The position of the quote that closes the string opened at quote."""
    close = text.find(b'"', quote + 1, limit)
    while close >= 0 and _escaped(text, close):
        close = text.find(b'"', close + 1, limit)
    return close


class _BlockScanner:
    """Finds the large blocks, one pass from quote to quote: outside the
    blocks the text is small, and a block holds numbers, brackets and commas
    only, so it ends at the last "]" before the next quote or brace. The text
    may grow between calls; scan stops where it needs more of it."""

    def __init__(self):
        self.position = 0
        self.found = []  # (key, start of the "[", just after the "]")

    def scan(self, text, limit, complete):
        """Scans text[:limit]; complete: nothing follows it."""
        while True:
            quote = text.find(b'"', self.position, limit)
            if quote < 0:
                return
            close = _string_end(text, quote, limit)
            if close < 0:
                return
            after = close + 1
            key = _BLOCK_KEY_NAMES.get(bytes(text[quote + 1:close]))
            if key is not None:
                colon = _skip_whitespace(text, after, limit)
                bracket = _skip_whitespace(text, colon + 1, limit)
                if bracket >= limit and not complete:
                    return
                if (colon < limit and text[colon] == 0x3A and bracket < limit
                        and text[bracket] == 0x5B):
                    stop = text.find(b'"', bracket, limit)
                    if stop < 0:
                        if not complete:
                            return
                        stop = limit
                    for mark in (b"{", b"}"):
                        at = text.find(mark, bracket, stop)
                        if at >= 0:
                            stop = at
                    end = max(text.rfind(b"]", bracket, stop) + 1, bracket + 1)
                    self.found.append((key, bracket, end))
                    after = end
            self.position = after


def _cut_out_blocks(text, found):
    """The text with every block replaced by a placeholder string."""
    placeholder = "\x00block %s " % uuid.uuid4().hex
    pieces = []
    blocks = []
    done = 0
    length = 0
    for key, start, end in found:
        pieces.append(text[done:start])
        length += start - done
        marker = json.dumps(placeholder + str(len(blocks))).encode("latin-1")
        blocks.append(_Block(key, start, end, length, length + len(marker)))
        pieces.append(marker)
        length += len(marker)
        done = end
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


# A name in a message is cut to this many characters, so that a refusal stays
# a line however long the name.
_SHOWN_NAME = 100


def shown(name):
    """A name as messages show it."""
    return name if len(name) <= _SHOWN_NAME else name[:_SHOWN_NAME - 3] + "..."


def one_line(text, longest=300):
    text = " ".join(str(text).split())
    return text if len(text) <= longest else text[:longest - 3] + "..."


def _describe(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, (int, float)):
        return "the number %s" % shown(json.dumps(value))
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
    """where.key, as the document checker places a fault: a key with a blank
    in it is quoted, figures[0]."hd faces"."""
    step = '"%s"' % key if " " in key else key
    return "%s.%s" % (where, step) if where else step


class _Reader:
    def __init__(self, text, blocks, placeholder, early):
        self.text = text
        self.blocks = blocks
        self.placeholder = placeholder
        self.early = early  # per block: its pieces, read

    def block_index(self, value):
        if isinstance(value, str) and value.startswith(self.placeholder):
            return int(value[len(self.placeholder):])
        return None

    def fail(self, where, what):
        raise DocumentError("%s: %s" % (where, what) if where else what)

    # The top level and the entries.

    def read_top(self, top, document):
        if not isinstance(top, dict):
            self.fail("the top level", "expected an object, found %s" % _describe(top))
        for key in top:
            if key not in fmt.TOP_LEVEL_KEYS:
                self.fail("the top level", 'unexpected key "%s"' % shown(key))
        for key in fmt.TOP_LEVEL_KEYS:
            if key not in top:
                self.fail("the top level", 'the key "%s" is missing' % key)
        application = top["application"]
        if application != APPLICATION:
            found = (('"%s"' % shown(application)) if isinstance(application, str)
                     else _describe(application))
            self.fail("application", 'expected "%s", found %s; not a Quorbel document'
                      % (APPLICATION, found))
        version = top["version"]
        if not _is_number(version) or version != VERSION:
            found = shown(json.dumps(version)) if _is_number(version) else _describe(version)
            self.fail("version", "expected %s, found %s; this importer reads version %s"
                      % (VERSION, found, VERSION))
        document.application = application
        document.version = version
        figures = top["figures"]
        if not isinstance(figures, list):
            self.fail("figures", "expected a list, found %s" % _describe(figures))
        if not figures or not self.is_trailing_dummy(figures[-1]):
            self.fail("figures", 'the trailing entry {"name": "%s", "num verts": %d} is '
                      "missing; the document is not complete"
                      % (fmt.TRAILING_DUMMY_NAME, fmt.TRAILING_DUMMY_COUNT))
        entries = [self.read_entry_frame(figures[i], i) for i in range(len(figures) - 1)]
        # The blocks are checked once the small parts are known to be sound,
        # in document order.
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
        name_key, count_key = fmt.TRAILING_DUMMY_KEYS
        if not isinstance(value, dict) or set(value) != {name_key, count_key}:
            return False
        count = value[count_key]
        if isinstance(count, str) and count.startswith(self.placeholder):
            return False
        return (value[name_key] == fmt.TRAILING_DUMMY_NAME and _is_int(count)
                and count == fmt.TRAILING_DUMMY_COUNT)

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
        entry.where = 'entry "%s" (%s)' % (shown(name), where)
        entry.path = where
        for key in value:
            if key not in _ENTRY_KEYS:
                self.fail(where, 'unexpected key "%s"' % shown(key))
        for key in ("center_point", "end_point"):
            if key not in value:
                self.fail(where, 'the key "%s" is missing' % key)
            self.small_numbers(value[key], _key_path(where, key), fmt.POINT_NUMBERS, entry)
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
            entry.subd_level = value["subd level"]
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
        where = entry.path
        if "lod" in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, "num hd verts", "hd vertices", entry)
            label = value["hd uvset"]
            mesh.uvs = self.block(value["hd uvs"], _key_path(where, "hd uvs"), "hd uvs", _UVS,
                                  entry, real=True)
            mesh.uv_label = label if len(mesh.uvs) else None
            mesh.group_names = list(value["hd material groups"])
            self.faces(value["hd faces"], where, "hd faces", mesh, len(mesh.uvs), "hd ", entry)
            entry.hd = mesh
        if "vertices" in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, "num verts", "vertices", entry)
            if entry.kind == Entry.STRAND_HAIR:
                mesh.group_names = list(value["material groups"])
                self.faces(value["faces"], where, "faces", mesh, None, "", entry)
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
            if key not in fmt.NODE_KEYS:
                self.fail(where, 'unexpected key "%s"' % shown(key))
        for key in fmt.NODE_KEYS:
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
                self.fail('%s."%s"' % (where, shown(name)), "expected a number, found %s"
                          % self.describe(number))
        entry.properties = dict(properties)
        entry.repeated_settings = list(getattr(properties, "repeated", []))

    def read_bones(self, value, where, entry):
        if not isinstance(value, list):
            self.fail(where, "expected a list, found %s" % self.describe(value))
        for i, item in enumerate(value):
            bone_where = "%s[%d]" % (where, i)
            if not isinstance(item, dict):
                self.fail(bone_where, "expected a bone object, found %s" % self.describe(item))
            for key in item:
                if key not in _BONE_KEYS:
                    self.fail(bone_where, 'unexpected key "%s"' % shown(key))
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

    def faces(self, value, where, key, mesh, uv_count, prefix, entry):
        """Face records: four vertex indices (-1 fourth for a triangle), four
        UV indices (-1: none), two lists of zeros, the material group, 0, 0."""
        where = _key_path(where, key)
        faces = self.block(value, where, key, _FACES, None, False)
        vertex_count = len(mesh.positions)
        group_count = len(mesh.group_names)
        corners = faces.indices[:, 0:4]
        uvs = faces.indices[:, 4:8]
        groups = faces.groups

        def fail_at(face, describe):
            # describe gives the member (and corner) of the record, as the
            # checker places it, and what is wrong there.
            record = [int(i) for i in faces.indices[face]] + [0] * 8 + [int(groups[face]), 0, 0]
            place, what = describe(record)
            self.fail("%s[%d]%s" % (where, face, place), what)

        def check(bad, describe):
            if bad.any():
                rows = bad if bad.ndim == 1 else bad.any(axis=1)
                fail_at(int(np.argmax(rows)), describe)

        def vertex_out_of_range(record):
            corner, index = next((c, i) for c, i in enumerate(record[0:4])
                                 if not (0 <= i < vertex_count or (c == 3 and i == -1)))
            return ("[0][%d]" % corner, "vertex index %d is out of range; the entry has %d "
                    "%svertices" % (index, vertex_count, prefix))

        count = len(groups)
        first = corners[:, 0:3]
        fourth = corners[:, 3]
        if count and (first.min() < 0 or first.max() >= vertex_count
                      or fourth.min() < -1 or fourth.max() >= vertex_count):
            check((first < 0) | (first >= vertex_count), vertex_out_of_range)
            check((fourth < -1) | (fourth >= vertex_count), vertex_out_of_range)
        triangle = fourth == -1
        # A face that uses a vertex twice is sound in the document (the host
        # can hold it) but not in Blender: it is left out, and counted.
        repeated = np.zeros(count, dtype=bool)
        for a, b in ((0, 1), (0, 2), (1, 2), (0, 3), (1, 3), (2, 3)):
            same = corners[:, a] == corners[:, b]
            if b == 3:
                same &= ~triangle
            repeated |= same
        if uv_count is None:
            def uv_below_none(record):
                corner, index = next((c, i) for c, i in enumerate(record[4:8]) if i < -1)
                return "[1][%d]" % corner, "UV index %d: expected -1 or more" % index
            check(uvs < -1, uv_below_none)
        elif count and (uvs.min() < -1 or uvs.max() >= uv_count):
            def uv_out_of_range(record):
                corner, index = next((c, i) for c, i in enumerate(record[4:8])
                                     if not -1 <= i < uv_count)
                return ("[1][%d]" % corner, "UV index %d is out of range; the entry has %d hd "
                        "UVs" % (index, uv_count))
            check((uvs < -1) | (uvs >= uv_count), uv_out_of_range)
        if faces.first_nonzero_lists >= 0:
            self.fail("%s[%d]" % (where, faces.first_nonzero_lists),
                      "the third and fourth lists must be [0,0,0,0]")
        if faces.first_nonzero_tail >= 0:
            self.fail("%s[%d]" % (where, faces.first_nonzero_tail),
                      "the last two members must be 0")
        check((groups < 0) | (groups >= group_count),
              lambda record: ("[%d]" % fmt.FACE_GROUP_MEMBER, "material group %d is out of "
                              "range; the entry has %d %smaterial groups"
                              % (record[16], group_count, prefix)))
        if repeated.any():
            kept = ~repeated
            entry.faces_left_out += int(np.count_nonzero(repeated))
            corners, uvs, groups = corners[kept], uvs[kept], groups[kept]
        mesh.face_vertices = corners
        mesh.face_uvs = uvs
        mesh.face_groups = groups

    def block(self, value, where, key, shape, entry, real):
        """The block a placeholder stands for: an (n, numbers) array of reals,
        or _Faces for a faces block."""
        index = self.block_index(value)
        if index is None:
            self.fail(where, "expected a list, found %s" % _describe(value))
        block = self.blocks[index]
        block.used = True
        pieces = self.early[index]
        if pieces and all(piece is not None for piece in pieces):
            if real:
                values = _concatenate([piece[0] for piece in pieces])
                entry.nonfinite += sum(piece[1] for piece in pieces)
                return values
            return _Faces.joined(pieces)
        # Something is wrong with the block (or it is empty): the exact check
        # says what and where.
        values = self.read_block_exactly(block, where, shape, real)
        if real:
            finite = np.isfinite(values)
            if not finite.all():
                entry.nonfinite += int(values.size - np.count_nonzero(finite))
                values[~finite] = 0.0
            return values
        return _Faces.of_records(values)

    def read_block_exactly(self, block, where, shape, real):
        template, numbers, shown = shape
        text = self.text[block.start:block.end]
        count = self.check_structure(text, template, shown, where, real)
        if count == 0:
            return np.zeros((0, numbers), np.float64 if real else np.int64)
        values = _parse_numbers(text.translate(_BRACKETS_AS_BLANKS),
                                np.float64 if real else np.int64)
        if values is None or len(values) != count * numbers:
            self.fail(where, "expected %d records of %d numbers each, but not every slot holds "
                      "one %s" % (count, numbers, "number" if real else "integer"))
        return values.reshape(count, numbers)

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
        # The records the text opens, so that a record short of its slots is
        # placed as itself, not as the one before it.
        count = (structure.count(b"[") - 1) // record.count(b"[")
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


_INT32 = np.iinfo(np.int32)


class _Faces:
    """A faces block as the importer needs it: the vertex and UV indices
    (int32; a value beyond that range is clipped, and out of range anyway),
    the material groups, and the first face whose constant members are not 0
    (-1: none)."""

    def __init__(self, indices, groups, first_nonzero_lists, first_nonzero_tail):
        self.indices = indices
        self.groups = groups
        self.first_nonzero_lists = first_nonzero_lists
        self.first_nonzero_tail = first_nonzero_tail

    @staticmethod
    def of_records(records):
        def first(bad):
            rows = bad.any(axis=1)
            return int(np.argmax(rows)) if rows.any() else -1

        return _Faces(np.clip(records[:, 0:8], _INT32.min, _INT32.max).astype(np.int32),
                      np.clip(records[:, 16], _INT32.min, _INT32.max).astype(np.int32),
                      first(records[:, 8:16] != 0), first(records[:, 17:19] != 0))

    @staticmethod
    def joined(pieces):
        offset = 0
        first_lists = first_tail = -1
        for piece in pieces:
            if first_lists < 0 and piece.first_nonzero_lists >= 0:
                first_lists = offset + piece.first_nonzero_lists
            if first_tail < 0 and piece.first_nonzero_tail >= 0:
                first_tail = offset + piece.first_nonzero_tail
            offset += len(piece.groups)
        if len(pieces) == 1:
            return _Faces(pieces[0].indices, pieces[0].groups, first_lists, first_tail)
        return _Faces(_concatenate([piece.indices for piece in pieces]),
                      _concatenate([piece.groups for piece in pieces]), first_lists,
                      first_tail)


# The characters of a real number, NaN and Infinity included.
_IS_REAL_CHARACTER = np.zeros(256, bool)
_IS_REAL_CHARACTER[np.frombuffer(_REAL_CHARACTERS, np.uint8)] = True
# Plain decimal numbers, read through the integer parser.
_PLAIN_REAL_CHARACTERS = b"0123456789-."
_POWERS_OF_TEN = 10.0 ** np.arange(23)
_POOL = None


def _pool():
    global _POOL
    if _POOL is None:
        _POOL = ThreadPoolExecutor(max_workers=_PARSE_THREADS, thread_name_prefix="dbz-reader")
    return _POOL


def shut_down():
    """Ends the reading threads (when the add-on is disabled)."""
    global _POOL
    if _POOL is not None:
        _POOL.shutdown()
        _POOL = None


def _concatenate(arrays):
    """np.concatenate, with the copies made in parallel on the pool (numpy
    copies without Python's lock)."""
    if len(arrays) == 1:
        return arrays[0]
    result = np.empty((sum(len(a) for a in arrays),) + arrays[0].shape[1:], arrays[0].dtype)
    offsets = np.cumsum([0] + [len(a) for a in arrays])

    def copy(index):
        result[offsets[index]:offsets[index + 1]] = arrays[index]

    for done in [_pool().submit(copy, index) for index in range(len(arrays))]:
        done.result()
    return result


def _piece_cuts(text, start, end, record_start):
    """Pieces of about _PIECE_BYTES of a block, each cut where a record starts."""
    cuts = [start]
    target = start + _PIECE_BYTES
    while target < end:
        cut = text.find(record_start, target, end)
        if cut < 0:
            break
        cuts.append(cut)
        target = cut + _PIECE_BYTES
    cuts.append(end)
    return list(zip(cuts[:-1], cuts[1:]))


def _read_slice(text, start, end, first, last, shape, real):
    # The copy is made on the reading thread, while others parse.
    return _read_piece(text[start:end], first, last, shape, real)


def _read_piece(piece, first, last, shape, real):
    """One piece of a block, read fast; None where anything is not as it
    should be (the exact check then finds the fault).

    Numbers in plain decimal form (the form of nearly all of them) are read
    as integers with the decimal point taken out, then divided by the power
    of ten their fraction digits make: one correctly rounded division, so the
    result is the one a real-number parser gives. numpy's integer parser lets
    go of Python's lock, so pieces read in parallel. A piece with NaN,
    Infinity or an exponent is read as real numbers."""
    template, numbers, _ = shape
    # A number followed by a blank could be two numbers in one slot, which
    # taking the blanks out would join: such a piece gets the exact check.
    codes = np.frombuffer(piece, np.uint8)
    ends_a_number = (codes[:-1] >= 0x30) & (codes[:-1] <= 0x39)
    ends_a_number |= codes[:-1] == 0x2E
    followed_by_blank = codes[1:] == 0x20
    followed_by_blank |= codes[1:] == 0x0A
    followed_by_blank |= codes[1:] == 0x09
    followed_by_blank |= codes[1:] == 0x0D
    if np.any(ends_a_number & followed_by_blank):
        return None
    del codes, ends_a_number, followed_by_blank
    compact = piece.translate(None, _WHITESPACE)
    del piece
    structure = compact.translate(None, _PLAIN_REAL_CHARACTERS if real else _INTEGER_CHARACTERS)
    record = template.encode("ascii")
    head = b"[" if first else b""
    tail = b"]" if last else b","
    step = len(record) + 1
    body = len(structure) - len(head) - len(tail) + 1
    if body > 0 and body % step == 0:
        count = body // step
        expected = head + (record + b",") * (count - 1) + record + tail
    else:
        count, expected = 0, None
    if structure != expected:
        if real and structure.translate(None, b"[],eE+NaInfity") == b"":
            return _read_piece_as_reals(compact, first, last, shape)
        return None
    del structure, expected
    owner = fraction = None
    if real:
        codes = np.frombuffer(compact, np.uint8)
        points = np.flatnonzero(codes == 0x2E)
        if len(points):
            is_comma = codes == 0x2C
            # Records are separated by commas too: the commas before a point
            # count the numbers before its own.
            owner = np.searchsorted(np.flatnonzero(is_comma), points)
            if np.any(owner[1:] == owner[:-1]):
                return None  # two decimal points in one number
            closers = np.flatnonzero(is_comma | (codes == 0x5D))
            fraction = closers[np.searchsorted(closers, points)] - points - 1
            if fraction.min() < 1 or fraction.max() > 22:
                return None  # no digit after the point, or beyond exact powers of ten
            del is_comma, closers
        del codes, points
    # Without their brackets the numbers are one list separated by commas; an
    # empty slot leaves two commas in a row, which the parser refuses.
    # (A piece but the last ends with the comma before the next record; the
    # parser takes a final comma as the end.)
    numbers_text = compact.translate(None, b"[]." if real else b"[]")
    del compact
    values = _parse_numbers(numbers_text, np.int64)
    del numbers_text
    if values is None or len(values) != count * numbers:
        return None
    if not real:
        return _Faces.of_records(values.reshape(count, numbers))
    if np.any(np.abs(values) >= 1 << 62):
        return None  # too many digits for an exact integer
    reals = values.astype(np.float64)
    if owner is not None:
        reals[owner] /= _POWERS_OF_TEN[fraction]
    return reals.reshape(count, numbers), 0


def _read_piece_as_reals(piece, first, last, shape):
    """A piece read with numpy's real-number parser, NaN and Infinity too."""
    template, numbers, _ = shape
    structure = piece.translate(None, _WHITESPACE + _REAL_CHARACTERS)
    record = template.encode("ascii")
    head = b"[" if first else b""
    tail = b"]" if last else b","
    step = len(record) + 1
    body = len(structure) - len(head) - len(tail) + 1
    if body <= 0 or body % step:
        return None
    count = body // step
    if structure != head + (record + b",") * (count - 1) + record + tail:
        return None
    is_number = _IS_REAL_CHARACTER[np.frombuffer(piece, np.uint8)]
    runs = int(np.count_nonzero(is_number[1:] > is_number[:-1])) + int(is_number[0])
    del is_number
    if runs != count * numbers:
        return None
    blanked = piece.translate(_BRACKETS_AS_BLANKS)
    if not last:
        blanked = blanked[:blanked.rindex(b",")]
    values = _parse_numbers(blanked, np.float64)
    if values is None or len(values) != count * numbers:
        return None
    values = values.reshape(count, numbers)
    finite = np.isfinite(values)
    bad = int(values.size - np.count_nonzero(finite))
    if bad:
        values[~finite] = 0.0
    return values, bad
