"""Lists to sort, decoded from a ByteSource, shared by the harnesses.

A list is short and read item by item from the bytes, or long (past the
1 KiB under which NumPy recycles the memory of freed arrays itself, out of
AddressSanitizer's sight) and filled by a generator seeded from the bytes.
"""

import numpy

from byte_source import INT32_MAX, INT32_MIN, ByteSource

MAX_SHORT_LENGTH = 40
LONG_LENGTHS = (257, 300, 513, 700)


class IntSubclass(int):
    """An int whose Python methods all lie: a sort must read its value."""

    def __index__(self):
        return 0

    def __int__(self):
        return 0

    def __eq__(self, other):
        return True

    def __lt__(self, other):
        return False

    __hash__ = int.__hash__


class ListSubclass(list):
    """A list whose Python methods all lie about its contents."""

    def __len__(self):
        return 0

    def __iter__(self):
        return iter([])

    def __getitem__(self, index):
        return 0


class Index:
    """Not an int, but one by __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


NON_INTS = (
    1.0, 2.5, -0.0, float("nan"), float("inf"), 1e10, "7", "x", None, b"1", 3 + 0j,
    Index(5), numpy.int32(3), numpy.int64(2**40), numpy.float64(-1.5), [1], (),
)


def int_value(source: ByteSource, wide: bool) -> int:
    """An int near 0, near an int32 bound, anywhere in int32 or, when wide,
    far outside it."""
    kind = source.below(4 if wide else 3)
    if kind == 0:
        return source.uint(1) - 128
    if kind == 1:
        return source.near_bound() if wide else max(INT32_MIN, min(INT32_MAX, source.near_bound()))
    if kind == 2:
        return source.int32()
    sign = -1 if source.flag() else 1
    return sign * 2 ** (31 + source.below(40)) + source.uint(1) - 128


def item(source: ByteSource, earlier: list, mixed: bool):
    """One list item; non-ints, bools and int subclasses only when mixed."""
    kind = source.below(8 if mixed else 2)
    if kind == 0 or (kind == 7 and not earlier):
        return int_value(source, wide=mixed)
    if kind == 1:
        return source.uint(1) % 16  # small values repeat: duplicates
    if kind == 2:
        return source.flag()
    if kind in (3, 4):
        return IntSubclass(int_value(source, wide=mixed))
    if kind in (5, 6):
        return source.pick(NON_INTS)
    return source.pick(earlier)  # the same object again


def long_values(source: ByteSource) -> list:
    """A long list of ints from a small generator, over a span the bytes set."""
    length = source.pick(LONG_LENGTHS)
    state = source.uint(4) | 1
    span = source.pick((4, 1000, 2**20))
    low = source.pick((0, -500, INT32_MIN, INT32_MAX - span + 1))
    values = []
    for _ in range(length):
        state = (state * 1103515245 + 12345) % 2**31
        values.append(low + state % span)
    return values


def items(source: ByteSource, mixed: bool) -> list:
    if source.below(8) == 7:
        return long_values(source)
    result = []
    for _ in range(source.below(MAX_SHORT_LENGTH + 1)):
        result.append(item(source, result, mixed))
    return result


def container(source: ByteSource, values: list):
    """The list itself most of the time, else a list subclass or a tuple."""
    return source.pick((values, values, values, values, values, ListSubclass(values),
                        tuple(values)))
