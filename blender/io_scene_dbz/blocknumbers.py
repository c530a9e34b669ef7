# The numbers of the document's large blocks (vertices, UVs, faces): a block's
# text, or a piece of it, read as an array of fixed-size records with numpy.
# A block is accepted only if its brackets and commas form exactly the list of
# records its shape calls for, and every slot holds one number. This knows the
# shapes of records and nothing of the entries that hold them, nor of Blender.

import json
import os
import re
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import documentformat as fmt

def _list_of(numbers):
    """A list of numbers with the numbers taken out: "[,,]" for three."""
    return "[" + "," * (numbers - 1) + "]"


# A face record, its lists flattened: the vertex indices, the UV indices, two
# lists of zeros (the lists before the group member), the group, then zeros.
_FACE_LISTS = fmt.FACE_GROUP_MEMBER
FACE_VERTICES = slice(0, fmt.FACE_CORNERS)
FACE_UVS = slice(fmt.FACE_CORNERS, 2 * fmt.FACE_CORNERS)
_FACE_ZERO_LISTS = slice(2 * fmt.FACE_CORNERS, _FACE_LISTS * fmt.FACE_CORNERS)
FACE_GROUP = _FACE_LISTS * fmt.FACE_CORNERS
FACE_NUMBERS = FACE_GROUP + fmt.FACE_MEMBERS - fmt.FACE_GROUP_MEMBER
_FACE_TAIL = slice(FACE_GROUP + 1, FACE_NUMBERS)

# The shapes of the blocks' records: the record with its numbers taken out,
# the numbers per record, and the record as messages show it.
VERTICES = (_list_of(fmt.VERTEX_NUMBERS), fmt.VERTEX_NUMBERS, "[x, y, z]")
UVS = (_list_of(fmt.UV_NUMBERS), fmt.UV_NUMBERS, "[u, v]")
FACES = ("[" + ",".join([_list_of(fmt.FACE_CORNERS)] * _FACE_LISTS
                         + [""] * (fmt.FACE_MEMBERS - _FACE_LISTS)) + "]", FACE_NUMBERS,
         "[[4 vertex indices],[4 UV indices],[0,0,0,0],[0,0,0,0],group,0,0]")

_WHITESPACE = b" \t\n\r"
_INTEGER_CHARACTERS = b"0123456789-"
# NaN and Infinity are numbers in the document.
_REAL_CHARACTERS = b"0123456789-+.eENaIfinty"
_BRACKETS_AS_BLANKS = bytes.maketrans(b"[]", b"  ")

# Blocks are read in pieces by a pool of threads while the text is still
# being inflated: numpy's integer parser and array operations, and zlib, run
# without Python's global lock.
_PARSE_THREADS = min(8, os.cpu_count() or 1)
# Pieces handed to the pool and not yet read: the scanner waits for the
# pool beyond this, so the text in memory stays a few pieces.
PIECES_IN_FLIGHT = 2 * _PARSE_THREADS

# The longest number a document may hold, in characters (sign, digits, point
# and exponent): the exporter writes at most a few dozen. A longer one is
# refused as it comes, so that a document of gigabytes of digits costs no
# more than its first few megabytes.
NUMBER_LIMIT = 1000
LONG_NUMBER = re.compile(b"[-+.0-9eE]{%d,}" % (NUMBER_LIMIT + 1))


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


INTEGER = re.compile(b"[-+]?[0-9]+")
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


INT32 = np.iinfo(np.int32)


class Faces:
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

        indices = records[:, FACE_VERTICES.start:FACE_UVS.stop]
        return Faces(np.clip(indices, INT32.min, INT32.max).astype(np.int32),
                      np.clip(records[:, FACE_GROUP], INT32.min, INT32.max).astype(np.int32),
                      first(records[:, _FACE_ZERO_LISTS] != 0),
                      first(records[:, _FACE_TAIL] != 0))

    @staticmethod
    def of_parsed(numbers):
        """Faces from their vertex indices, UV indices and groups (the
        members that must be 0 are)."""
        indices = numbers[:, :FACE_UVS.stop]
        return Faces(np.clip(indices, INT32.min, INT32.max).astype(np.int32),
                      np.clip(numbers[:, FACE_UVS.stop], INT32.min, INT32.max).astype(np.int32),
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
            return Faces(pieces[0].indices, pieces[0].groups, first_lists, first_tail)
        return Faces(concatenate([piece.indices for piece in pieces]),
                      concatenate([piece.groups for piece in pieces]), first_lists,
                      first_tail)


# The characters of a real number, NaN and Infinity included.
_IS_REAL_CHARACTER = np.zeros(256, bool)
_IS_REAL_CHARACTER[np.frombuffer(_REAL_CHARACTERS, np.uint8)] = True
# Plain decimal numbers, read through the integer parser.
_PLAIN_REAL_CHARACTERS = b"0123456789-."
_POWERS_OF_TEN = 10.0 ** np.arange(23)
_POOL = None


def pool():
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


def concatenate(arrays):
    """np.concatenate, with the copies made in parallel on the pool (numpy
    copies without Python's lock)."""
    if len(arrays) == 1:
        return arrays[0]
    result = np.empty((sum(len(a) for a in arrays),) + arrays[0].shape[1:], arrays[0].dtype)
    offsets = np.cumsum([0] + [len(a) for a in arrays])

    def copy(index):
        result[offsets[index]:offsets[index + 1]] = arrays[index]

    for done in [pool().submit(copy, index) for index in range(len(arrays))]:
        done.result()
    return result


def read_piece(piece, first, last, shape, real):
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
    zeros_left_out = shape is FACES and _leave_out_zeros(compact, marks, keep, first, count)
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
        return Faces.of_parsed(values.reshape(count, numbers - len(_FACE_ZEROS)))
    if not real:
        return Faces.of_records(values.reshape(count, numbers))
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
    step = len(FACES[0]) + 1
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


def read_small(text, shape, real):
    """A small block read whole, as a piece is; through the json module,
    which costs less than the array operations on a few records. Anything
    that is not plainly numbers in records of the right shape goes the way
    of a piece."""
    values = None
    if LONG_NUMBER.search(text):
        return None  # the exact check refuses it
    # true, false and null hold a "u" or an "l"; no number does. A quote or
    # a brace can't be in a block.
    if b"u" not in text and b"l" not in text:
        try:
            values = json.loads(text)
        except ValueError:
            values = None
    if type(values) is not list:
        return read_piece(text, True, True, shape, real)
    _, numbers, _ = shape
    try:
        if real:
            array = np.array(values, np.float64) if values else np.zeros((0, numbers))
            if array.ndim != 2 or array.shape[1] != numbers or not all(
                    type(record) is list for record in values):
                return read_piece(text, True, True, shape, real)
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
                return read_piece(text, True, True, shape, real)
            records.append(sum(record[:_FACE_LISTS], []) + record[_FACE_LISTS:])
        # Integers only: a real number would be cut to one.
        array = np.array(records) if records else np.zeros((0, numbers), np.int64)
    except (TypeError, ValueError, OverflowError):
        return read_piece(text, True, True, shape, real)
    if array.dtype != np.int64 or array.ndim != 2 or array.shape[1] != numbers:
        return read_piece(text, True, True, shape, real)
    return Faces.of_records(array)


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


def read_exactly(text, where, shape, real, fail):
    """A block's text read exactly, an (n, numbers) array; where anything is
    wrong, fail(place, what) is called with the first fault and where it is,
    the block itself being at where."""
    template, numbers, shown = shape
    count = _check_structure(text, template, shown, where, real, fail)
    long_number = LONG_NUMBER.search(text)
    if long_number is not None:
        # The block's "[", then each record's own brackets.
        record = (text[:long_number.start()].count(b"[") - 2) // template.count("[")
        fail("%s[%d]" % (where, max(0, record)), "a number of more than %d characters"
             % NUMBER_LIMIT)
    if count == 0:
        return np.zeros((0, numbers), np.float64 if real else np.int64)
    values = _parse_numbers(text.translate(_BRACKETS_AS_BLANKS), np.float64 if real else np.int64)
    if values is None or len(values) != count * numbers:
        fail(where, "expected %d records of %d numbers each, but not every slot holds "
             "one %s" % (count, numbers, "number" if real else "integer"))
    return values.reshape(count, numbers)


def _check_structure(text, template, shown, where, real, fail):
    """The number of records; the text must be exactly a list of them."""
    characters = _REAL_CHARACTERS if real else _INTEGER_CHARACTERS
    compact = text.translate(None, _WHITESPACE)
    structure = compact.translate(None, characters)
    record = template.encode("ascii")
    step = len(record) + 1
    if structure == b"[]":
        if compact != b"[]":
            fail(where, "expected a list of records, found numbers outside them")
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
        fail("%s[%d]" % (where, record_index), what)
    # An empty slot: numpy would read it as a number.
    for empty in (b"[,", b",,", b",]"):
        at = compact.find(empty)
        if at >= 0:
            prefix = compact[:at + 1].translate(None, characters)
            fail("%s[%d]" % (where, max(0, (len(prefix) - 1) // step)),
                 "an empty slot where a number belongs")
    return count
