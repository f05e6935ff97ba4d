"""Properties that hold for every input, checked with hypothesis.

Every algorithm of both modules returns sorted() of any list of int32
values as a new list of plain ints and leaves its input alone; tidylist
refuses any list holding a non-int or an out-of-range int with the error of
the first such item, whatever the algorithm code.
"""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tidylist
from support.int32 import EXTREMES, INT32_MAX, INT32_MIN
from support.messages import ITEM_NOT_AN_INT, ITEM_OUT_OF_RANGE
from support.sorters import SORTERS

int32s = st.integers(INT32_MIN, INT32_MAX)

# The bubble sort is quadratic: its lists stay short.
MAX_SIZE = {"bubble": 120}
DEFAULT_MAX_SIZE = 600

# Counting over a span of 2^32 values takes seconds per call, so the counting
# sort gets its values from a window of at most 2^20 values placed anywhere in
# the int32 range (its edges included); the other algorithms take such
# windows and the whole range. The full span is covered by example tests.
WINDOW = 2**20


def value_lists(values, extremes, max_size):
    full = st.lists(values, max_size=max_size)
    duplicate_heavy = st.lists(values, min_size=1, max_size=4).flatmap(
        lambda pool: st.lists(st.sampled_from(pool), max_size=max_size)
    )
    extremes_heavy = st.lists(st.sampled_from(extremes) | values, max_size=max_size)
    return full | duplicate_heavy | extremes_heavy


def windowed(max_size):
    bases = st.sampled_from([INT32_MIN, INT32_MAX - WINDOW]) | st.integers(
        INT32_MIN, INT32_MAX - WINDOW
    )

    def lists_from(base):
        values = st.integers(base, base + WINDOW)
        return value_lists(values, [base, base + 1, base + WINDOW], max_size)

    return bases.flatmap(lists_from)


def inputs_for(sorter):
    max_size = MAX_SIZE.get(sorter.algorithm, DEFAULT_MAX_SIZE)
    if sorter.algorithm == "counting":
        return windowed(max_size)
    return value_lists(int32s, EXTREMES, max_size) | windowed(max_size)


@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_sorts_any_int32_list(sorter):
    @settings(max_examples=200)
    @given(inputs_for(sorter))
    def check(items):
        before = list(items)
        result = sorter(items)
        assert result == sorted(before)
        assert type(result) is list and result is not items
        assert all(type(x) is int for x in result)
        assert items == before

    check()


class IntSubclass(int):
    pass


valid_items = int32s | st.booleans() | int32s.map(IntSubclass)
non_ints = (
    st.floats(allow_nan=False)
    | st.text(max_size=3)
    | st.none()
    | st.binary(max_size=2)
    | st.builds(complex, int32s)
    | st.builds(object)
    | st.just(int)
    | st.lists(int32s, max_size=2)
)
out_of_range = (
    st.integers(max_value=INT32_MIN - 1)
    | st.integers(min_value=INT32_MAX + 1)
    | st.integers(min_value=INT32_MAX + 1).map(IntSubclass)
)


def expected_error(items):
    for item in items:
        if not isinstance(item, int):
            return TypeError, ITEM_NOT_AN_INT
        if not INT32_MIN <= item <= INT32_MAX:
            return OverflowError, ITEM_OUT_OF_RANGE
    raise AssertionError("no bad item")


@settings(max_examples=400)
@given(
    st.lists(valid_items, max_size=20),
    st.lists(valid_items | non_ints | out_of_range, min_size=1, max_size=20),
    st.sampled_from([0, 1, 2, 3]) | int32s,
)
def test_refuses_first_bad_item_whatever_the_code(prefix, rest, code):
    items = prefix + rest
    if all(isinstance(x, int) and INT32_MIN <= x <= INT32_MAX for x in items):
        items.append(1.5)
    before = list(items)
    exc_type, message = expected_error(items)
    with pytest.raises(Exception) as info:
        tidylist.sort(items, code)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    assert len(items) == len(before) and all(a is b for a, b in zip(items, before))
