"""The native routes of tidyarray.sort against its calls through Python.

While tidyarray.np is numpy itself and numpy.array, numpy.zeros, numpy.empty
and numpy.int32 are NumPy's own, sort makes its arrays and its result list
natively; any other np, or a patched numpy, gets the calls through Python.
Every case runs through both and must come out the same: values, types,
warnings, errors and their traceback entries, and the input left alone. Only
the identity of equal result items may differ."""

import traceback
import warnings

import numpy
import pytest

import tidyarray
from support.int32 import INT32_MAX, INT32_MIN
from support.stand_ins import NumpyShim, Recorder
from support.traceback_lines import LINES, SORT
from tidyarray import SortType, sort

MEMBERS = list(SortType)


class Plain(int):
    pass


class OwnInt(int):
    """An int subclass whose conversions give another value."""

    def __int__(self):
        return 7

    def __index__(self):
        return 7


CASES = {
    "in range": [5, -3, 0, 1000, -1000, 7, 5, 300, 300],
    # Values close together in each case, so that the counting sort's span
    # stays small; the wider ones are tidylist's and the kernels' tests.
    "upper bound": [INT32_MAX, INT32_MAX - 1, INT32_MAX, INT32_MAX - 300],
    "lower bound": [INT32_MIN + 1, INT32_MIN, INT32_MIN + 300, INT32_MIN],
    "30-bit digit boundary": [2**30, 2**30 - 1, 2**30 + 1, 2**30],
    "negative 30-bit digit boundary": [-(2**30), -(2**30) + 1, -(2**30) - 1],
    "empty": [],
    "one item": [42],
    "small ints only": [256, -5, 0, 256, 1],
    "bools": [True, False, True, 3],
    "int subclass": [Plain(3), 1, Plain(-2), Plain(3)],
    "int subclass with its own __int__": [OwnInt(100), 3],
    "just above int32": [INT32_MAX + 1, INT32_MIN + 5],  # 1.x wraps it to INT32_MIN
    "just below int32": [INT32_MIN - 1, INT32_MAX - 5],
    "2**62 and 2**64": [2**62, 2**64],
    "many digits": [2**100],
    "floats": [1.5, -2.7, 3.0],
    "nan": [float("nan")],
    "numeric strings": ["12", "3"],
    "other string": ["x", 1],
    "None": [1, None],
    "nested lists": [[1, 2], [3, 4]],
    "ragged nesting": [[1], 2],
    "numpy scalars": [numpy.int32(5), numpy.int64(-3), numpy.uint8(7)],
    "0-d array": [numpy.array(3)],
    "a float after many ints": list(range(1000)) + [1.5],
    "an int beyond int32 after many": [INT32_MIN + i for i in range(1000)] + [INT32_MAX + 1],
    "an int subclass after many": list(range(-500, 500)) + [Plain(9)],
}


def frames(tb):
    return [(f.filename, f.lineno, f.name) for f in traceback.extract_tb(tb)]


def observe(items, sort_type):
    """What a caller sees of sort(items, sort_type): ('result', values,
    item types) or ('error', type, message, traceback), then the warnings
    as (category, message, filename, line)."""
    before = list(items)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = sort(items, sort_type)
        except Exception as error:  # compared whole, whatever it is
            seen = ("error", type(error), str(error), frames(error.__traceback__))
        else:
            seen = ("result", result, [type(x) for x in result])
    assert len(items) == len(before) and all(a is b for a, b in zip(items, before)), \
        "the input list changed"
    return seen, [(w.category, str(w.message), w.filename, w.lineno) for w in caught]


def forwarding_numpy():
    """np whose array, zeros and empty are Python functions calling numpy's."""
    return NumpyShim(array=lambda items, dtype: numpy.array(items, dtype=dtype),
                     zeros=lambda n, dtype: numpy.zeros(n, dtype=dtype),
                     empty=lambda n, dtype: numpy.empty(n, dtype=dtype))


def without_python_frames(seen):
    """An observation with only tidyarray's own traceback entries, and the
    warnings without where they were raised: functions of a stand-in np
    add frames of their own."""
    outcome, caught = seen
    if outcome[0] == "error":
        outcome = outcome[:3] + ([(name, line) for file, line, name in outcome[3]
                                  if file == "<tidyarray>"],)
    return outcome, [w[:2] for w in caught]


@pytest.mark.parametrize("sort_type", MEMBERS, ids=lambda m: m.name)
@pytest.mark.parametrize("items", CASES.values(), ids=CASES.keys())
def test_genuine_numpy_and_python_calls_give_the_same(items, sort_type, monkeypatch):
    genuine = observe(items, sort_type)
    # numpy's own functions, reached through an object that is not numpy:
    # the calls through Python, with no frame of their own
    monkeypatch.setattr(tidyarray, "np", NumpyShim())
    through_python = observe(items, sort_type)
    monkeypatch.setattr(tidyarray, "np", forwarding_numpy())
    forwarded = observe(items, sort_type)
    assert genuine == through_python
    assert without_python_frames(genuine) == without_python_frames(forwarded)


def test_out_of_range_items_warn_or_raise_as_numpy_does():
    # The cases above compare two routes; this pins down that both of them
    # are NumPy's, which 1.x warns and wraps on and 2.x refuses.
    seen, caught = observe([INT32_MAX + 1, 1], SortType.RADIX_SORT)
    if numpy.lib.NumpyVersion(numpy.__version__) < "2.0.0":
        assert seen[:2] == ("result", [INT32_MIN, 1])
        assert [category for category, *_ in caught] == [DeprecationWarning]
    else:
        assert seen[:3] == ("error", OverflowError,
                            "Python integer 2147483648 out of bounds for int32")
        assert [(name, line) for file, line, name in seen[3] if file == "<tidyarray>"] == [
            (SORT, LINES["BuildArray"])]


# ---------------------------------------------------------------------------
# Equal items of a result may be one int object

@pytest.mark.parametrize("sort_type", MEMBERS, ids=lambda m: m.name)
def test_equal_neighbours_share_one_int_while_np_is_genuine(sort_type, monkeypatch):
    items = [1000, 5, 70000, 1000, 70000, -3000, -3000, 1000]
    result = sort(items, sort_type)
    assert result == sorted(items) and all(type(x) is int for x in result)
    shared = [result[i] is result[i + 1] for i in range(len(result) - 1)]
    assert shared == [result[i] == result[i + 1] for i in range(len(result) - 1)]
    monkeypatch.setattr(tidyarray, "np", NumpyShim())
    result = sort(items, sort_type)
    # tolist makes an int of each element
    assert not any(result[i] is result[i + 1] for i in range(len(result) - 1))


def fresh(value):
    """An int object of its own, outside the small-int cache."""
    return int(str(value))


@pytest.mark.parametrize("values, holds_input", [
    ([70000, -3000, 2**31 - 1, -(2**31), 12345], True),        # distinct over a wide span
    ([700, 701, 700, 702] * 10, False),                        # a narrow span, out of order
    ([12345, 70000, 2**31 - 1], True),                         # already in order
    ([2**31 - 1, 70000, 12345], True),                         # in reverse order
], ids=["distinct", "repeating", "ascending", "descending"])
def test_the_radix_sort_of_distinct_exact_ints_holds_the_input_ints(values, holds_input):
    items = [fresh(v) for v in values]
    result = sort(items, SortType.RADIX_SORT)
    assert result == sorted(values) and all(type(x) is int for x in result)
    assert [any(x is item for item in items) for x in result] == [holds_input] * len(result)
    # The other algorithms make new ints, and so does a list with an item
    # that is no exact int.
    assert not any(x is item for x in sort(items, SortType.QUICK_SORT) for item in items)
    mixed = items + [True]
    assert not any(x is item for x in sort(mixed, SortType.RADIX_SORT) for item in items)


# ---------------------------------------------------------------------------
# Anything but the genuine objects gets the calls through Python

class Listed(numpy.ndarray):
    """An array whose tolist calls are counted in `calls`."""
    calls = []

    def tolist(self):
        Listed.calls.append(len(self))
        return super().tolist()


@pytest.fixture
def tolist_calls():
    Listed.calls = []
    return Listed.calls


def listed(array):
    return array.view(Listed)


@pytest.mark.parametrize("sort_type", MEMBERS, ids=lambda m: m.name)
def test_ndarray_subclasses_have_their_tolist_called(sort_type, tolist_calls, monkeypatch):
    monkeypatch.setattr(tidyarray, "np", NumpyShim(
        array=lambda items, dtype: listed(numpy.array(items, dtype=dtype)),
        empty=lambda n, dtype: listed(numpy.empty(n, dtype=dtype))))
    assert sort([3, 1, 2], sort_type) == [1, 2, 3]
    assert tolist_calls == [3]


def rebinding_np(monkeypatch, shim, target):
    """A selector equal to `target` whose comparisons bind np to `shim`: np is
    the genuine numpy while np.array runs, and the stand-in for the kernel."""
    class Rebinding:
        def __eq__(self, member):
            monkeypatch.setattr(tidyarray, "np", shim)
            return member == target
        __hash__ = None

    return Rebinding()


@pytest.mark.parametrize("sort_type", [SortType.COUNTING_SORT, SortType.RADIX_SORT],
                         ids=lambda m: m.name)
def test_np_rebound_in_the_middle_of_a_call_is_noticed(sort_type, tolist_calls, monkeypatch):
    # The selector's comparison rebinds np once the items are read: the
    # kernel's np.empty comes from the stand-in, once, and the array it
    # makes (the counting sort's output, the radix sort's scratch) is used.
    made = []

    def empty(n, dtype):
        made.append(n)
        return listed(numpy.empty(n, dtype=dtype))

    selector = rebinding_np(monkeypatch, NumpyShim(empty=empty), sort_type)
    assert sort([3, 1, 2, 3], selector) == [1, 2, 3, 3]
    assert made == [4]
    # The counting sort's result is its output, listed by its own tolist.
    assert tolist_calls == ([4] if sort_type == SortType.COUNTING_SORT else [])


class RebindsNpWhenCompared:
    """A key of numpy's namespace with the hash of `name`, placed before it in
    its probe sequence: a lookup of numpy.<name> compares it with the name,
    and its first comparison once armed binds tidyarray.np to `shim`."""

    def __init__(self, name, shim):
        self.name_hash = hash(name)
        self.shim = shim
        self.armed = False

    def __hash__(self):
        return self.name_hash

    def __eq__(self, other):
        if self.armed:
            self.armed = False
            tidyarray.np = self.shim
        return self is other


def test_np_rebound_between_the_counting_sorts_two_calls(monkeypatch):
    # np.zeros is NumPy's own when looked up; np is rebound as np.empty is
    # looked up, so the np.int32 of that call comes from the stand-in.
    int32_lookups = []

    class Watched(NumpyShim):
        def __getattr__(self, name):
            if name == "int32":
                int32_lookups.append(name)
            return super().__getattr__(name)

    namespace = vars(numpy)
    empty = namespace.pop("empty")
    key = RebindsNpWhenCompared("empty", Watched())
    namespace[key] = None
    namespace["empty"] = empty  # behind the key in the probe sequence of "empty"
    monkeypatch.setattr(tidyarray, "np", numpy)
    try:
        key.armed = True
        result = sort([30, 10, 20, 30, 10], SortType.COUNTING_SORT)
    finally:
        key.armed = False
        del namespace[key]
    assert result == [10, 10, 20, 30, 30]
    assert tidyarray.np is key.shim and int32_lookups == ["int32"]


def unaligned_empty(n, dtype):
    """n int32 elements one byte into an ndarray's memory: not aligned."""
    return numpy.zeros(4 * n + 1, dtype=numpy.uint8)[1:].view(dtype)


def test_unaligned_output_is_listed_by_its_tolist(monkeypatch):
    # The counting sort's output from the stand-in is unaligned, which only
    # tolist may read. tolist makes an int of each element, where the native
    # listing shares one int between equal neighbours.
    selector = rebinding_np(monkeypatch, NumpyShim(empty=unaligned_empty), SortType.COUNTING_SORT)
    result = sort([1001, 1000, 1001], selector)
    assert result == [1000, 1001, 1001]
    assert result[1] is not result[2]


@pytest.mark.parametrize("name, sort_type", [
    ("array", SortType.QUICK_SORT), ("zeros", SortType.COUNTING_SORT),
    ("empty", SortType.COUNTING_SORT), ("empty", SortType.RADIX_SORT),
])
def test_a_patched_numpy_function_is_called(name, sort_type, monkeypatch):
    calls = []
    real = getattr(numpy, name)

    def patched(arg, dtype):
        calls.append(dtype)
        return real(arg, dtype=dtype)

    monkeypatch.setattr(numpy, name, patched)
    assert sort([3, 1, 2], sort_type) == [1, 2, 3]
    assert calls == [numpy.int32]


class Int32Like:
    """A dtype argument that NumPy reads as int32, counting its uses."""

    def __init__(self):
        self.uses = 0

    @property
    def dtype(self):
        self.uses += 1
        return numpy.dtype("int32")


@pytest.mark.parametrize("sort_type, calls", [
    (SortType.QUICK_SORT, 1), (SortType.COUNTING_SORT, 3), (SortType.RADIX_SORT, 2)])
def test_a_patched_numpy_int32_is_passed_to_every_call(sort_type, calls, monkeypatch):
    like = Int32Like()
    monkeypatch.setattr(numpy, "int32", like)
    assert sort([3, 1, 2], sort_type) == [1, 2, 3]
    assert like.uses == calls


def test_numpy_of_another_module_class_is_called_through_python(monkeypatch):
    # A module whose class looks its attributes up in Python is not read
    # from its dict; its lookups run, in the statement's order.
    looked_up = []

    class Watched(type(numpy)):
        def __getattribute__(self, name):
            looked_up.append(name)
            return super().__getattribute__(name)

    monkeypatch.setattr(numpy, "__class__", Watched)
    assert sort([3, 1, 2], SortType.COUNTING_SORT) == [1, 2, 3]
    monkeypatch.undo()
    assert looked_up == ["array", "int32", "zeros", "int32", "empty", "int32"]


def test_calls_through_python_get_a_copy_of_arr(monkeypatch):
    received = []

    def array(items, dtype):
        received.append(items)
        items.clear()  # the caller's list must not be the one changed
        return numpy.array([2, 1], dtype=dtype)

    monkeypatch.setattr(tidyarray, "np", NumpyShim(array=array))
    arr = [3, 1, 2]
    assert sort(arr, SortType.RADIX_SORT) == [1, 2]
    assert arr == [3, 1, 2] and received[0] is not arr


def test_lookups_of_a_stand_in_run_in_the_statements_order(monkeypatch):
    looked_up = []

    class Watched(NumpyShim):
        def __getattribute__(self, name):
            looked_up.append(name)
            return super().__getattribute__(name)

    monkeypatch.setattr(tidyarray, "np", Watched())
    looked_up.clear()  # what the shim's own set-up looked up
    assert sort([3, 1, 2], Recorder(SortType.RADIX_SORT, [])) == [1, 2, 3]
    assert looked_up == ["array", "int32", "empty", "int32"]
