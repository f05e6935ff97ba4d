"""tidylist's read of the items, at the edges of CPython's int layout, and
the ints of the result lists of both modules.

tidylist's quick and radix sorts of mostly distinct values (more possible
values from min to max than items, and in a long list few repeats), and its
radix and counting sorts of input that is in order, in two runs or ascending
but for a few items (the run route), put the input's own exact ints into the
result; every other sort, and every int subclass item, gives new ints.

Exact ints of up to two 30-bit digits are read straight from their digits,
everything else through the C API; the values either side of each digit
boundary, of the int32 range and of a machine long must come out the same
both ways, as exact ints or as int subclasses whose methods never run."""

import pytest

import tidylist
from support.codes import CODES
from support.int32 import INT32_MAX, INT32_MIN
from support.messages import ITEM_OUT_OF_RANGE
from support.sorters import SORTERS


class ExplodingList(list):
    """A list whose every overridable reading method fails."""

    def _fail(self, *args, **kwargs):
        raise AssertionError("a list method was called")

    __len__ = __getitem__ = __iter__ = __reversed__ = _fail
    __contains__ = index = count = copy = _fail


class ExplodingInt(int):
    """An int whose every conversion and comparison method fails."""

    def _fail(self, *args, **kwargs):
        raise AssertionError("an int method was called")

    __index__ = __int__ = __float__ = __lt__ = __le__ = __gt__ = __ge__ = _fail
    __eq__ = __ne__ = __hash__ = __bool__ = __abs__ = __neg__ = _fail


def fresh(value):
    """A new int object of `value`: neither a cached small int nor a constant
    shared by this file's code."""
    return int(str(value))


# Values either side of each boundary, one cluster per boundary, so that
# the counting sort's span stays small: zero and the small ints, 2^30 (one
# digit below it, two from it on) with either sign, and the int32 bounds.
CLUSTERS = {
    "zero": [0, 1, -1, 255, 256, 257, -255, -256, -257],
    "2**30": [2**30 - 1, 2**30, 2**30 + 1, 2**30 - 2],
    "-2**30": [-(2**30) + 1, -(2**30), -(2**30) - 1],
    "int32 max": [INT32_MAX - 1, INT32_MAX, INT32_MAX - 256],
    "int32 min": [INT32_MIN + 1, INT32_MIN, INT32_MIN + 256],
}
BEYOND = [INT32_MAX + 1, INT32_MIN - 1, 2**32, -(2**32), 2**60 - 1, 2**60, 2**62, -(2**62),
          2**63 - 1, 2**63, -(2**63) - 1, 2**64, -(2**64), 10**30]


@pytest.fixture(params=CODES.values(), ids=CODES.keys())
def code(request):
    return request.param


@pytest.mark.parametrize("values", CLUSTERS.values(), ids=CLUSTERS.keys())
def test_values_at_the_digit_boundaries_read_back_unchanged(values, code):
    # Interleaved, so that neighbours in the list differ in digit count or sign.
    values = values[::2] + values[1::2][::-1]
    exact = tidylist.sort([fresh(v) for v in values], code)
    subclassed = tidylist.sort(ExplodingList(ExplodingInt(v) for v in values), code)
    assert exact == subclassed == sorted(values)
    assert all(type(x) is int for x in exact + subclassed)


@pytest.mark.parametrize("value", BEYOND)
def test_ints_beyond_int32_are_refused_however_they_come(value, code):
    for items in ([fresh(value)], [1, 2**30, fresh(value)], [ExplodingInt(value)],
                  [0, ExplodingInt(value), fresh(7)]):
        with pytest.raises(OverflowError) as info:
            tidylist.sort(items, code)
        assert str(info.value) == ITEM_OUT_OF_RANGE, items


def test_subclasses_are_read_without_calling_their_methods(code):
    items = ExplodingList([ExplodingInt(5), 3, ExplodingInt(-(2**20)), ExplodingInt(2**20), 0,
                           True, False, True])
    result = tidylist.sort(items, code)
    assert type(result) is list
    assert all(type(x) is int for x in result)
    assert result == [-(2**20), 0, 0, 1, 1, 3, 5, 2**20]


@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_equal_neighbours_of_a_result_are_one_int_object(sorter):
    # Fewer distinct values than items, too far out of order for the run
    # route: every algorithm builds new ints.
    values = [2**30, 2**30 - 1, 2 + 2**30, 2**30, 2**30 - 1, 2**30 + 1, 2**30, 2 + 2**30] * 10
    result = sorter([fresh(v) for v in values])
    assert result == sorted(values) and all(type(x) is int for x in result)
    for a, b in zip(result, result[1:]):
        assert (a is b) == (a == b), (a, b)


def digitless_zeros():
    """Zeros that are not the cached 0: CPython 3.10 and 3.11 give some
    of them no digit at all, so a read of their first digit reads past
    the object (which the sanitized run reports)."""
    return [int.from_bytes(b"\0\0", "little"), (2**100) % (2**50), int.from_bytes(b"\0", "big")]


@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_zeros_outside_the_small_int_cache(sorter):
    items = [5] + digitless_zeros() + [-3]
    assert sorter(items) == [-3, 0, 0, 0, 5]


class Subclassed(int):
    pass


# Lists of distinct values, of exact ints only (the result holds each of them
# once) or with int subclass items (bool included) among them, which must come
# out as new exact ints: such a list gets new ints throughout.
MIXED_ITEMS = {
    "exact ints only": (lambda: [fresh(v) for v in (9, -(2**31), 2**31 - 1, 70000, -5, 2**30)],
                        True),
    "two exact ints, the shortest list with an order": (lambda: [fresh(70000), fresh(-70000)],
                                                         True),
    "subclasses and bools among them": (lambda: [fresh(2**30), Subclassed(-7), True,
                                                 fresh(-(2**30)), False, Subclassed(2**31 - 1),
                                                 fresh(12345)], False),
    "subclasses only": (lambda: [Subclassed(v) for v in (3, 2**20, -(2**20), 7)], False),
}


@pytest.mark.parametrize("code", [CODES["quick"], CODES["radix"]], ids=["quick", "radix"])
@pytest.mark.parametrize("make, holds_input", MIXED_ITEMS.values(), ids=MIXED_ITEMS.keys())
def test_results_of_distinct_values_hold_the_input_ints(make, holds_input, code):
    items = make()
    before = list(items)
    result = tidylist.sort(items, code)
    assert result == sorted(int(x) for x in before)
    assert all(type(x) is int for x in result)
    assert items == before and all(a is b for a, b in zip(items, before))
    # Cached small ints are the same objects whoever makes them.
    from_input = [any(x is b for b in before) for x in result if not -5 <= x <= 256]
    assert from_input == [holds_input] * len(from_input)


# The radix sorts take ordered input of mostly distinct exact ints as it is,
# or reversed, without a pass: the result is the list's own ints in their
# order or in reverse, equal ones included.
ORDERED = {
    "ascending, with a tie": ([-70000, 70001, 70001, 90000], False),
    "descending, with a tie": ([90000, 70001, 70001, -70000], True),
}


@pytest.mark.parametrize("sorter", [s for s in SORTERS if s.algorithm == "radix"],
                         ids=lambda s: s.name)
@pytest.mark.parametrize("values, reverse", ORDERED.values(), ids=ORDERED.keys())
def test_radix_sorts_take_ordered_distinct_items_as_they_are_or_reversed(values, reverse, sorter):
    items = [fresh(v) for v in values]
    result = sorter(items)
    taken = items[::-1] if reverse else items
    assert len(result) == len(items) and all(a is b for a, b in zip(result, taken))


# From 16384 items on, repeats are looked for among 4096 evenly spaced
# items (README): every fourth one here, all distinct, while the three
# items between each two of them hold one value. The list stays on the item
# route, its own ints in the result.
@pytest.mark.parametrize("code", [CODES["quick"], CODES["radix"]], ids=["quick", "radix"])
def test_only_the_evenly_spaced_sample_of_a_long_list_counts_its_repeats(code):
    items = [fresh(70000 + i if i % 4 == 0 else 12345678) for i in range(16384)]
    result = tidylist.sort(items, code)
    assert result == sorted(items)
    inputs = set(map(id, items))
    assert all(id(x) in inputs for x in result)


# Lists whose values repeat, out of order: a narrow span, and, long enough
# for the sort to sample its repeats, four values far apart.
REPEATING = {
    "narrow span": [70000, 70001, 70000, 70002, 70001] * 20,
    "wide span, long and repeating": [-(2**31), 2**31 - 1, 5 * 10**8, 77777] * 5000,
}


@pytest.mark.parametrize("values", REPEATING.values(), ids=REPEATING.keys())
def test_results_of_repeating_values_are_new_shared_ints(values, code):
    items = [fresh(v) for v in values]
    result = tidylist.sort(items, code)
    assert result == sorted(values)
    inputs = set(map(id, items))
    assert not any(id(x) in inputs for x in result)
    for a, b in zip(result, result[1:]):
        assert (a is b) == (a == b)
