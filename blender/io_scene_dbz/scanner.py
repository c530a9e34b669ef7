# The document's text as it comes: inflated as a stream from the gzip file,
# and scanned once, from quote to quote, for the large blocks (vertices, UVs,
# faces), which are cut out as they come and handed in pieces to the number
# reader (blocknumbers.py) on a pool of threads. The rest, a few kilobytes, is
# the skeleton for the json module, each block replaced by a placeholder. This
# knows the keys of the blocks and their records' shapes, and nothing of the
# entries that hold them, nor of Blender.

import bisect
import collections
import json
import re
import uuid
import zlib

from . import blocknumbers
from .blocknumbers import LONG_NUMBER, NUMBER_LIMIT


class DocumentError(Exception):
    """The document is refused; the text says what is wrong and where."""


# Each thread's passes over a piece hold a few times its size: larger pieces
# made the reading's peak grow, smaller ones cost more in handing over.
_PIECE_BYTES = 2 << 20
# A block smaller than this is read by the reader itself: the pool costs
# more than the block.
_SMALL_BLOCK = 1 << 16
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
_NUMBER_CHARACTERS = b"-+.0123456789eE"


class Source:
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


def scan_steps(source, shapes):
    """Scans the text of source for the blocks of the keys in shapes (each
    with its records' shape): a generator that yields the share read after
    each step; its value is the StreamReader, at the end of the text."""
    stream = StreamReader(shapes)
    try:
        for chunk in source.chunks():
            stream.feed(chunk)
            yield source.share_read
    except LongNumber as long_number:
        line, _ = source.line_and_column(long_number.offset)
        raise DocumentError("line %d: a number of more than %d characters"
                            % (line, NUMBER_LIMIT))
    except NoRecords as no_records:
        line, _ = source.line_and_column(no_records.offset)
        raise DocumentError('line %d: "%s": more than %d MiB without a record; not a list of '
                            "records %s" % (line, no_records.key, _NO_RECORD_BYTES >> 20,
                                            shapes[no_records.key][2]))
    except TooLong as too_long:
        line, _ = source.line_and_column(too_long.offset)
        raise DocumentError("line %d: a string of more than %d bytes; no name is that long"
                            % (line, _STRING_LIMIT))
    stream.finish()
    return stream


class TooLong(Exception):
    def __init__(self, offset):
        super().__init__(offset)
        self.offset = offset


class LongNumber(TooLong):
    """A number of more than NUMBER_LIMIT characters at offset."""


class NoRecords(TooLong):
    """A block's text from offset on holds no record for _NO_RECORD_BYTES."""

    def __init__(self, offset, key):
        super().__init__(offset)
        self.key = key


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


class StreamReader:
    """Takes the text as it is inflated and finds the large blocks, one pass
    from quote to quote: outside the blocks the text is small, and a block
    holds numbers, brackets and commas only, so it ends at the last "]"
    before the next quote or brace. The blocks go to the pool in pieces as
    they come; the rest, with each block replaced by a placeholder string,
    is the skeleton for the json module. Only the text not yet placed is
    held: part of a piece, or an unfinished string. shapes gives the keys of
    the blocks, each with its records' shape (blocknumbers.VERTICES, ...)."""

    OUTSIDE, AFTER_KEY, BEFORE_BRACKET, BLOCK = range(4)

    def __init__(self, shapes):
        self.shapes = shapes
        self.key_names = {key.encode("latin-1"): key for key in shapes}
        self.placeholder = "\x00block %s " % uuid.uuid4().hex
        self.blocks = []
        self.window = b""
        self.window_start = 0  # the document offset of window[0]
        self.position = 0  # in the window: what comes before is placed
        self.state = StreamReader.OUTSIDE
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
        if self.state == StreamReader.BLOCK:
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
        """Raises LongNumber where a number outside the blocks (which may
        run on from the text before) is longer than NUMBER_LIMIT."""
        gap = self.window[start:end]
        rest = gap.lstrip(_NUMBER_CHARACTERS)
        run = self.number_run + len(gap) - len(rest)
        if run > NUMBER_LIMIT:
            raise LongNumber(self.window_start + start - self.number_run)
        if not rest:
            self.number_run = run
            return
        found = LONG_NUMBER.search(gap)
        if found is not None:
            raise LongNumber(self.window_start + start + found.start())
        self.number_run = len(gap) - len(gap.rstrip(_NUMBER_CHARACTERS))

    # The scan.

    def advance(self, final):
        while True:
            if self.state == StreamReader.BLOCK:
                if not self.advance_block():
                    return
            elif self.state == StreamReader.OUTSIDE:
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
                raise TooLong(self.window_start + quote)
            return False
        self.position = close + 1
        self.number_run = 0
        self.key = self.key_names.get(window[quote + 1:close])
        if self.key is not None:
            self.state = StreamReader.AFTER_KEY
        return True

    def advance_after_key(self, final):
        """After a block's key: blanks, a colon, blanks and a "[" start the
        block; anything else leaves the key an ordinary string."""
        window = self.window
        rest = _BLANKS.match(window, self.position).end()
        self.skeleton_gap(rest)
        if rest == len(window):
            if final:
                self.state = StreamReader.OUTSIDE
            return final
        character = window[rest]
        if self.state == StreamReader.AFTER_KEY and character == 0x3A:
            self.position = rest + 1
            self.state = StreamReader.BEFORE_BRACKET
            return True
        if self.state == StreamReader.BEFORE_BRACKET and character == 0x5B:
            self.start_block()
            return True
        self.state = StreamReader.OUTSIDE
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
        self.state = StreamReader.BLOCK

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
        # A record opens with its template's brackets: "[" or "[[" (a face).
        template = self.shapes[self.block.key][0]
        record_start = template[:len(template) - len(template.lstrip("["))].encode("ascii")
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
        found = LONG_NUMBER.search(text)
        if found is not None:
            raise LongNumber(self.block_text.original(found.start()))
        raise NoRecords(self.block_text.original(0), self.block.key)

    def submit(self, piece, last):
        while len(self.in_flight) >= blocknumbers.PIECES_IN_FLIGHT:
            self.in_flight.popleft().result()
        shape = self.shapes[self.block.key]
        future = blocknumbers.pool().submit(blocknumbers.read_piece, piece, self.block_first, last,
                                            shape, shape is not blocknumbers.FACES)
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
        self.state = StreamReader.OUTSIDE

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
