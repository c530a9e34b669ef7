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
import json
import math
import os
import re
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

# Blocks are read in pieces by a pool of threads while the text is still
# being inflated: numpy's integer parser and array operations, and zlib, run
# without Python's global lock.
_PARSE_THREADS = min(8, os.cpu_count() or 1)
_PIECE_BYTES = 4 << 20
# Pieces handed to the pool and not yet read: the inflating waits for the
# pool beyond this, so the text in memory stays a few pieces.
_PIECES_IN_FLIGHT = 2 * _PARSE_THREADS
# Text inflated per step; compressed bytes fed per step.
_TEXT_STEP = 1 << 20
_INPUT_STEP = 1 << 16
# A run of at least this many blanks between tokens is kept as its first
# blank: a document of gigabytes of blanks costs what its tokens cost.
_LONG_BLANKS = 32
_LONG_BLANK_RUN = re.compile(b"[ \t\n\r]{%d,}" % _LONG_BLANKS)
_BLANKS = re.compile(b"[ \t\n\r]*")
# No name in a document comes near this; a longer string is refused before
# it is held in memory.
_STRING_LIMIT = 16 << 20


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
    return _read_source(_Source(compressed=compressed))


def read_text(text):
    """Reads the document's uncompressed Latin-1 text."""
    return _read_source(_Source(text=text))


def _read_source(source):
    stream = _StreamReader()
    try:
        for chunk in source.chunks():
            stream.feed(chunk)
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
    return document


class _Source:
    """The document's text, inflated step by step from the compressed bytes
    (or given as it is). It can be read again from the start: a message that
    names a line, or the exact check of a large block, reads it once more."""

    def __init__(self, compressed=None, text=None):
        self.compressed = compressed
        self.text = text
        self.length = None  # known once read to the end

    def chunks(self):
        if self.text is not None:
            view = memoryview(self.text)
            for start in range(0, len(view), _TEXT_STEP):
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
        if end - start >= _LONG_BLANKS:
            for run in _LONG_BLANK_RUN.finditer(self.window, start, end):
                self.position = run.start() + 1
                self.flush_skeleton()
                self.position = self.skeleton_from = run.end()
                self.anchor(self.window_start + run.end())
        self.position = end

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
        record_start = b"[" if self.block.key not in ("hd faces", "faces") else b"[["
        while block_text.length >= _PIECE_BYTES:
            text = block_text.joined()
            last_close = text.rfind(b"]")
            cut = text.find(record_start, _PIECE_BYTES, max(last_close, 0))
            if cut < 0:
                cut = text.rfind(record_start, 1, max(last_close, 1))
                if cut < _PIECE_BYTES // 2:
                    if len(text) >= 2 * _PIECE_BYTES and not block_text.squeezing:
                        # Blanks, mostly: too few records for a piece.
                        block_text.start_squeezing()
                    return
            self.submit(text[:cut], False)
            block_text.drop(cut)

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
        elif len(text) < _PIECE_BYTES:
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
        line, _ = self.source.line_and_column(block.start)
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
    # In two operations each: a digit or the point (or "/", 0x2F, which no
    # sound block holds) ends a number; a blank is at most 0x20 (as is any
    # other control character, which the exact check refuses anyway). The
    # subtraction wraps around below the point.
    codes = np.frombuffer(piece, np.uint8)
    ends_a_number = (codes[:-1] - np.uint8(0x2E)) <= 0x39 - 0x2E
    followed_by_blank = codes[1:] <= 0x20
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
            # A number ends at a comma or a "]": two points with the same
            # next one are in one number.
            closers = np.flatnonzero((codes == 0x2C) | (codes == 0x5D))
            next_closer = np.searchsorted(closers, points)
            if np.any(next_closer[1:] == next_closer[:-1]):
                return None  # two decimal points in one number
            fraction = closers[next_closer] - points - 1
            if fraction.min() < 1 or fraction.max() > 22:
                return None  # no digit after the point, or beyond exact powers of ten
            # Records are separated by commas too: the commas before a point
            # count the numbers before its own.
            commas_before = np.zeros(len(closers) + 1, np.int64)
            np.cumsum(codes[closers] == 0x2C, out=commas_before[1:])
            owner = commas_before[next_closer]
            del closers, next_closer, commas_before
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


def _read_small(text, shape, real):
    """A small block read whole, as a piece is; through the json module,
    which costs less than the array operations on a few records. Anything
    that is not plainly numbers in records of the right shape goes the way
    of a piece."""
    values = None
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
            if (type(record) is not list or len(record) != 7
                    or not all(type(part) is list and len(part) == 4 for part in record[:4])):
                return _read_piece(text, True, True, shape, real)
            records.append(record[0] + record[1] + record[2] + record[3] + record[4:])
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
