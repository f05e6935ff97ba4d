"""tidylist.sort: argument parsing, the documented errors and their order."""

import ctypes
import gc
import sys

import pytest

import tidylist
from support.messages import (
    ITEM_NOT_AN_INT,
    ITEM_OUT_OF_RANGE,
    LIST_TOO_LONG,
    NOT_A_LIST,
    UNKNOWN_SORT_TYPE,
)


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


# The arguments are checked as PyArg_ParseTuple(args, "Oi", ...) checks
# them: each outcome, the interpreter's message included, is compared with
# that function's own, called through ctypes.
_parse_tuple = ctypes.pythonapi.PyArg_ParseTuple
_parse_tuple.argtypes = [ctypes.py_object, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
_parse_tuple.restype = ctypes.c_int


def parse_tuple_outcome(args):
    """What PyArg_ParseTuple(args, "Oi") makes of args: the code, or the
    type and message of its error."""
    obj, code = ctypes.c_void_p(), ctypes.c_int()
    try:
        _parse_tuple(tuple(args), b"Oi", ctypes.byref(obj), ctypes.byref(code))
    except Exception as error:  # compared whole, whatever it is
        return type(error), str(error)
    return code.value


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FailingIndex:
    def __index__(self):
        raise ZeroDivisionError("__index__")


@pytest.mark.parametrize("args", [
    (), ([2, 1],), ([2, 1], 0, 0), ([2, 1], 1, "x", None),
    ([2, 1], 1.0), ([2, 1], 1.5), ([2, 1], "1"), ([2, 1], None), ([2, 1], 1j),
    ([2, 1], 2**31 - 1), ([2, 1], 2**31), ([2, 1], -(2**31)), ([2, 1], -(2**31) - 1),
    ([2, 1], 2**63), ([2, 1], 2**64), ([2, 1], -(2**100)),
    ([2, 1], True), ([2, 1], Index(3)), ([2, 1], Index(2**40)), ([2, 1], FailingIndex()),
    ("not a list", 2**31), ("not a list", 1.5),
], ids=repr)
def test_arguments_are_checked_as_parse_tuple_checks_them(args):
    expected = parse_tuple_outcome(args)
    try:
        tidylist.sort(*args)
        outcome = None
    except Exception as error:
        outcome = type(error), str(error)
    if isinstance(expected, tuple):
        assert outcome == expected
    else:
        # Parsed: what follows is the module's own, on the list (or its code).
        assert outcome is None or outcome[1] in (NOT_A_LIST, UNKNOWN_SORT_TYPE)


def test_keywords_are_refused():
    for call in (lambda: tidylist.sort([2, 1], k=0), lambda: tidylist.sort(items=[2, 1], code=0)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "sort() takes no keyword arguments"  # as before, for METH_VARARGS


@pytest.mark.skipif(sys.implementation.name != "cpython",
                    reason="relies on the list object's layout")
def test_list_of_2_31_items_is_refused_before_reading_or_allocating():
    # Pretend the list has 2^31 items by rewriting its size field: the items
    # are never read, so only the length check can answer. The collector
    # would walk the 2^31 items of a list it tracks, so it stays off while
    # the size is false.
    items = [1, 2, 3]
    size = ctypes.c_ssize_t.from_address(id(items) + ctypes.sizeof(ctypes.c_ssize_t) * 2)
    assert size.value == 3
    collecting = gc.isenabled()
    gc.disable()
    size.value = 2**31
    try:
        with pytest.raises(OverflowError) as info:
            tidylist.sort(items, 0)
    finally:
        size.value = 3
        if collecting:
            gc.enable()
    assert str(info.value) == LIST_TOO_LONG
    assert items == [1, 2, 3]
