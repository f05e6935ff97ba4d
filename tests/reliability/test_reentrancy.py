"""Python code that runs during a call can neither change what it reads nor crash it.

Items and lists that would rewrite the input from their overridden methods,
garbage-collector callbacks that fire on the call's own allocations, and
selectors that rewrite the input or the module while they are compared: the
result is always the sorted values the list held when the call began.
"""

import gc

import pytest

from support.call_paths import fresh_ints, has_module
from support.sorters import SORTERS


class Rewriting(int):
    """An int whose methods, if anyone called them, would empty the list it sits in."""

    home = None

    def _rewrite(self, *args):
        if Rewriting.home is not None:
            Rewriting.home.clear()
            Rewriting.home.extend([-1] * 50)
        return 0

    __index__ = __int__ = __float__ = __hash__ = __bool__ = __abs__ = _rewrite
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _rewrite


class RewritingList(list):
    def __len__(self):
        self.append(7)
        return 1

    def __getitem__(self, index):
        self.clear()
        return 0

    def __iter__(self):
        self.clear()
        return iter([0])


def values_read(sorter, items):
    """What the module reads from the items when nobody rewrites anything:
    tidylist the stored values, tidyarray what NumPy's int32 conversion
    makes of them (for an int subclass, the result of its __int__)."""
    if sorter.module == "tidylist":
        return [int.__int__(x) for x in items]
    import numpy

    return numpy.array(items, dtype=numpy.int32).tolist()


# Every item such an int, or only the last after exact ints: the read of
# the exact ones then stops at it, with their references taken, and none
# may still be kept on the list's storage when the method frees it.
REWRITING_ITEMS = {
    "every item": lambda values: [Rewriting(v) for v in values],
    "the last, after exact ints": lambda values: [*values[:-1], Rewriting(values[-1])],
}


@pytest.mark.parametrize("make", REWRITING_ITEMS.values(), ids=REWRITING_ITEMS.keys())
@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_int_subclass_methods_cannot_rewrite_what_is_read(sorter, make):
    # NumPy itself frees the items under its own feet when such a method
    # empties the list it is converting; tidyarray must not let that happen.
    items = make(fresh_ints(200))
    expected = sorted(values_read(sorter, items))
    Rewriting.home = items
    try:
        result = sorter(items)
    finally:
        Rewriting.home = None
    assert result == expected
    assert all(type(x) is int for x in result)


@pytest.mark.parametrize("sorter", [s for s in SORTERS if s.module == "tidylist"],
                         ids=lambda s: s.name)
def test_list_subclass_methods_are_not_used(sorter):
    values = fresh_ints(200)
    items = RewritingList(values)
    assert sorter(items) == sorted(values)
    assert list.__len__(items) == 200


@pytest.fixture
def collect_on_every_allocation():
    threshold = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.clear()


@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_gc_callback_rewriting_the_input_during_the_call(sorter, collect_on_every_allocation):
    values = fresh_ints(300)
    items = list(values)
    calls = []

    def rewrite(phase, info):
        calls.append(phase)
        if phase == "start" and len(calls) % 7 == 0 and items:
            # A value the list did not hold, near enough to the others that
            # the counting sort's span stays small.
            items[len(items) // 2] = -(2**20)
            # a nested call from inside the collector
            assert sorter([3, 1, 2]) == [1, 2, 3]

    gc.callbacks.append(rewrite)
    for _ in range(5):
        snapshot = list(items)
        result = sorter(items)
        assert result in (sorted(snapshot), sorted(items))
    gc.callbacks.clear()
    assert calls, "the collector never ran during the calls"


needs_tidyarray = pytest.mark.skipif(not has_module("tidyarray"), reason="tidyarray not built")


class MeddlingSelector:
    """Equal to one SortType value; meddles with the world each time it is compared."""

    def __init__(self, value, meddle):
        self.value, self.meddle, self.compared = value, meddle, 0

    def __eq__(self, other):
        self.compared += 1
        self.meddle(self)
        return other == self.value

    __hash__ = object.__hash__


@needs_tidyarray
@pytest.mark.parametrize("value", range(4))
def test_selector_rewriting_the_input_does_not_change_the_result(value):
    import tidyarray

    values = fresh_ints(300)
    items = list(values)

    def meddle(selector):
        items.clear()
        items.extend([5] * 1000)
        assert tidyarray.sort([2, 1, 3], value) == [1, 2, 3]  # nested call

    assert tidyarray.sort(items, MeddlingSelector(value, meddle)) == sorted(values)


@needs_tidyarray
def test_selector_removing_sort_type_midway():
    import tidyarray

    saved = tidyarray.SortType

    def meddle(selector):
        del tidyarray.SortType

    try:
        with pytest.raises(NameError, match="SortType"):
            tidyarray.sort([2, 1], MeddlingSelector(1, meddle))
    finally:
        tidyarray.SortType = saved
    assert tidyarray.sort([2, 1], 1) == [1, 2]


@needs_tidyarray
@pytest.mark.parametrize("value", [2, 3])
def test_selector_rebinding_np_before_the_kernel_runs(value):
    import tidyarray

    saved = tidyarray.np

    def meddle(selector):
        tidyarray.np = None

    try:
        with pytest.raises(AttributeError):
            tidyarray.sort([2, 1, 9], MeddlingSelector(value, meddle))
    finally:
        tidyarray.np = saved
    assert tidyarray.sort([2, 1, 9], value) == [1, 2, 9]
