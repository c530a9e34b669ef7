# Reads a .dbz document: gzip-compressed, JSON-shaped Latin-1 text written by
# the Quorbel exporter. Everything is read and checked here, before Blender's
# data is touched, so a refused file leaves nothing behind.
#
# The text is inflated and scanned by scanner.py, which cuts the large blocks
# (vertices, UVs, faces) out of it as it comes and has them read as arrays by
# blocknumbers.py on a pool of threads; the rest, a few kilobytes, goes through
# the json module. Here are the document's model and its rules: the entries,
# their keys and values, and the blocks' counts and indices.

import ctypes
import itertools
import json
import math
import sys

import numpy as np

from . import blocknumbers
from . import documentformat as fmt
from . import scanner
from .blocknumbers import (FACE_GROUP, FACE_NUMBERS, FACE_UVS, FACE_VERTICES, FACES, INT32, INTEGER,
                           UVS, VERTICES, Faces, concatenate, read_small)
from .documentformat import APPLICATION, VERSION
from .scanner import DocumentError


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



_BLOCK_KEYS = {
    fmt.KEY_HD_VERTICES: VERTICES,
    fmt.KEY_VERTICES: VERTICES,
    fmt.KEY_HD_UVS: UVS,
    fmt.KEY_HD_FACES: FACES,
    fmt.KEY_FACES: FACES,
}


_ENTRY_KEYS = set(key for part in fmt.ENTRY_PARTS for key in part)
_BONE_KEYS = set(fmt.BONE_KEYS)
_NODE_KEYS = set(fmt.NODE_KEYS)
# The parts whose keys come together, and those that exclude each other, as
# sets for the entries' checks.
_TOGETHER = tuple((part, set(part)) for part in fmt.TOGETHER)
_EXCLUDING = tuple((set(first), set(second), message, second[0])
                   for first, second, message in fmt.EXCLUDING)
_BONE_NUMBERS = tuple((key, fmt.KEYS[key][1]) for key in fmt.BONE_KEYS
                      if fmt.KEYS[key][0] == fmt.NUMBERS)
# The Bone attribute each list member of a bone is read into.
_BONE_ATTRIBUTES = {
    fmt.KEY_CENTER_POINT: "center_point",
    fmt.KEY_END_POINT: "end_point",
    fmt.KEY_ORIENTATION: "orientation",
    fmt.KEY_ORIGIN: "origin",
    fmt.KEY_WS_POS: "ws_pos",
    fmt.KEY_WS_ROT: "ws_rot",
    fmt.KEY_WS_SCALE: "ws_scale",
    fmt.KEY_WS_TRANSFORM: "ws_transform",
}



def read_file(path):
    """Reads and checks the document at path; raises DocumentError."""
    return drained(read_file_steps(path))


def drained(steps):
    """The value of a generator of steps, run to its end."""
    while True:
        try:
            next(steps)
        except StopIteration as done:
            return done.value


def read_file_steps(path):
    """read_file in steps, for an import that can be cancelled between them:
    a generator that yields the share of the file read so far (0 to 1) after
    each megabyte of text; its value is the document."""
    try:
        with open(path, "rb") as stream:
            # The gzip signature first: a file that is no document (a device
            # without end, such as /dev/zero) is not read on.
            compressed = stream.read(2)
            if compressed == b"\x1f\x8b":
                compressed += stream.read()
    except OSError as error:
        raise DocumentError("the file can't be read: %s" % (error.strerror or error))
    return (yield from _read_bytes_steps(compressed))


def read_bytes(compressed):
    return drained(_read_bytes_steps(compressed))


def _read_bytes_steps(compressed):
    if not compressed:
        raise DocumentError("the file is empty; a .dbz document is gzip-compressed")
    if compressed[:2] != b"\x1f\x8b":
        raise DocumentError("not a gzip file; a .dbz document is gzip-compressed")
    return (yield from _read_source_steps(scanner.Source(compressed=compressed)))


def read_text(text):
    """Reads the document's uncompressed Latin-1 text."""
    return _read_source(scanner.Source(text=text))


def _read_source(source):
    return drained(_read_source_steps(source))


def _read_source_steps(source):
    stream = yield from scanner.scan_steps(source, _BLOCK_KEYS)
    skeleton = stream.skeleton()
    try:
        top = json.loads(skeleton.decode("latin-1"), object_pairs_hook=_unique_keys)
    except json.JSONDecodeError as error:
        raise DocumentError("not JSON: %s: %s" % (stream.place(source, error.pos), error.msg))
    except RecursionError:
        raise DocumentError("not JSON: nested too deep")
    except ValueError:
        # Python refuses to read a whole number of thousands of digits.
        raise DocumentError("not JSON: a whole number of more than %d digits"
                            % sys.get_int_max_str_digits())
    del skeleton
    try:
        repeated = _repeated_key(top)
    except RecursionError:
        raise DocumentError("not JSON: nested too deep")
    if repeated is not None:
        raise DocumentError("not a document: the key \"%s\" is given twice in one object"
                            % shown(repeated))
    document = Document()
    reader = _Reader(source, stream.blocks, stream.placeholder)
    reader.read_top(top, document)
    _hand_back_freed_memory()
    return document

def _hand_back_freed_memory():
    """Gives the memory the reading freed back to the system. Blender's
    allocator (jemalloc, where Blender is built with it) keeps freed pages
    for some seconds, in the arena of the thread that freed them: the
    reading threads' pages can't serve the building on the main thread, and
    the import's peak held both. Elsewhere glibc's malloc_trim does the
    same; where neither is there, nothing is done."""
    try:
        process = ctypes.CDLL(None)
    except (OSError, TypeError):
        return
    mallctl = getattr(process, "mallctl", None)
    if mallctl is not None:
        mallctl.argtypes = (ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                            ctypes.c_size_t)
        mallctl(b"arena.%d.purge" % _ALL_ARENAS, None, None, None, 0)
        return
    trim = getattr(process, "malloc_trim", None)
    if trim is not None:
        trim.argtypes = (ctypes.c_size_t,)
        trim(0)


# jemalloc's name for every arena at once (MALLCTL_ARENAS_ALL).
_ALL_ARENAS = 4096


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
        if isinstance(value, _RepeatedKeys) and keys[-2:] != (fmt.KEY_NODE, fmt.KEY_PROPERTIES):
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


# A name in a message is cut to this many characters, so that a refusal stays
# a line however long the name.
_SHOWN_NAME = 100


def shown(name):
    """A name as messages show it."""
    return name if len(name) <= _SHOWN_NAME else name[:_SHOWN_NAME - 3] + "..."


def one_line(text, longest=300):
    text = " ".join(str(text).split())
    return text if len(text) <= longest else text[:longest - 3] + "..."


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _is_int(value):
    """An integer of the document: 32 signed bits, as the exporter writes one."""
    return (isinstance(value, int) and not isinstance(value, bool)
            and fmt.SMALLEST_INTEGER <= value <= fmt.LARGEST_INTEGER)


def _key_path(where, key):
    """where.key, as the document checker places a fault: a key with a blank
    in it is quoted, figures[0]."hd faces"."""
    step = '"%s"' % key if " " in key else key
    return "%s.%s" % (where, step) if where else step


def _quoted(key):
    return '"%s"' % shown(key)


class _Reader:
    def __init__(self, source, blocks, placeholder):
        self.source = source
        self.blocks = blocks
        self.placeholder = placeholder

    def block_index(self, value):
        if isinstance(value, str) and value.startswith(self.placeholder):
            return int(value[len(self.placeholder):])
        return None

    def fail(self, where, what):
        raise DocumentError("%s: %s" % (where, what) if where else what)

    def describe(self, value):
        """What a value is, as the format's messages name it; a block's
        placeholder stands for an array."""
        if value is None:
            kind = "null"
        elif isinstance(value, bool):
            kind = "true" if value else "false"
        elif isinstance(value, (int, float)):
            kind = "number"
        elif isinstance(value, str):
            kind = "array" if value.startswith(self.placeholder) else "string"
        elif isinstance(value, list):
            kind = "array"
        else:
            kind = "object"
        return fmt.DESCRIBED[kind]

    def expected(self, where, what, value):
        self.fail(where, fmt.say(fmt.MESSAGE_EXPECTED, what, self.describe(value)))

    # The generic checks: each key's value as the format's table says, and
    # the keys of an object.

    def check_keys(self, value, where, allowed, order):
        """Every key of the object among the allowed ones (None: any), and
        none of those in order missing."""
        if allowed is not None and not allowed.issuperset(value):
            for key in value:
                if key not in allowed:
                    self.fail(where, fmt.say(fmt.MESSAGE_UNEXPECTED_KEY, _quoted(key)))
        for key in order:
            if key not in value:
                self.fail(where, fmt.say(fmt.MESSAGE_MISSING_KEY, key))

    def check_value(self, value, key, where):
        """A small value of the object at where, as the table says its key
        holds it; the blocks' records and the counts against their lists are
        checked later."""
        holds, numbers, _, _ = fmt.KEYS[key]
        if holds == fmt.TEXT:
            if not isinstance(value, str) or value.startswith(self.placeholder):
                self.expected(_key_path(where, key), fmt.EXPECTED_STRING, value)
        elif holds == fmt.NUMBERS:
            if not isinstance(value, list):
                self.expected(_key_path(where, key), fmt.EXPECTED_ARRAY, value)
            for i, number in enumerate(value):
                if not _is_number(number):
                    self.expected("%s[%d]" % (_key_path(where, key), i), fmt.EXPECTED_NUMBER,
                                  number)
            if len(value) != numbers:
                self.fail(_key_path(where, key),
                          fmt.say(fmt.MESSAGE_EXPECTED_NUMBERS, numbers, len(value)))
        elif holds == fmt.RECORDS:
            if self.block_index(value) is None:
                self.expected(_key_path(where, key), fmt.EXPECTED_ARRAY, value)
        elif holds == fmt.COUNT:
            if not _is_int(value):
                self.expected(_key_path(where, key), fmt.EXPECTED_INTEGER, value)
            if value < 0:
                self.fail(_key_path(where, key), fmt.say(fmt.MESSAGE_NEGATIVE_COUNT, value))
        elif holds == fmt.INTEGER:
            # A level beyond 32 bits is imported, with what it can be, and said
            # (multires.py): the checker refuses it.
            if not isinstance(value, int) or isinstance(value, bool):
                self.expected(_key_path(where, key), fmt.EXPECTED_INTEGER, value)
        elif holds == fmt.ZERO:
            if not (_is_int(value) and value == 0):
                self.fail(_key_path(where, key), fmt.MESSAGE_EXPECTED_ZERO)
        elif holds in (fmt.NODE, fmt.SETTINGS):
            if not isinstance(value, dict):
                self.expected(_key_path(where, key), fmt.EXPECTED_OBJECT, value)
        elif not isinstance(value, list):
            self.expected(_key_path(where, key), fmt.EXPECTED_ARRAY, value)
        elif holds == fmt.NAMES:
            for i, name in enumerate(value):
                if not isinstance(name, str) or name.startswith(self.placeholder):
                    self.expected("%s[%d]" % (_key_path(where, key), i), fmt.EXPECTED_STRING,
                                  name)
        elif holds == fmt.BONES:
            for i, bone in enumerate(value):
                if not isinstance(bone, dict):
                    self.expected("%s[%d]" % (_key_path(where, key), i), fmt.EXPECTED_OBJECT,
                                  bone)

    def check_object(self, value, where, keys, allowed):
        """An object of one part's keys: its keys, then each value, in
        document order."""
        self.check_keys(value, where, allowed, ())
        for key, item in value.items():
            self.check_value(item, key, where)
        self.check_keys(value, where, None, keys)

    # The top level and the entries.

    def read_top(self, top, document):
        if not isinstance(top, dict):
            self.expected(fmt.TOP_LEVEL, fmt.EXPECTED_OBJECT, top)
        self.check_keys(top, fmt.TOP_LEVEL, set(fmt.TOP_LEVEL_KEYS), fmt.TOP_LEVEL_KEYS)
        # The header says what it found, and what it means to the user.
        application = top[fmt.KEY_APPLICATION]
        if application != APPLICATION:
            found = (('"%s"' % shown(application)) if isinstance(application, str)
                     else self.describe(application))
            self.fail(fmt.KEY_APPLICATION, "%s, found %s; not a Quorbel document"
                      % (fmt.say(fmt.MESSAGE_EXPECTED_THE_TEXT, APPLICATION), found))
        version = top[fmt.KEY_VERSION]
        if not _is_number(version) or version != VERSION:
            found = shown(json.dumps(version)) if _is_number(version) else self.describe(version)
            self.fail(fmt.KEY_VERSION, "%s, found %s; this importer reads version %s"
                      % (fmt.say(fmt.MESSAGE_EXPECTED_THE_VALUE, VERSION), found, VERSION))
        document.application = application
        document.version = version
        figures = top[fmt.KEY_FIGURES]
        if not isinstance(figures, list):
            self.expected(fmt.KEY_FIGURES, fmt.EXPECTED_ARRAY, figures)
        self.check_trailing_dummy(figures)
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
        line, _ = self.source.line_and_column(block.start)
        return "line %d" % line

    def check_trailing_dummy(self, figures):
        """The last entry is the trailing dummy entry; its fault as one
        otherwise, or, where it reads as an entry, that the dummy is missing
        after it: the document was cut short."""
        if not figures:
            self.fail(fmt.KEY_FIGURES, fmt.MESSAGE_TRAILING_DUMMY_MISSING)
        where = "%s[%d]" % (fmt.KEY_FIGURES, len(figures) - 1)
        last = figures[-1]
        name_key, count_key = fmt.TRAILING_DUMMY_KEYS
        if isinstance(last, dict) and set(last) == set(fmt.TRAILING_DUMMY_KEYS):
            count = last[count_key]
            if not (last[name_key] == fmt.TRAILING_DUMMY_NAME and _is_int(count)
                    and count == fmt.TRAILING_DUMMY_COUNT):
                self.fail(where, fmt.say(fmt.MESSAGE_NOT_THE_TRAILING_DUMMY, name_key,
                                         fmt.TRAILING_DUMMY_NAME, count_key,
                                         fmt.TRAILING_DUMMY_COUNT))
            return
        try:
            self.read_entry_frame(last, len(figures) - 1)
        except DocumentError:
            if not isinstance(last, dict):
                raise
            self.check_keys(last, where, set(fmt.TRAILING_DUMMY_KEYS), fmt.TRAILING_DUMMY_KEYS)
            raise
        self.fail(fmt.KEY_FIGURES, fmt.say(fmt.MESSAGE_TRAILING_DUMMY_MISSING_AFTER, where))

    def read_entry_frame(self, value, index):
        """An entry's small parts, by the table: its keys, each value, the
        parts that come together or exclude each other; then what only an
        entry's kind says."""
        where = "%s[%d]" % (fmt.KEY_FIGURES, index)
        if not isinstance(value, dict):
            self.expected(where, fmt.EXPECTED_OBJECT, value)
        self.check_keys(value, where, _ENTRY_KEYS, ())
        for key, item in value.items():
            self.check_value(item, key, where)
        self.check_keys(value, where, None, fmt.ENTRY_HEAD_KEYS)
        keys = value.keys()
        for part, members in _TOGETHER:
            given = len(keys & members)
            if given and given != len(part):
                present = next(key for key in part if key in value)
                missing = next(key for key in part if key not in value)
                self.fail(where, fmt.say(fmt.MESSAGE_WITHOUT, present, missing))
        for first, second, message, named in _EXCLUDING:
            if not keys.isdisjoint(first) and not keys.isdisjoint(second):
                self.fail(where, fmt.say(message, named))
        entry = Entry()
        entry.name = value[fmt.KEY_NAME]
        entry.where = 'entry "%s" (%s)' % (shown(entry.name), where)
        entry.path = where
        if fmt.KEY_BONES in value:
            entry.kind = Entry.FIGURE
        elif fmt.KEY_NODE in value:
            entry.kind = Entry.STRAND_HAIR
        has_hd = fmt.KEY_LOD in value
        has_base = fmt.KEY_VERTICES in value
        dummy = fmt.MISSING_BASE_KEYS[0]
        if entry.kind == Entry.STRAND_HAIR and not has_base:
            self.fail(where, fmt.say(fmt.MESSAGE_NEEDS_BASE, fmt.KEY_NODE))
        if not has_base and dummy not in value and (entry.kind != Entry.FIGURE or has_hd):
            self.fail(where, fmt.say(fmt.MESSAGE_NEITHER_BASE, dummy))
        if has_hd:
            entry.subd_level = value[fmt.KEY_SUBD_LEVEL]
        if entry.kind == Entry.STRAND_HAIR:
            self.read_settings(value[fmt.KEY_NODE], _key_path(where, fmt.KEY_NODE), entry)
        if entry.kind == Entry.FIGURE:
            self.read_bones(value[fmt.KEY_BONES], _key_path(where, fmt.KEY_BONES), entry)
        return entry, value

    def read_entry_blocks(self, entry, value):
        where = entry.path
        if fmt.KEY_LOD in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, fmt.KEY_NUM_HD_VERTS,
                                           fmt.KEY_HD_VERTICES, entry)
            label = value[fmt.KEY_HD_UV_SET]
            mesh.uvs = self.block(value[fmt.KEY_HD_UVS], _key_path(where, fmt.KEY_HD_UVS),
                                  fmt.KEY_HD_UVS, UVS, entry, real=True)
            mesh.uv_label = label if len(mesh.uvs) else None
            mesh.group_names = list(value[fmt.KEY_HD_MATERIAL_GROUPS])
            self.faces(value[fmt.KEY_HD_FACES], where, fmt.KEY_HD_FACES, mesh, len(mesh.uvs),
                       "hd ", entry)
            entry.hd = mesh
        if fmt.KEY_VERTICES in value:
            mesh = MeshData()
            mesh.positions = self.vertices(value, where, fmt.KEY_NUM_VERTS, fmt.KEY_VERTICES,
                                           entry)
            if entry.kind == Entry.STRAND_HAIR:
                mesh.group_names = list(value[fmt.KEY_MATERIAL_GROUPS])
                self.faces(value[fmt.KEY_FACES], where, fmt.KEY_FACES, mesh, None, "", entry)
            entry.base = mesh

    def read_settings(self, node, where, entry):
        self.check_object(node, where, fmt.NODE_KEYS, _NODE_KEYS)
        properties = node[fmt.KEY_PROPERTIES]
        where = _key_path(where, fmt.KEY_PROPERTIES)
        for name, number in properties.items():
            if not _is_number(number):
                self.expected('%s."%s"' % (where, shown(name)), fmt.EXPECTED_NUMBER, number)
        entry.properties = dict(properties)
        entry.repeated_settings = list(getattr(properties, "repeated", []))

    def read_bones(self, value, where, entry):
        for i, item in enumerate(value):
            self.check_object(item, "%s[%d]" % (where, i), fmt.BONE_KEYS, _BONE_KEYS)
            bone = Bone()
            bone.name = item[fmt.KEY_NAME]
            bone.rotation_order = item[fmt.KEY_ROTATION_ORDER]
            for key, count in _BONE_NUMBERS:
                setattr(bone, _BONE_ATTRIBUTES[key], [float(x) for x in item[key]])
            # Points and the orientation place the bone; a NaN or an infinity
            # among them is read as 0, as for vertices.
            for attribute in ("center_point", "end_point", "orientation"):
                numbers = getattr(bone, attribute)
                bad = sum(1 for x in numbers if not math.isfinite(x))
                if bad:
                    entry.nonfinite += bad
                    setattr(bone, attribute, [x if math.isfinite(x) else 0.0 for x in numbers])
            entry.bones.append(bone)

    # The large blocks, read as arrays.

    def vertices(self, value, where, count_key, key, entry):
        count = value[count_key]
        positions = self.block(value[key], _key_path(where, key), key, VERTICES, entry, True)
        if count != len(positions):
            self.fail(_key_path(where, count_key), "the count %d doesn't match the %d vertices "
                      "listed" % (count, len(positions)))
        return positions

    def faces(self, value, where, key, mesh, uv_count, prefix, entry):
        """Face records: four vertex indices (-1 fourth for a triangle), four
        UV indices (-1: none), two lists of zeros, the material group, 0, 0."""
        where = _key_path(where, key)
        faces = self.block(value, where, key, FACES, None, False)
        vertex_count = len(mesh.positions)
        group_count = len(mesh.group_names)
        corners = faces.indices[:, FACE_VERTICES]
        uvs = faces.indices[:, FACE_UVS]
        groups = faces.groups
        none = fmt.NO_INDEX
        last_corner = fmt.FACE_CORNERS - 1

        def fail_at(face, describe):
            # describe gives the member (and corner) of the record, as the
            # checker places it, and what is wrong there.
            record = np.zeros(FACE_NUMBERS, np.int64)
            record[FACE_VERTICES] = corners[face]
            record[FACE_UVS] = uvs[face]
            record[FACE_GROUP] = groups[face]
            record = [int(number) for number in record]
            # The indices are held as 32-bit integers: a value at either end
            # is read again as it is written, for the message.
            for member, number in enumerate(record):
                if number in (INT32.min, INT32.max):
                    record[member] = self.written_integer(value, face * FACE_NUMBERS + member,
                                                          number)
            place, what = describe(record)
            self.fail("%s[%d]%s" % (where, face, place), what)

        def check(bad, describe):
            if bad.any():
                rows = bad if bad.ndim == 1 else bad.any(axis=1)
                fail_at(int(np.argmax(rows)), describe)

        def vertex_out_of_range(record):
            corner, index = next((c, i) for c, i in enumerate(record[FACE_VERTICES])
                                 if not (0 <= i < vertex_count or (c == last_corner
                                                                   and i == none)))
            return ("[0][%d]" % corner, fmt.say(fmt.MESSAGE_INDEX_OUT_OF_RANGE, index,
                                                vertex_count, prefix + "vertices"))

        count = len(groups)
        first = corners[:, 0:last_corner]
        fourth = corners[:, last_corner]
        if count and (first.min() < 0 or first.max() >= vertex_count
                      or fourth.min() < none or fourth.max() >= vertex_count):
            check((first < 0) | (first >= vertex_count), vertex_out_of_range)
            check((fourth < none) | (fourth >= vertex_count), vertex_out_of_range)
        triangle = fourth == none
        # A face that uses a vertex twice is sound in the document (the host
        # can hold it) but not in Blender: it is left out, and counted.
        repeated = np.zeros(count, dtype=bool)
        for a, b in itertools.combinations(range(fmt.FACE_CORNERS), 2):
            same = corners[:, a] == corners[:, b]
            if b == last_corner:
                same &= ~triangle
            repeated |= same
        if uv_count is None:
            def uv_below_none(record):
                corner, index = next((c, i) for c, i in enumerate(record[FACE_UVS]) if i < none)
                return "[1][%d]" % corner, fmt.MESSAGE_NO_INDEX_OR_MORE
            check(uvs < none, uv_below_none)
        elif count and (uvs.min() < none or uvs.max() >= uv_count):
            def uv_out_of_range(record):
                corner, index = next((c, i) for c, i in enumerate(record[FACE_UVS])
                                     if not none <= i < uv_count)
                return ("[1][%d]" % corner, fmt.say(fmt.MESSAGE_INDEX_OUT_OF_RANGE, index,
                                                    uv_count, "hd UVs"))
            check((uvs < none) | (uvs >= uv_count), uv_out_of_range)
        if faces.first_nonzero_lists >= 0:
            self.fail("%s[%d]" % (where, faces.first_nonzero_lists),
                      "the third and fourth lists must be [0,0,0,0]")
        if faces.first_nonzero_tail >= 0:
            self.fail("%s[%d]" % (where, faces.first_nonzero_tail),
                      "the last two members must be 0")
        check((groups < 0) | (groups >= group_count),
              lambda record: ("[%d]" % fmt.FACE_GROUP_MEMBER,
                              fmt.say(fmt.MESSAGE_GROUP_OUT_OF_RANGE, record[FACE_GROUP],
                                      group_count, prefix)))
        if repeated.any():
            kept = ~repeated
            entry.faces_left_out += int(np.count_nonzero(repeated))
            corners, uvs, groups = corners[kept], uvs[kept], groups[kept]
        mesh.face_vertices = corners
        mesh.face_uvs = uvs
        mesh.face_groups = groups

    def written_integer(self, value, number, held):
        """The number-th integer of a sound faces block as it is written (a
        message's slow path: the block's text is read again); held where it
        can't be found."""
        block = self.blocks[self.block_index(value)]
        text = block.text
        if text is None:
            text = self.source.squeezed(block.start, block.end)
        found = next(itertools.islice(INTEGER.finditer(text), number, None), None)
        return int(found.group()) if found is not None else held

    def block(self, value, where, key, shape, entry, real):
        """The block a placeholder stands for: an (n, numbers) array of reals,
        or Faces for a faces block."""
        index = self.block_index(value)
        if index is None:
            self.expected(where, fmt.EXPECTED_ARRAY, value)
        block = self.blocks[index]
        block.used = True
        if block.text is not None and not block.pieces:
            pieces = [read_small(block.text, shape, real)]
        else:
            pieces = [piece.result() for piece in block.pieces]
        # The pieces are held here only: once joined they are let go.
        block.pieces = []
        if pieces and all(piece is not None for piece in pieces):
            if real:
                values = concatenate([piece[0] for piece in pieces])
                entry.nonfinite += sum(piece[1] for piece in pieces)
                return values
            return Faces.joined(pieces)
        # Something is wrong with the block (or it is empty): the exact check
        # says what and where.
        values = self.read_block_exactly(block, where, shape, real)
        if real:
            finite = np.isfinite(values)
            if not finite.all():
                entry.nonfinite += int(values.size - np.count_nonzero(finite))
                values[~finite] = 0.0
            return values
        return Faces.of_records(values)

    def read_block_exactly(self, block, where, shape, real):
        text = block.text
        if text is None:
            text = self.source.squeezed(block.start, block.end)
        return blocknumbers.read_exactly(text, where, shape, real, self.fail)


def shut_down():
    """Ends the reading threads (when the add-on is disabled)."""
    blocknumbers.shut_down()
