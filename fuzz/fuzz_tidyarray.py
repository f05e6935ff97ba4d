"""Fuzzes tidyarray.sort with item lists and selectors decoded from bytes.

Oracle: NumPy's own conversion, np.array(items, dtype=np.int32) under the
same warning filter, says what the call must do: raise what the conversion
raises (by type), refuse an array of more than one dimension, then pick
the first SortType member that the selector equals, as `==` and the truth
test have it, and return sorted() of the array's values. A selector equal
to none raises ValueError("未知排序类型"). The input list still holds the
same objects afterwards.
"""

import sys
import warnings

import numpy

import byte_source
import list_inputs
import oracle
import tidyarray
from byte_source import ByteSource
from oracle import Raises, check_call
from tidyarray import SortType

UNKNOWN_SORT_TYPE = "未知排序类型"
MAX_COUNTING_SPAN = 2**20  # wider spans are skipped, as in fuzz_tidylist
MEMBERS = (SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT)


class Selector:
    """A selector whose __eq__ the bytes choose. A fresh one is made for the
    oracle and for the call, so a selector that counts its comparisons
    behaves the same in both."""

    def __init__(self, behaviour, value):
        self.behaviour = behaviour
        self.value = value
        self.compared = 0

    def __eq__(self, other):
        self.compared += 1
        behaviour = self.behaviour
        if behaviour == "equal to":
            return other == self.value
        if behaviour == "nth":
            return self.compared == self.value
        if behaviour == "raises":
            raise LookupError("selector")
        if behaviour == "bool raises":
            return BadBool()
        if behaviour == "array":
            return numpy.array([True, False])
        if behaviour == "not implemented":
            return NotImplemented
        return self.value  # returned as it is: True, None, 0, "", "x", ...

    __hash__ = object.__hash__

    def __repr__(self):
        return f"Selector({self.behaviour!r}, {self.value!r})"


class BadBool:
    def __bool__(self):
        raise ZeroDivisionError("truth")


SELECTOR_BEHAVIOURS = (
    ("equal to", 0), ("equal to", 2), ("equal to", 3), ("equal to", 7),
    ("nth", 1), ("nth", 3), ("nth", 4), ("constant", True), ("constant", False),
    ("constant", None), ("constant", 1), ("constant", 0), ("constant", ""),
    ("constant", "x"), ("raises", None), ("bool raises", None), ("array", None),
    ("not implemented", None),
)

PLAIN_SELECTORS = MEMBERS * 3 + (
    0, 1, 2, 3, -1, 4, 2**40, 0.0, 2.0, 2.5, float("nan"), True, False,
    numpy.int64(1), numpy.float64(3.0), numpy.int32(2), "0", None, list_inputs.IntSubclass(3),
)


def selector_maker(source: ByteSource):
    """A function making the selector anew each time it is called."""
    if source.below(4) == 0:
        behaviour, value = source.pick(SELECTOR_BEHAVIOURS)
        return lambda: Selector(behaviour, value)
    plain = source.pick(PLAIN_SELECTORS)
    return lambda: plain


def selected_member(selector):
    """The member sort must pick, None, or the exception due."""
    for member in MEMBERS:
        try:
            equal = selector == member
            hit = equal is True or (equal is not False and equal is not None and bool(equal))
        except Exception as error:
            return Raises(type(error))
        if hit:
            return member
    return None


def expected_outcome(arg, selector):
    if type(arg) is not list:
        return Raises(TypeError), None
    try:
        array = numpy.array(list(arg), dtype=numpy.int32)
    except Exception as error:
        return Raises(type(error)), None
    if array.ndim != 1:
        return Raises(ValueError), None
    member = selected_member(selector)
    if member is None:
        return Raises(ValueError, UNKNOWN_SORT_TYPE), None
    if isinstance(member, Raises):
        return member, None
    return sorted(array.tolist()), member


CALL_FORMS = (
    lambda arg, selector: tidyarray.sort(arg, selector),
    lambda arg, selector: tidyarray.sort(arr=arg, sort_type=selector),
    lambda arg, selector: tidyarray.sort(arg, sort_type=selector),
)


def test_one_input(data: bytes):
    source = ByteSource(data)
    make_selector = selector_maker(source)
    call = source.pick(CALL_FORMS)
    warning_action = source.pick(("ignore", "error"))
    values = list_inputs.items(source, mixed=True)
    arg = list_inputs.container(source, values)

    with warnings.catch_warnings():
        warnings.simplefilter(warning_action)
        expected, member = expected_outcome(arg, make_selector())
        if member is SortType.COUNTING_SORT and expected \
                and expected[-1] - expected[0] >= MAX_COUNTING_SPAN:
            return
        check_call(lambda: call(arg, make_selector()), arg,
                   lambda items: expected_outcome(items, make_selector())[0])


if __name__ == "__main__":
    import runner

    runner.fuzz(test_one_input, [sys.modules[__name__], byte_source, list_inputs, oracle])
