# Reads a .dbz document: gzip-compressed, JSON-shaped Latin-1 text written by
# the Quorbel exporter. Everything is read and checked here, before Blender's
# data is touched, so a refused file leaves nothing behind.
#
# The text is inflated as a stream; the large blocks (vertices, UVs, faces) are
# cut out of it as it comes and read as arrays with numpy on a pool of
# threads, and the rest, a few kilobytes, goes through the json module.
# A block is accepted only if its brackets and commas form exactly the list of
# fixed-size records its key calls for, and every slot holds one number.

import bisect
import collections
import ctypes
import itertools
import json
import math
import os
import re
import sys
import uuid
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


def _list_of(numbers):
    """A list of numbers with the numbers taken out: "[,,]" for three."""
    return "[" + "," * (numbers - 1) + "]"


# A face record, its lists flattened: the vertex indices, the UV indices, two
# lists of zeros (the lists before the group member), the group, then zeros.
_FACE_LISTS = fmt.FACE_GROUP_MEMBER
_FACE_VERTICES = slice(0, fmt.FACE_CORNERS)
_FACE_UVS = slice(fmt.FACE_CORNERS, 2 * fmt.FACE_CORNERS)
_FACE_ZERO_LISTS = slice(2 * fmt.FACE_CORNERS, _FACE_LISTS * fmt.FACE_CORNERS)
_FACE_GROUP = _FACE_LISTS * fmt.FACE_CORNERS
_FACE_NUMBERS = _FACE_GROUP + fmt.FACE_MEMBERS - fmt.FACE_GROUP_MEMBER
_FACE_TAIL = slice(_FACE_GROUP + 1, _FACE_NUMBERS)

# Keys of the blocks that are read as arrays: the record with its numbers
# taken out, the numbers per record, and the record as messages show it.
_VERTICES = (_list_of(fmt.VERTEX_NUMBERS), fmt.VERTEX_NUMBERS, "[x, y, z]")
_UVS = (_list_of(fmt.UV_NUMBERS), fmt.UV_NUMBERS, "[u, v]")
_FACES = ("[" + ",".join([_list_of(fmt.FACE_CORNERS)] * _FACE_LISTS
                         + [""] * (fmt.FACE_MEMBERS - _FACE_LISTS)) + "]", _FACE_NUMBERS,
          "[[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0]")
_BLOCK_KEYS = {
    fmt.KEY_HD_VERTICES: _VERTICES,
    fmt.KEY_VERTICES: _VERTICES,
    fmt.KEY_HD_UVS: _UVS,
    fmt.KEY_HD_FACES: _FACES,
    fmt.KEY_FACES: _FACES,
}

_BLOCK_KEY_NAMES = {key.encode("latin-1"): key for key in _BLOCK_KEYS}
_WHITESPACE = b" \t\n\r"
_INTEGER_CHARACTERS = b"0123456789-"
# NaN and Infinity are numbers in the document.
_REAL_CHARACTERS = b"0123456789-+.eENaIfinty"
_BRACKETS_AS_BLANKS = bytes.maketrans(b"[]", b"  ")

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

# Blocks are read in pieces by a pool of threads while the text is still
# being inflated: numpy's integer parser and array operations, and zlib, run
# without Python's global lock.
_PARSE_THREADS = min(8, os.cpu_count() or 1)
# Each thread's passes over a piece hold a few times its size: larger pieces
# made the reading's peak grow, smaller ones cost more in handing over.
_PIECE_BYTES = 2 << 20
# A block smaller than this is read by the reader itself: the pool costs
# more than the block.
_SMALL_BLOCK = 1 << 16
# Pieces handed to the pool and not yet read: the inflating waits for the
# pool beyond this, so the text in memory stays a few pieces.
_PIECES_IN_FLIGHT = 2 * _PARSE_THREADS
# Text inflated per step; compressed bytes fed per step.
_TEXT_STEP = 1 << 20
_INPUT_STEP = 1 << 16
# A block's text of this many bytes without a record (blanks cut short) is
# refused: no record comes near it.
_NO_RECORD_BYTES = 2 * _PIECE_BYTES
# A run of at least this many blanks between tokens is kept as its first
# blank: a document of gigabytes of blanks costs what its tokens cost.
_LONG_BLANKS = 32
_LONG_BLANK_RUN = re.compile(b"[ \t\n\r]{%d,}" % _LONG_BLANKS)
_BLANKS = re.compile(b"[ \t\n\r]*")
# No name in a document comes near this; a longer string is refused before
# it is held in memory.
_STRING_LIMIT = 16 << 20
# The longest number a document may hold, in characters (sign, digits, point
# and exponent): the exporter writes at most a few dozen. A longer one is
# refused as it comes, so that a document of gigabytes of digits costs no
# more than its first few megabytes.
NUMBER_LIMIT = 1000
_NUMBER_CHARACTERS = b"-+.0123456789eE"
_LONG_NUMBER = re.compile(b"[-+.0-9eE]{%d,}" % (NUMBER_LIMIT + 1))


def read_file(path):
    """Reads and checks the document at path; raises DocumentError."""
    return _drained(read_file_steps(path))


def _drained(steps):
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
    return _drained(_read_bytes_steps(compressed))


def _read_bytes_steps(compressed):
    if not compressed:
        raise DocumentError("the file is empty; a .dbz document is gzip-compressed")
    if compressed[:2] != b"\x1f\x8b":
        raise DocumentError("not a gzip file; a .dbz document is gzip-compressed")
    return (yield from _read_source_steps(_Source(compressed=compressed)))


def read_text(text):
    """Reads the document's uncompressed Latin-1 text."""
    return _read_source(_Source(text=text))


def _read_source(source):
    return _drained(_read_source_steps(source))


def _read_source_steps(source):
    stream = _StreamReader()
    try:
        for chunk in source.chunks():
            stream.feed(chunk)
            yield source.share_read
    except _LongNumber as long_number:
        line, _ = source.line_and_column(long_number.offset)
        raise DocumentError("line %d: a number of more than %d characters"
                            % (line, NUMBER_LIMIT))
    except _NoRecords as no_records:
        line, _ = source.line_and_column(no_records.offset)
        raise DocumentError('line %d: "%s": more than %d MiB without a record; not a list of '
                            "records %s" % (line, no_records.key, _NO_RECORD_BYTES >> 20,
                                            _BLOCK_KEYS[no_records.key][2]))
    except _TooLong as too_long:
        line, _ = source.line_and_column(too_long.offset)
        raise DocumentError("line %d: a string of more than %d bytes; no name is that long"
                            % (line, _STRING_LIMIT))
    stream.finish()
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


class _Source:
    """The document's text, inflated step by step from the compressed bytes
    (or given as it is). It can be read again from the start: a message that
    names a line, or the exact check of a large block, reads it once more."""

    def __init__(self, compressed=None, text=None):
        self.compressed = compressed
        self.text = text
        self.length = None  # known once read to the end
        self.share_read = 0.0  # of the compressed bytes (or the text) so far

    def chunks(self):
        if self.text is not None:
            view = memoryview(self.text)
            for start in range(0, len(view), _TEXT_STEP):
                self.share_read = min(1.0, (start + _TEXT_STEP) / len(view))
                yield bytes(view[start:start + _TEXT_STEP])
            self.length = len(view)
            return
        view = memoryview(self.compressed)
        # zlib checks the gzip header, the CRC and the length itself.
        decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
        fed = 0
        length = 0
        try:
            while not decompressor.eof:
                data = decompressor.unconsumed_tail
                if not data:
                    if fed >= len(view):
                        break
                    data = view[fed:fed + _INPUT_STEP]
                    fed += len(data)
                text = decompressor.decompress(data, _TEXT_STEP)
                if text:
                    length += len(text)
                    self.share_read = fed / len(view)
                    yield text
        except zlib.error as error:
            raise DocumentError("not a sound gzip stream: %s" % error)
        if not decompressor.eof:
            raise DocumentError("the gzip stream ends early; the file is cut short")
        following = len(decompressor.unused_data) + len(view) - fed
        if following:
            raise DocumentError("%d bytes follow the end of the compressed stream" % following)
        self.length = length

    def line_and_column(self, offset):
        """The line and column of an offset in the text (from 1)."""
        line = 1
        line_start = 0
        done = 0
        for chunk in self.chunks():
            part = chunk[:max(0, offset - done)]
            newlines = part.count(b"\n")
            if newlines:
                line += newlines
                line_start = done + part.rfind(b"\n") + 1
            done += len(chunk)
            if done >= offset:
                break
        return line, offset - line_start + 1

    def squeezed(self, start, end):
        """The text from start to end, long runs of blanks cut short."""
        parts = []
        done = 0
        for chunk in self.chunks():
            if done + len(chunk) > start:
                part = chunk[max(0, start - done):max(0, end - done)]
                parts.append(_squeeze(part, 0, len(part), 0, 0, None))
            done += len(chunk)
            if done >= end:
                break
        return b"".join(parts)


def _squeeze(text, start, end, compact, original, anchors):
    """text[start:end] with every long run of blanks cut to its first blank.
    compact and original are the offsets of text[start] in the kept text and
    in the document; after each cut, anchors gets the pair of the next byte."""
    parts = []
    done = start
    for run in _LONG_BLANK_RUN.finditer(text, start, end):
        keep = run.start() + 1
        parts.append(text[done:keep])
        compact += keep - done
        done = run.end()
        if anchors is not None:
            anchors.append((compact, original + done - start))
    parts.append(text[done:end])
    return b"".join(parts)


class _TooLong(Exception):
    def __init__(self, offset):
        super().__init__(offset)
        self.offset = offset


class _LongNumber(_TooLong):
    """A number of more than NUMBER_LIMIT characters at offset."""


class _NoRecords(_TooLong):
    """A block's text from offset on holds no record for _NO_RECORD_BYTES."""

    def __init__(self, offset, key):
        super().__init__(offset)
        self.key = key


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


class _Block:
    """A large block: where it is, and its pieces as the pool reads them."""

    def __init__(self, key, start, skeleton_start):
        self.key = key
        self.start = start  # the block's "[" in the document
        self.end = None  # just after its "]"
        self.skeleton_start = skeleton_start
        self.skeleton_end = None
        self.pieces = []  # futures: a piece read, or None
        self.text = None  # the block's text, kept where it is one small piece
        self.used = False


def _escaped(text, quote):
    """Whether the quote at this position is escaped by a backslash."""
    backslashes = 0
    position = quote - 1
    while position >= 0 and text[position] == 0x5C:
        backslashes += 1
        position -= 1
    return backslashes % 2 == 1


def _string_end(text, quote, limit):
    """The position of the quote that closes the string opened at quote."""
    close = text.find(b'"', quote + 1, limit)
    while close >= 0 and _escaped(text, close):
        close = text.find(b'"', close + 1, limit)
    return close


class _BlockText:
    """The text of the block being read, from the start of its next piece:
    kept parts, and pairs of offsets in the kept text and the document where
    the two stop running in step (after a long run of blanks cut short)."""

    def __init__(self, start):
        self.parts = []
        self.length = 0
        self.anchors = [(0, start)]
        self.squeezing = False

    def add(self, part, original):
        if self.squeezing and len(part) >= _LONG_BLANKS:
            part = _squeeze(part, 0, len(part), self.length, original, self.anchors)
        self.parts.append(part)
        self.length += len(part)

    def joined(self):
        if len(self.parts) != 1:
            self.parts = [b"".join(self.parts)]
        return self.parts[0]

    def original(self, offset):
        """The document offset of an offset in the kept text."""
        index = bisect.bisect_right(self.anchors, (offset, float("inf"))) - 1
        compact, original = self.anchors[index]
        return original + offset - compact

    def drop(self, count):
        """Drops the first count bytes; returns the pairs after them."""
        text = self.joined()
        start = self.original(count)
        later = [(c - count, o) for c, o in self.anchors if c > count]
        self.parts = [text[count:]]
        self.length = len(text) - count
        self.anchors = [(0, start)] + later

    def start_squeezing(self):
        """From now on long runs of blanks are cut short, these too."""
        text = self.joined()
        anchors = self.anchors[:1]
        self.parts = [_squeeze(text, 0, len(text), 0, anchors[0][1], anchors)]
        self.length = len(self.parts[0])
        self.anchors = anchors
        self.squeezing = True


class _StreamReader:
    """Takes the text as it is inflated and finds the large blocks, one pass
    from quote to quote: outside the blocks the text is small, and a block
    holds numbers, brackets and commas only, so it ends at the last "]"
    before the next quote or brace. The blocks go to the pool in pieces as
    they come; the rest, with each block replaced by a placeholder string,
    is the skeleton for the json module. Only the text not yet placed is
    held: part of a piece, or an unfinished string."""

    OUTSIDE, AFTER_KEY, BEFORE_BRACKET, BLOCK = range(4)

    def __init__(self):
        self.placeholder = "\x00block %s " % uuid.uuid4().hex
        self.blocks = []
        self.window = b""
        self.window_start = 0  # the document offset of window[0]
        self.position = 0  # in the window: what comes before is placed
        self.state = _StreamReader.OUTSIDE
        self.key = None
        self.skeleton_parts = []
        self.skeleton_length = 0
        # Pairs of offsets in the skeleton and the document, where the two
        # stop running in step (after a placeholder or a cut run of blanks).
        self.anchors = [(0, 0)]
        self.skeleton_from = 0  # in the window: skeleton text not yet copied
        self.block = None
        self.block_text = None
        self.in_flight = collections.deque()
        # Number characters at the end of the skeleton text so far.
        self.number_run = 0

    # Feeding.

    def feed(self, chunk):
        if self.position < len(self.window):
            self.window = self.window[self.position:] + chunk
        else:
            self.window = chunk
        self.window_start += self.position
        self.position = 0
        self.skeleton_from = 0
        self.advance(False)
        self.flush_skeleton()

    def finish(self):
        self.advance(True)
        self.flush_skeleton()
        if self.state == _StreamReader.BLOCK:
            self.end_block(self.window_start + len(self.window))
        # An unfinished string goes to the json module, which says where.
        self.skeleton_from = self.position
        self.position = len(self.window)
        self.flush_skeleton()

    def skeleton(self):
        text = b"".join(self.skeleton_parts)
        self.skeleton_parts = [text]
        return text

    # The skeleton.

    def flush_skeleton(self):
        if self.position > self.skeleton_from:
            self.add_skeleton(self.window[self.skeleton_from:self.position])
        self.skeleton_from = self.position

    def add_skeleton(self, text):
        self.skeleton_parts.append(text)
        self.skeleton_length += len(text)

    def anchor(self, original):
        """The skeleton's next byte is the document's byte at original."""
        self.anchors.append((self.skeleton_length, original))

    def skeleton_gap(self, end):
        """Moves window[position:end], which holds no string and no block,
        to the skeleton, with long runs of blanks cut short."""
        start = self.position
        if end > start:
            self.check_numbers(start, end)
        if end - start >= _LONG_BLANKS:
            for run in _LONG_BLANK_RUN.finditer(self.window, start, end):
                self.position = run.start() + 1
                self.flush_skeleton()
                self.position = self.skeleton_from = run.end()
                self.anchor(self.window_start + run.end())
        self.position = end

    def check_numbers(self, start, end):
        """Raises _LongNumber where a number outside the blocks (which may
        run on from the text before) is longer than NUMBER_LIMIT."""
        gap = self.window[start:end]
        rest = gap.lstrip(_NUMBER_CHARACTERS)
        run = self.number_run + len(gap) - len(rest)
        if run > NUMBER_LIMIT:
            raise _LongNumber(self.window_start + start - self.number_run)
        if not rest:
            self.number_run = run
            return
        found = _LONG_NUMBER.search(gap)
        if found is not None:
            raise _LongNumber(self.window_start + start + found.start())
        self.number_run = len(gap) - len(gap.rstrip(_NUMBER_CHARACTERS))

    # The scan.

    def advance(self, final):
        while True:
            if self.state == _StreamReader.BLOCK:
                if not self.advance_block():
                    return
            elif self.state == _StreamReader.OUTSIDE:
                if not self.advance_outside(final):
                    return
            elif not self.advance_after_key(final):
                return

    def advance_outside(self, final):
        window = self.window
        quote = window.find(b'"', self.position)
        if quote < 0:
            self.skeleton_gap(len(window))
            return False
        self.skeleton_gap(quote)
        close = _string_end(window, quote, len(window))
        if close < 0:
            if len(window) - quote > _STRING_LIMIT:
                raise _TooLong(self.window_start + quote)
            return False
        self.position = close + 1
        self.number_run = 0
        self.key = _BLOCK_KEY_NAMES.get(window[quote + 1:close])
        if self.key is not None:
            self.state = _StreamReader.AFTER_KEY
        return True

    def advance_after_key(self, final):
        """After a block's key: blanks, a colon, blanks and a "[" start the
        block; anything else leaves the key an ordinary string."""
        window = self.window
        rest = _BLANKS.match(window, self.position).end()
        self.skeleton_gap(rest)
        if rest == len(window):
            if final:
                self.state = _StreamReader.OUTSIDE
            return final
        character = window[rest]
        if self.state == _StreamReader.AFTER_KEY and character == 0x3A:
            self.position = rest + 1
            self.state = _StreamReader.BEFORE_BRACKET
            return True
        if self.state == _StreamReader.BEFORE_BRACKET and character == 0x5B:
            self.start_block()
            return True
        self.state = _StreamReader.OUTSIDE
        return True

    def start_block(self):
        self.flush_skeleton()
        start = self.window_start + self.position
        block = _Block(self.key, start, self.skeleton_length)
        marker = json.dumps(self.placeholder + str(len(self.blocks))).encode("latin-1")
        self.add_skeleton(marker)
        block.skeleton_end = self.skeleton_length
        self.blocks.append(block)
        self.block = block
        self.block_text = _BlockText(start)
        self.block_first = True
        self.state = _StreamReader.BLOCK

    def advance_block(self):
        window = self.window
        start = self.position
        stop = len(window)
        for mark in (b'"', b"{", b"}"):
            at = window.find(mark, start, stop)
            if at >= 0:
                stop = at
        if stop > start:
            self.block_text.add(window[start:stop], self.window_start + start)
        self.position = self.skeleton_from = stop
        if stop < len(window):
            self.end_block(self.window_start + stop)
            return True
        self.cut_pieces()
        return False

    def cut_pieces(self):
        """Hands the block's text to the pool in pieces of about
        _PIECE_BYTES, each cut where a record starts and before the last "]"
        (the block could end there)."""
        block_text = self.block_text
        record_start = b"[" if self.block.key not in (fmt.KEY_HD_FACES, fmt.KEY_FACES) else b"[["
        while block_text.length >= _PIECE_BYTES:
            text = block_text.joined()
            last_close = text.rfind(b"]")
            cut = text.find(record_start, _PIECE_BYTES, max(last_close, 0))
            if cut < 0:
                cut = text.rfind(record_start, 1, max(last_close, 1))
                if cut < _PIECE_BYTES // 2:
                    if len(text) >= _NO_RECORD_BYTES:
                        if not block_text.squeezing:
                            # Blanks, mostly: too few records for a piece.
                            block_text.start_squeezing()
                        else:
                            # Not blanks: refused now, or each step would
                            # join a longer text.
                            self.refuse_unbroken(text)
                    return
            self.submit(text[:cut], False)
            block_text.drop(cut)

    def refuse_unbroken(self, text):
        found = _LONG_NUMBER.search(text)
        if found is not None:
            raise _LongNumber(self.block_text.original(found.start()))
        raise _NoRecords(self.block_text.original(0), self.block.key)

    def submit(self, piece, last):
        while len(self.in_flight) >= _PIECES_IN_FLIGHT:
            self.in_flight.popleft().result()
        shape = _BLOCK_KEYS[self.block.key]
        future = _pool().submit(_read_piece, piece, self.block_first, last, shape,
                                shape is not _FACES)
        self.block_first = False
        self.block.pieces.append(future)
        self.in_flight.append(future)

    def end_block(self, stop):
        """The block ends at its last "]" before the document offset stop;
        what follows it is skeleton text."""
        block = self.block
        block_text = self.block_text
        text = block_text.joined()
        # Without any "]" the block is its "[" alone (no piece is cut then).
        end = max(text.rfind(b"]") + 1, 1)
        block.end = block_text.original(end)
        rest = text[end:]
        rest_anchors = [(c - end, o) for c, o in block_text.anchors if c > end]
        block_text.parts = [text[:end]]
        block_text.length = end
        self.cut_pieces()
        text = block_text.joined()
        if block.pieces:
            self.submit(text, True)
        elif len(text) < min(_SMALL_BLOCK, _PIECE_BYTES):
            # Read by the reader itself: the pool costs more than the block.
            block.text = text
        else:
            self.submit(text, True)
        self.anchor(block.end)
        if rest:
            for compact, original in rest_anchors:
                self.anchors.append((self.skeleton_length + compact, original))
            self.add_skeleton(rest)
            self.anchor(stop)
        self.block = self.block_text = None
        self.state = _StreamReader.OUTSIDE

    # Places in messages.

    def original(self, skeleton_offset):
        """The document offset of an offset in the skeleton (a placeholder
        stands for its block's start)."""
        for block in self.blocks:
            if block.skeleton_start <= skeleton_offset < block.skeleton_end:
                return block.start
        index = bisect.bisect_right(self.anchors, (skeleton_offset, float("inf"))) - 1
        compact, original = self.anchors[index]
        return original + skeleton_offset - compact

    def place(self, source, skeleton_offset):
        """Line and column in the document of an offset in the skeleton."""
        offset = self.original(skeleton_offset)
        line, column = source.line_and_column(offset)
        if offset >= source.length:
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
                                  fmt.KEY_HD_UVS, _UVS, entry, real=True)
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
        corners = faces.indices[:, _FACE_VERTICES]
        uvs = faces.indices[:, _FACE_UVS]
        groups = faces.groups
        none = fmt.NO_INDEX
        last_corner = fmt.FACE_CORNERS - 1

        def fail_at(face, describe):
            # describe gives the member (and corner) of the record, as the
            # checker places it, and what is wrong there.
            record = np.zeros(_FACE_NUMBERS, np.int64)
            record[_FACE_VERTICES] = corners[face]
            record[_FACE_UVS] = uvs[face]
            record[_FACE_GROUP] = groups[face]
            record = [int(number) for number in record]
            # The indices are held as 32-bit integers: a value at either end
            # is read again as it is written, for the message.
            for member, number in enumerate(record):
                if number in (_INT32.min, _INT32.max):
                    record[member] = self.written_integer(value, face * _FACE_NUMBERS + member,
                                                          number)
            place, what = describe(record)
            self.fail("%s[%d]%s" % (where, face, place), what)

        def check(bad, describe):
            if bad.any():
                rows = bad if bad.ndim == 1 else bad.any(axis=1)
                fail_at(int(np.argmax(rows)), describe)

        def vertex_out_of_range(record):
            corner, index = next((c, i) for c, i in enumerate(record[_FACE_VERTICES])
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
                corner, index = next((c, i) for c, i in enumerate(record[_FACE_UVS]) if i < none)
                return "[1][%d]" % corner, fmt.MESSAGE_NO_INDEX_OR_MORE
            check(uvs < none, uv_below_none)
        elif count and (uvs.min() < none or uvs.max() >= uv_count):
            def uv_out_of_range(record):
                corner, index = next((c, i) for c, i in enumerate(record[_FACE_UVS])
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
                              fmt.say(fmt.MESSAGE_GROUP_OUT_OF_RANGE, record[_FACE_GROUP],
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
        found = next(itertools.islice(_INTEGER.finditer(text), number, None), None)
        return int(found.group()) if found is not None else held

    def block(self, value, where, key, shape, entry, real):
        """The block a placeholder stands for: an (n, numbers) array of reals,
        or _Faces for a faces block."""
        index = self.block_index(value)
        if index is None:
            self.expected(where, fmt.EXPECTED_ARRAY, value)
        block = self.blocks[index]
        block.used = True
        if block.text is not None and not block.pieces:
            pieces = [_read_small(block.text, shape, real)]
        else:
            pieces = [piece.result() for piece in block.pieces]
        # The pieces are held here only: once joined they are let go.
        block.pieces = []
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
        text = block.text
        if text is None:
            text = self.source.squeezed(block.start, block.end)
        count = self.check_structure(text, template, shown, where, real)
        long_number = _LONG_NUMBER.search(text)
        if long_number is not None:
            # The block's "[", then each record's own brackets.
            record = (text[:long_number.start()].count(b"[") - 2) // template.count("[")
            self.fail("%s[%d]" % (where, max(0, record)), "a number of more than %d characters"
                      % NUMBER_LIMIT)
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
    where a number is malformed, or fewer numbers than it holds where a
    comma is missing (the callers count them). numpy's integer parser reads
    a sign alone as 0: a sign must be followed by a digit."""
    if dtype == np.int64 and _LONE_SIGN.search(text):
        return None
    return _numbers(text, dtype)


_INTEGER = re.compile(b"[-+]?[0-9]+")
# A sign that is not followed by a digit.
_LONE_SIGN = re.compile(b"[-+](?![0-9])")


def _numbers(text, dtype):
    """numpy's parser of numbers separated by commas stops at the first thing
    that is no number (with a warning). A number put after the text is then
    not reached: the result has fewer numbers than the text. (No warning
    filter is set for it: the filters are the whole process's, and the
    reading threads would change them under each other.)"""
    try:
        values = np.fromstring(text + b",0", dtype=dtype, sep=",")
    except (DeprecationWarning, ValueError):
        return None  # warnings made errors
    return values[:-1]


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

        indices = records[:, _FACE_VERTICES.start:_FACE_UVS.stop]
        return _Faces(np.clip(indices, _INT32.min, _INT32.max).astype(np.int32),
                      np.clip(records[:, _FACE_GROUP], _INT32.min, _INT32.max).astype(np.int32),
                      first(records[:, _FACE_ZERO_LISTS] != 0),
                      first(records[:, _FACE_TAIL] != 0))

    @staticmethod
    def of_parsed(numbers):
        """Faces from their vertex indices, UV indices and groups (the
        members that must be 0 are)."""
        indices = numbers[:, :_FACE_UVS.stop]
        return _Faces(np.clip(indices, _INT32.min, _INT32.max).astype(np.int32),
                      np.clip(numbers[:, _FACE_UVS.stop], _INT32.min, _INT32.max).astype(np.int32),
                      -1, -1)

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


def _read_piece(piece, first, last, shape, real):
    """One piece of a block, read fast; None where anything is not as it
    should be (the exact check then finds the fault).

    Numbers in plain decimal form (the form of nearly all of them) are read
    as integers with the decimal point taken out, then divided by the power
    of ten their fraction digits make: one correctly rounded division, so the
    result is the one a real-number parser gives. A number with an exponent
    is its digits times or over the power of ten the exponent and the
    fraction digits make, also one correctly rounded operation. Everything
    is done by numpy's array operations and its integer parser, which let go
    of Python's lock, so pieces read in parallel while the text is inflated.
    A piece with NaN or Infinity, or a number that can't be read so exactly,
    is read by the real-number parser."""
    template, numbers, _ = shape
    # A number followed by a blank could be two numbers in one slot, which
    # taking the blanks out would join: such a piece gets the exact check.
    # A digit or the point (or "/", 0x2F, which no sound block holds) ends a
    # number (the subtraction wraps around below the point); a blank is at
    # most 0x20 and not kept (as is any other control character, which is
    # refused below).
    codes = np.frombuffer(piece, np.uint8)
    kept = codes > 0x20
    ends_a_number = (codes[:-1] - np.uint8(0x2E)) <= 0x39 - 0x2E
    if np.any(ends_a_number > kept[1:]):  # followed by what is not kept
        return None
    del ends_a_number
    if not _only_blanks(codes, len(codes) - np.count_nonzero(kept)):
        return None  # a control character, which the exact check names
    compact = codes[kept]
    del kept, codes
    # Marks are the brackets, the commas and anything that is in no number:
    # they must be the records' own, and every number must fill one slot
    # between two of them. "-./0123456789" are one range ("/" fails in the
    # parser); exponents add "eE+".
    exponents = real and (b"e" in piece or b"E" in piece or b"+" in piece)
    in_number = (compact - np.uint8(0x2D)) <= 0x39 - 0x2D
    if exponents:
        in_number |= (compact | np.uint8(0x20)) == 0x65
        in_number |= compact == 0x2B
    elif not real:
        in_number &= compact != 0x2E
    marks = np.flatnonzero(~in_number)
    del in_number
    if len(marks) > 1 and int(np.diff(marks).max()) > NUMBER_LIMIT + 1:
        return None  # a number too long, which the exact check refuses
    structure = compact[marks].tobytes()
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

    def as_reals():
        return _read_piece_as_reals(piece.translate(None, _WHITESPACE), first, last, shape)

    if structure != expected:
        if real and structure.translate(None, b"[],NaInfity") == b"":
            return as_reals()
        return None
    # Where the piece can't be read here: a piece with exponents goes to the
    # real-number parser (which read every such piece before), any other to
    # the exact check.
    fail = as_reals if exponents else lambda: None
    slots = _slots(expected)
    filled = np.diff(marks) > 1
    if marks[0] != 0 or marks[-1] != len(compact) - 1 or not np.array_equal(filled, slots):
        return fail()  # a number outside the slots, or an empty slot
    del filled, structure
    # The numbers as integers separated by commas: each slot's opening mark
    # becomes a comma, the other marks and the points go; an exponent
    # becomes a comma too, so that it is read as a number of its own.
    openers = marks[:-1][slots]
    keep = np.ones(len(compact), bool)
    keep[marks] = False
    keep[openers[1:]] = True
    compact[openers] = 0x2C
    zeros_left_out = shape is _FACES and _leave_out_zeros(compact, marks, keep, first, count)
    points = fraction = owner = None
    powers = None
    if real:
        points = np.flatnonzero(compact == 0x2E)
        if len(points):
            # A digit after each point (the parser would take ".-5" for -5).
            if np.any((compact[points + 1] - np.uint8(0x30)) > 9):
                return fail()
            keep[points] = False
    if exponents:
        powers = np.flatnonzero((compact | np.uint8(0x20)) == 0x65)
        compact[powers] = 0x2C
    numbers_text = compact[keep]
    del keep
    signs = _leading_signs(numbers_text)
    if signs is None:
        return fail()
    if real:
        # The slot of each point and exponent: the next mark closes it.
        # A record of reals is "[" and numbers separated by commas: the
        # marks after the "[" and after each comma but the last close a
        # number's slot.
        head_marks = len(head)

        def number_of_slot(mark):
            record, within = np.divmod(mark - 1 - head_marks, step)
            return record * numbers + within

        if len(points):
            next_mark = np.searchsorted(marks, points)
            if np.any(next_mark[1:] == next_mark[:-1]):
                return fail()  # two decimal points in one number
            fraction = marks[next_mark] - points - 1
            owner = number_of_slot(next_mark)
        if exponents and len(powers):
            power_mark = np.searchsorted(marks, powers)
            if np.any(power_mark[1:] == power_mark[:-1]):
                return fail()  # two exponents in one number
            powered = number_of_slot(power_mark)
            if len(points):
                # A point's digits end at its number's exponent; a point
                # after the exponent is no number.
                after = np.searchsorted(powers, points)
                before = np.maximum(after - 1, 0)
                if np.any((after > 0) & (powered[before] == owner)):
                    return fail()
                later = np.minimum(after, len(powers) - 1)
                own = (after < len(powers)) & (powered[later] == owner)
                fraction = np.where(own, powers[later] - points - 1, fraction)
        if fraction is not None and (fraction.min() < 1 or fraction.max() > 22):
            return fail()  # no digit after the point, or beyond exact powers of ten
    values = _numbers(numbers_text.tobytes(), np.int64)
    parsed = numbers - len(_FACE_ZEROS) if zeros_left_out else numbers
    if values is None or len(values) != count * parsed + (len(powers) if exponents else 0):
        return fail()
    if exponents and len(signs) and np.any(values == 0):
        # A negative zero: the real-number parser keeps its sign.
        commas = np.flatnonzero(numbers_text == 0x2C)
        if np.any(values[np.searchsorted(commas, signs)] == 0):
            return fail()
    del numbers_text
    if exponents and len(powers):
        entries = powered + np.arange(1, len(powers) + 1)
        is_power = np.zeros(len(values), bool)
        is_power[entries] = True
        exponent = values[entries]
        values = values[~is_power]
    if zeros_left_out:
        return _Faces.of_parsed(values.reshape(count, numbers - len(_FACE_ZEROS)))
    if not real:
        return _Faces.of_records(values.reshape(count, numbers))
    if exponents:
        # What the real-number parser gives, exactly: digits beyond double
        # precision are left to it.
        if np.any(np.abs(values) >= 1 << 53):
            return fail()
    elif np.any(np.abs(values) >= 1 << 62):
        return None  # too many digits for an exact integer
    reals = values.astype(np.float64)
    if owner is not None:
        reals[owner] /= _POWERS_OF_TEN[fraction]
    if exponents and len(powers):
        scale = exponent
        if owner is not None:
            digits = np.zeros(len(reals), np.int64)
            digits[owner] = fraction
            scale = exponent - digits[powered]
        if np.any(np.abs(scale) > 22):
            return fail()
        base = values[powered].astype(np.float64)
        reals[powered] = np.where(scale >= 0, base * _POWERS_OF_TEN[np.maximum(scale, 0)],
                                  base / _POWERS_OF_TEN[np.maximum(-scale, 0)])
    return reals.reshape(count, numbers), 0


# The members of a face record that must be 0: the third and fourth lists
# and the last two members.
_FACE_ZEROS = np.r_[_FACE_ZERO_LISTS, _FACE_TAIL]


def _leave_out_zeros(compact, marks, keep, first, count):
    """Where every member of the faces that must be 0 is the one digit 0,
    takes those out of the numbers to parse (half of a record's numbers).
    A record's marks are "[[,,,],[,,,],[,,,],[,,,],,,]," (the first piece's
    "[" before them): each of those members sits between two marks one
    apart."""
    step = len(_FACES[0]) + 1
    start = 1 if first else 0
    records = marks[start:start + count * step].reshape(count, step)
    zeros = []
    for opener in _ZERO_OPENERS:
        after = records[:, opener]
        if not (np.all(records[:, opener + 1] - after == 2) and np.all(compact[after + 1] == 0x30)):
            return False
        zeros.append(after)
    for after in zeros:
        keep[after] = False
        keep[after + 1] = False
    return True


# The marks before the members that must be 0 in a record's marks.
_ZERO_OPENERS = (13, 14, 15, 16, 19, 20, 21, 22, 25, 26)


def _only_blanks(codes, below_or_space):
    """Whether the bytes of at most 0x20 are all blanks: space, tab, line
    feed and carriage return."""
    spaces_and_line_ends = np.count_nonzero(codes == 0x20) + np.count_nonzero(codes == 0x0A)
    if spaces_and_line_ends == below_or_space:
        return True
    low = codes <= 0x20
    return not np.any(low & (codes != 0x20) & (codes != 0x0A) & (codes != 0x09) & (codes != 0x0D))


def _leading_signs(numbers_text):
    """The places of the signs in a text of integers separated by commas;
    None unless each starts a number and is followed by a digit (numpy's
    parser reads a sign alone as 0), or where the text is empty."""
    if not len(numbers_text):
        return None
    signs = np.flatnonzero((numbers_text == 0x2D) | (numbers_text == 0x2B))
    if not len(signs):
        return signs
    if signs[-1] == len(numbers_text) - 1:
        return None
    leading = (signs == 0) | (numbers_text[np.maximum(signs - 1, 0)] == 0x2C)
    if np.all(leading) and np.all((numbers_text[signs + 1] - np.uint8(0x30)) <= 9):
        return signs
    return None


def _slots(structure):
    """For each pair of neighbouring marks of a structure, whether a number
    belongs between them: after "[" or "," and before "," or "]"."""
    marks = np.frombuffer(structure, np.uint8)
    opens = (marks[:-1] == 0x5B) | (marks[:-1] == 0x2C)
    return opens & ((marks[1:] == 0x2C) | (marks[1:] == 0x5D))


def _read_small(text, shape, real):
    """A small block read whole, as a piece is; through the json module,
    which costs less than the array operations on a few records. Anything
    that is not plainly numbers in records of the right shape goes the way
    of a piece."""
    values = None
    if _LONG_NUMBER.search(text):
        return None  # the exact check refuses it
    # true, false and null hold a "u" or an "l"; no number does. A quote or
    # a brace can't be in a block.
    if b"u" not in text and b"l" not in text:
        try:
            values = json.loads(text)
        except ValueError:
            values = None
    if type(values) is not list:
        return _read_piece(text, True, True, shape, real)
    _, numbers, _ = shape
    try:
        if real:
            array = np.array(values, np.float64) if values else np.zeros((0, numbers))
            if array.ndim != 2 or array.shape[1] != numbers or not all(
                    type(record) is list for record in values):
                return _read_piece(text, True, True, shape, real)
            finite = np.isfinite(array)
            bad = int(array.size - np.count_nonzero(finite))
            if bad:
                array[~finite] = 0.0
            return array, bad
        records = []
        for record in values:
            if (type(record) is not list or len(record) != fmt.FACE_MEMBERS
                    or not all(type(part) is list and len(part) == fmt.FACE_CORNERS
                               for part in record[:_FACE_LISTS])):
                return _read_piece(text, True, True, shape, real)
            records.append(sum(record[:_FACE_LISTS], []) + record[_FACE_LISTS:])
        # Integers only: a real number would be cut to one.
        array = np.array(records) if records else np.zeros((0, numbers), np.int64)
    except (TypeError, ValueError, OverflowError):
        return _read_piece(text, True, True, shape, real)
    if array.dtype != np.int64 or array.ndim != 2 or array.shape[1] != numbers:
        return _read_piece(text, True, True, shape, real)
    return _Faces.of_records(array)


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
