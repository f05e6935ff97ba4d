"""tidylist.sort: argument parsing, the documented errors and their order."""

import ctypes
import sys

import pytest

import tidylist
from support.messages import (ITEM_NOT_AN_INT, ITEM_OUT_OF_RANGE, LIST_TOO_LONG, NOT_A_LIST,
                                    UNKNOWN_SORT_TYPE)


@pytest.mark.parametrize(
    "args, exc, message",
    [
        # the interpreter's own argument errors come first, before the list is looked at
        (([1, 2],), TypeError, None),
        (([1, 2], 0, 0), TypeError, None),
        (("abc", 2**31), OverflowError, None),
        (("abc", -(2**31) - 1), OverflowError, None),
        (("abc", 1.0), TypeError, None),
        (("abc", "1"), TypeError, None),
        # the module's own errors
        (((1, 2), 0), TypeError, NOT_A_LIST),
        ((None, 0), TypeError, NOT_A_LIST),
        (("abc", 0), TypeError, NOT_A_LIST),
        (([1.0], 0), TypeError, ITEM_NOT_AN_INT),
        (([1, "x"], 0), TypeError, ITEM_NOT_AN_INT),
        (([1, None, 2**40], 0), TypeError, ITEM_NOT_AN_INT),
        (([2**31], 0), OverflowError, ITEM_OUT_OF_RANGE),
        (([-(2**31) - 1], 0), OverflowError, ITEM_OUT_OF_RANGE),
        (([0, 2**64], 1), OverflowError, ITEM_OUT_OF_RANGE),
        (([0, -(2**100)], 3), OverflowError, ITEM_OUT_OF_RANGE),
        # items are read before the code is examined, in list order
        (([1, "x"], 99), TypeError, ITEM_NOT_AN_INT),
        (([2**40, "x"], 99), OverflowError, ITEM_OUT_OF_RANGE),
        (([], 4), ValueError, UNKNOWN_SORT_TYPE),
        (([], -1), ValueError, UNKNOWN_SORT_TYPE),
        (([3, 2, 1], 2**31 - 1), ValueError, UNKNOWN_SORT_TYPE),
    ],
)
def test_errors(args, exc, message):
    with pytest.raises(exc) as info:
        tidylist.sort(*args)
    if message is not None:
        assert str(info.value) == message
    assert type(info.value) is exc


def test_keywords_are_refused():
    with pytest.raises(TypeError):
        tidylist.sort([2, 1], k=0)
    with pytest.raises(TypeError):
        tidylist.sort(items=[2, 1], code=0)


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="relies on the list object's layout")
def test_list_of_2_31_items_is_refused_before_reading_or_allocating():
    # Pretend the list has 2^31 items by rewriting its size field: the items
    # are never read, so only the length check can answer.
    items = [1, 2, 3]
    size = ctypes.c_ssize_t.from_address(id(items) + ctypes.sizeof(ctypes.c_ssize_t) * 2)
    assert size.value == 3
    size.value = 2**31
    try:
        with pytest.raises(OverflowError) as info:
            tidylist.sort(items, 0)
    finally:
        size.value = 3
    assert str(info.value) == LIST_TOO_LONG
    assert items == [1, 2, 3]
