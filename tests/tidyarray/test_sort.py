"""tidyarray.sort: its arguments, its dispatch on sort_type, the module
globals it looks up at each call, the arrays it and its kernels ask of np
and how they check them, and the traceback entries of its failures."""

import builtins
import sys
import traceback
import warnings

import numpy
import pytest

import tidyarray
from tidyarray import SortType, sort

SOURCE = "<tidyarray>"
MEMBERS = [SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT]
KERNELS = {0: "tidyarray.bubble_sort", 1: "tidyarray.quick_sort",
           2: "tidyarray.counting_sort", 3: "tidyarray.radix_sort"}
UNKNOWN = "未知排序类型"


def entries(excinfo):
    """The module's own traceback entries of a failure, outermost first."""
    return [(f.name, f.lineno) for f in traceback.extract_tb(excinfo.tb)
            if f.filename == SOURCE]


class Boom(Exception):
    pass


class NumpyShim:
    """Stands in for tidyarray.np: numpy, with some attributes replaced."""

    def __init__(self, **replaced):
        self.__dict__.update(replaced)

    def __getattr__(self, name):
        return getattr(numpy, name)


@pytest.fixture
def rebind_np(monkeypatch):
    def rebind(**replaced):
        monkeypatch.setattr(tidyarray, "np", NumpyShim(**replaced))
    return rebind


def read_only(array):
    array.flags.writeable = False
    return array


# ---------------------------------------------------------------------------
# Arguments

def count_error(given):
    return f"sort() takes exactly 2 positional arguments ({given} given)"


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, count_error(0)),
    (([2, 1],), {}, count_error(1)),
    (([1], 0, 5), {}, count_error(3)),
    (([1], 0, 5), {"sort_type": 0}, count_error(3)),
    ((), {"sort_type": 0}, count_error(0)),
    ((), {"arr": [2, 1]}, count_error(1)),
    (([2, 1], 0), {"arr": [5]}, "sort() got multiple values for keyword argument 'arr'"),
    (([2, 1],), {"arr": [5], "sort_type": 0},
     "sort() got multiple values for keyword argument 'arr'"),
    (([2, 1],), {"sort_type": 0, "order": 1}, "sort() got an unexpected keyword argument 'order'"),
    (([2, 1],), {"order": 1, "sort_type": 0}, "sort() got an unexpected keyword argument 'order'"),
])
def test_argument_errors_are_raised_on_the_signature_line(args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        sort(*args, **kwargs)
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("tidyarray.sort", 28)]


@pytest.mark.parametrize("args, kwargs", [
    (([2, 1], 0), {}),
    (([2, 1],), {"sort_type": 0}),
    ((), {"arr": [2, 1], "sort_type": 0}),
    ((), {"sort_type": 0, "arr": [2, 1]}),
])
def test_arguments_by_position_or_keyword(args, kwargs):
    assert sort(*args, **kwargs) == [1, 2]


class ListSubclass(list):
    pass


@pytest.mark.parametrize("arr, type_name, note", [
    (None, "NoneType", ""),
    ((2, 1), "tuple", ""),
    (numpy.array([2, 1]), "numpy.ndarray", ""),
    (iter([2, 1]), "list_iterator", ""),
    (ListSubclass([2, 1]), "ListSubclass",
     ". Subclasses of built-in types are rejected; pass a plain list."),
])
def test_arr_must_be_exactly_a_list(arr, type_name, note):
    with pytest.raises(TypeError) as excinfo:
        sort(arr, 0)
    assert str(excinfo.value) == (
        f"Argument 'arr' has incorrect type (expected list, got {type_name}){note}")
    assert entries(excinfo) == []


def test_result_is_a_new_list_and_arr_is_untouched():
    arr = [3, 1, 2]
    result = sort(arr, SortType.QUICK_SORT)
    assert result == [1, 2, 3] and arr == [3, 1, 2]
    assert result is not arr
    assert all(type(x) is int for x in result)


# ---------------------------------------------------------------------------
# Conversion to int32 is NumPy's

def numpy_conversion(items):
    """What np.array(items, dtype=np.int32) gives: ('ok', values) or ('error', type, text)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ("ok", sorted(numpy.array(items, dtype=numpy.int32).tolist()))
    except Exception as e:
        return ("error", type(e), str(e))


@pytest.mark.parametrize("items", [
    [1.9, -1.9, 0.5],
    [True, False, True],
    ["12", "3"],
    [numpy.int64(7), numpy.uint8(3)],
    ["x", 1],
    [1, None],
    [2**31, 0],
    [-2**31 - 1],
    [2**70],
], ids=repr)
@pytest.mark.parametrize("sort_type", MEMBERS)
def test_items_convert_by_numpys_int32_rules(items, sort_type):
    expected = numpy_conversion(items)
    if expected[0] == "ok":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert sort(items, sort_type) == expected[1]
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(expected[1]) as excinfo:
                sort(items, sort_type)
        assert str(excinfo.value) == expected[2]
        assert entries(excinfo) == [("tidyarray.sort", 29)]


@pytest.mark.parametrize("arr, dimensions", [
    ([[1, 2], [3, 4]], 2),
    ([[]], 2),
    ([[[1]]], 3),
])
def test_nested_lists_are_refused_before_any_comparison(arr, dimensions):
    seen = []
    with pytest.raises(ValueError) as excinfo:
        sort(arr, Recorder(None, seen))
    assert str(excinfo.value) == (
        f"Buffer has wrong number of dimensions (expected 1, got {dimensions})")
    assert entries(excinfo) == [("tidyarray.sort", 29)]
    assert seen == []


# ---------------------------------------------------------------------------
# Dispatch

class Recorder:
    """A selector that records what it is compared with and equals `target`."""

    def __init__(self, target, seen):
        self.target = target
        self.seen = seen

    def __eq__(self, other):
        self.seen.append(other)
        return other == self.target

    __hash__ = None


@pytest.mark.parametrize("target", MEMBERS)
def test_members_are_compared_in_order_until_one_matches(target):
    seen = []
    assert sort([2, 1], Recorder(target, seen)) == [1, 2]
    assert seen == MEMBERS[:MEMBERS.index(target) + 1]
    assert all(type(m) is SortType for m in seen)


def test_selector_matching_no_member_is_compared_with_all_four():
    seen = []
    with pytest.raises(ValueError) as excinfo:
        sort([2, 1], Recorder(None, seen))
    assert seen == MEMBERS
    assert str(excinfo.value) == UNKNOWN
    assert entries(excinfo) == [("tidyarray.sort", 40)]


def kernel_run_by(selector, rebind_np):
    """The kernel that sort([2, 1], selector) runs. Three kernels sort in
    place and refuse a read-only array with their own traceback entry; the
    counting sort only reads its input and succeeds."""
    rebind_np(array=lambda items, dtype: read_only(numpy.array(items, dtype=dtype)))
    try:
        assert sort([2, 1], selector) == [1, 2]
    except ValueError as e:
        assert str(e) == "buffer source array is read-only"
        return [f.name for f in traceback.extract_tb(e.__traceback__)][-1]
    return "tidyarray.counting_sort"


class EqualToAll:
    def __eq__(self, other):
        return True

    __hash__ = None


class TruthyOnQuick:
    """Equal to QUICK_SORT through a result that is not a bool."""

    def __eq__(self, other):
        return [1] if other == 1 else []

    __hash__ = None


@pytest.mark.parametrize("selector, code", [
    (SortType.BUBBLE_SORT, 0), (SortType.QUICK_SORT, 1), (SortType.COUNTING_SORT, 2),
    (SortType.RADIX_SORT, 3), (0, 0), (1, 1), (2, 2), (3, 3), (2.0, 2), (True, 1), (False, 0),
    (numpy.int64(3), 3), (EqualToAll(), 0), (TruthyOnQuick(), 1),
], ids=lambda v: repr(v) if isinstance(v, (int, float)) else type(v).__name__)
def test_selector_picks_the_kernel_of_the_member_it_equals(selector, code, rebind_np):
    assert kernel_run_by(selector, rebind_np) == KERNELS[code]


@pytest.mark.parametrize("selector", ["0", None, 4, -1, 1.5, SortType])
def test_selector_equal_to_no_member_is_unknown(selector):
    with pytest.raises(ValueError) as excinfo:
        sort([1, 2], selector)
    assert str(excinfo.value) == UNKNOWN
    assert entries(excinfo) == [("tidyarray.sort", 40)]


def test_unknown_selector_raises_the_value_error_found_at_import(monkeypatch):
    monkeypatch.setattr(builtins, "ValueError", Boom)
    monkeypatch.setattr(tidyarray, "ValueError", Boom, raising=False)
    try:
        sort([1], 9)
    except Exception as e:  # not pytest.raises: it needs the real ValueError
        error = e
    monkeypatch.undo()
    assert type(error) is ValueError and str(error) == UNKNOWN


class FailingTruth:
    def __bool__(self):
        raise Boom("truth")


class FailsAt:
    """Unequal to the members before `member`; at it, __eq__ raises or
    returns an object whose truth test raises."""

    def __init__(self, member, how):
        self.member = member
        self.how = how

    def __eq__(self, other):
        if other != self.member:
            return False
        if self.how == "eq":
            raise Boom("eq")
        return FailingTruth()

    __hash__ = None


@pytest.mark.parametrize("how", ["eq", "truth"])
@pytest.mark.parametrize("member, line", list(zip(MEMBERS, [31, 33, 35, 37])))
def test_failing_comparison_is_raised_on_its_line(member, line, how):
    with pytest.raises(Boom) as excinfo:
        sort([2, 1], FailsAt(member, how))
    assert str(excinfo.value) == how
    assert entries(excinfo) == [("tidyarray.sort", line)]


# ---------------------------------------------------------------------------
# Globals looked up at each use

def test_missing_np_is_a_name_error_unless_builtins_has_it(monkeypatch):
    monkeypatch.delattr(tidyarray, "np")
    with pytest.raises(NameError) as excinfo:
        sort([2, 1], 0)
    assert str(excinfo.value) == "name 'np' is not defined"
    assert entries(excinfo) == [("tidyarray.sort", 29)]
    monkeypatch.setattr(builtins, "np", numpy, raising=False)
    assert sort([2, 1], 2) == [1, 2]


def test_rebinding_np_takes_effect_at_the_next_call(monkeypatch):
    calls = []

    def array(items, dtype):
        calls.append(dtype)
        return numpy.array(items, dtype=dtype)[::-1].copy()

    monkeypatch.setattr(tidyarray, "np", NumpyShim(array=array))
    assert sort([1, 2, 3], 0) == [1, 2, 3]
    assert calls == [numpy.int32]
    monkeypatch.undo()
    assert sort([1, 2, 3], 0) == [1, 2, 3]
    assert calls == [numpy.int32]


def test_rebinding_sort_type_takes_effect_at_the_next_call(monkeypatch):
    class Reversed:
        BUBBLE_SORT, QUICK_SORT, COUNTING_SORT, RADIX_SORT = 3, 2, 1, 0

    monkeypatch.setattr(tidyarray, "SortType", Reversed)
    seen = []
    sort([2, 1], Recorder(2, seen))
    assert seen == [3, 2]
    monkeypatch.undo()
    seen.clear()
    sort([2, 1], Recorder(2, seen))
    assert seen == [0, 1, 2]


def test_missing_sort_type_fails_on_the_first_comparison(monkeypatch):
    monkeypatch.delattr(tidyarray, "SortType")
    with pytest.raises(NameError) as excinfo:
        sort([2, 1], 0)
    assert str(excinfo.value) == "name 'SortType' is not defined"
    assert entries(excinfo) == [("tidyarray.sort", 31)]


def test_missing_member_fails_on_its_comparison(monkeypatch):
    class OnlyTwo:
        BUBBLE_SORT, QUICK_SORT = 0, 1

    monkeypatch.setattr(tidyarray, "SortType", OnlyTwo)
    assert sort([2, 1], 1) == [1, 2]
    with pytest.raises(AttributeError) as excinfo:
        sort([2, 1], 2)
    assert "COUNTING_SORT" in str(excinfo.value)
    assert entries(excinfo) == [("tidyarray.sort", 35)]


# ---------------------------------------------------------------------------
# What np.array gives must be a one-dimensional, C-contiguous int32 array

@pytest.mark.parametrize("result, message", [
    (None, "Cannot convert NoneType to numpy.ndarray"),
    ([2, 1], "Cannot convert list to numpy.ndarray"),
    (memoryview(numpy.array([2, 1], dtype=numpy.int32)), "Cannot convert memoryview to numpy.ndarray"),
])
def test_np_array_result_must_be_an_ndarray(result, message, rebind_np):
    rebind_np(array=lambda items, dtype: result)
    seen = []
    with pytest.raises(TypeError) as excinfo:
        sort([2, 1], Recorder(0, seen))
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("tidyarray.sort", 29)]
    assert seen == []


@pytest.mark.parametrize("wanted, message", [
    (numpy.int64, "Buffer dtype mismatch, expected 'int_t' but got 'long'"),
    (numpy.int16, "Buffer dtype mismatch, expected 'int_t' but got 'short'"),
    (numpy.uint32, "Buffer dtype mismatch, expected 'int_t' but got 'unsigned int'"),
    (numpy.float32, "Buffer dtype mismatch, expected 'int_t' but got 'float'"),
    (numpy.bool_, "Buffer dtype mismatch, expected 'int_t' but got 'bool'"),
    (">i4", "Buffer dtype mismatch, expected 'int_t' but got big-endian format '>i'"),
    ([("a", "<i4")], "Buffer dtype mismatch, expected 'int_t' but got format 'T{i:a:}'"),
])
def test_np_array_result_must_hold_int32(wanted, message, rebind_np):
    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=wanted))
    with pytest.raises(ValueError) as excinfo:
        sort([0, 0], 0)
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("tidyarray.sort", 29)]


@pytest.mark.parametrize("wanted", ["<i4", "=i4", numpy.intc])
def test_native_int32_spellings_are_accepted(wanted, rebind_np):
    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=wanted))
    assert sort([2, 1], 3) == [1, 2]


@pytest.mark.parametrize("step", [2, -1])
def test_strided_arrays_are_refused_so_no_kernel_writes_outside(step, rebind_np):
    base = numpy.arange(6, dtype=numpy.int32)
    rebind_np(array=lambda items, dtype: base[::step])
    with pytest.raises(ValueError) as excinfo:
        sort([0], 0)
    assert "not C-contiguous" in str(excinfo.value)
    assert entries(excinfo) == [("tidyarray.sort", 29)]
    assert base.tolist() == [0, 1, 2, 3, 4, 5]


def test_ndarray_subclasses_are_accepted(rebind_np):
    class Sub(numpy.ndarray):
        pass

    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=dtype).view(Sub))
    assert [sort([3, 1, 2], t) for t in MEMBERS] == [[1, 2, 3]] * 4


@pytest.mark.skipif(sys.version_info < (3, 12), reason="__buffer__ in Python classes is 3.12+")
def test_export_of_other_memory_is_refused(rebind_np):
    class Elsewhere(numpy.ndarray):
        def __buffer__(self, flags):
            return memoryview(numpy.zeros(1, dtype=numpy.int32))

    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=dtype).view(Elsewhere))
    with pytest.raises(ValueError) as excinfo:
        sort([3, 1, 2], 0)
    assert str(excinfo.value) == "Buffer does not cover the array's own memory"


def test_arrays_longer_than_int32_lengths_are_refused(rebind_np):
    try:
        huge = numpy.zeros(2**31, dtype=numpy.int32)  # untouched pages: no memory used
    except MemoryError:
        pytest.skip("no address space for an array of 2**31 elements")
    rebind_np(array=lambda items, dtype: huge)
    with pytest.raises(ValueError) as excinfo:
        sort([], 0)
    assert str(excinfo.value) == (
        "Buffer has too many elements (expected at most 2147483647, got 2147483648)")
    assert entries(excinfo) == [("tidyarray.sort", 29)]


# ---------------------------------------------------------------------------
# The NumPy arrays the kernels ask for

@pytest.fixture
def numpy_calls(monkeypatch):
    """Records the calls of np.array, np.zeros and np.empty that sort makes:
    (name, argument, the array made)."""
    calls = []

    def recording(name):
        real = getattr(numpy, name)

        def call(arg, dtype):
            assert dtype is numpy.int32
            made = real(arg, dtype=dtype)
            calls.append((name, arg if name != "array" else None, made))
            return made
        return call

    monkeypatch.setattr(tidyarray, "np", NumpyShim(
        array=recording("array"), zeros=recording("zeros"), empty=recording("empty")))
    return calls



@pytest.mark.parametrize("items, counters", [
    ([3, 1, 2], 3),
    ([2, 0, 2], 3),
    ([0, 0, 0], 1),
    ([7], 1),
    ([1000000000], 1),
    ([-5, -3], 3),
    ([3, -1, 2], 5),
    ([2147483647, 2147483646], 2),
])
def test_counting_sort_counts_from_min_to_max(items, counters, numpy_calls):
    assert sort(items, SortType.COUNTING_SORT) == sorted(items)
    assert [(name, arg) for name, arg, _ in numpy_calls] == [
        ("array", None), ("zeros", counters), ("empty", len(items))]
    np_arr = numpy_calls[0][2]
    assert np_arr.tolist() == items, "the counting sort must not write its input"


def test_counting_sort_asks_for_2_to_the_32_counters_without_overflow(monkeypatch):
    asked = []

    def zeros(n, dtype):
        asked.append(n)
        raise MemoryError("not allocated in this test")

    monkeypatch.setattr(tidyarray, "np", NumpyShim(zeros=zeros))
    with pytest.raises(MemoryError):
        sort([2147483647, -2147483648], SortType.COUNTING_SORT)
    assert asked == [2**32]


@pytest.mark.parametrize("sort_type", [SortType.COUNTING_SORT, SortType.RADIX_SORT])
def test_empty_list_needs_no_work_array(sort_type, numpy_calls):
    assert sort([], sort_type) == []
    assert [name for name, _, _ in numpy_calls] == ["array"]


@pytest.mark.parametrize("sort_type, in_place", [
    (SortType.BUBBLE_SORT, True), (SortType.QUICK_SORT, True),
    (SortType.COUNTING_SORT, False), (SortType.RADIX_SORT, True)])
def test_which_kernels_sort_the_array_of_the_call_in_place(sort_type, in_place, numpy_calls):
    items = [4, -9, 4, 0, 2]
    assert sort(items, sort_type) == sorted(items)
    np_arr = numpy_calls[0][2]
    assert np_arr.tolist() == (sorted(items) if in_place else items)
    if sort_type == SortType.RADIX_SORT:
        assert [(name, arg) for name, arg, _ in numpy_calls[1:]] == [("empty", 5)]


# ---------------------------------------------------------------------------
# The kernels' own failures show their entry under sort's

def raising(*args, **kwargs):
    raise Boom("numpy call failed")


def numpy_with_memory_of_input():
    """np.array and np.empty where np.empty hands back the input array."""
    made = []

    def array(items, dtype):
        made.append(numpy.array(items, dtype=dtype))
        return made[-1]

    return {"array": array, "empty": lambda n, dtype: made[-1]}


def zeros_then_empty_overlapping():
    """np.empty gives the front of the count array that np.zeros gave."""
    made = []

    def zeros(n, dtype):
        made.append(numpy.zeros(n, dtype=dtype))
        return made[-1]

    return {"zeros": zeros, "empty": lambda n, dtype: made[-1][:n]}


def np_removed_by_array():
    """np.array removes np from the module, so the kernel's lookup fails."""
    def array(items, dtype):
        del tidyarray.np
        return numpy.array(items, dtype=dtype)

    return {"array": array}


SHARES = "Buffer shares memory with another array of the sort"


@pytest.mark.parametrize("code, replaced, error, message, lines", [
    (2, {"zeros": raising}, Boom, "numpy call failed", (36, 70)),
    (2, {"zeros": lambda n, dtype: [0] * n}, TypeError,
     "Cannot convert list to numpy.ndarray", (36, 70)),
    (2, {"zeros": lambda n, dtype: numpy.ones(n, dtype=dtype)}, ValueError,
     "Buffer from np.zeros is not zero-filled", (36, 70)),
    (2, {"zeros": lambda n, dtype: numpy.zeros(n + 1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 10, got 11)", (36, 70)),
    (2, {"zeros": lambda n, dtype: numpy.zeros(n, dtype=numpy.int64)}, ValueError,
     "Buffer dtype mismatch, expected 'int_t' but got 'long'", (36, 70)),
    (2, np_removed_by_array(), NameError, "name 'np' is not defined", (36, 70)),
    (2, {"empty": raising}, Boom, "numpy call failed", (36, 71)),
    (2, {"empty": lambda n, dtype: numpy.empty(1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 5, got 1)", (36, 71)),
    (2, {"empty": lambda n, dtype: read_only(numpy.empty(n, dtype=dtype))}, ValueError,
     "buffer source array is read-only", (36, 71)),
    (2, numpy_with_memory_of_input(), ValueError, SHARES, (36, 71)),
    (2, zeros_then_empty_overlapping(), ValueError, SHARES, (36, 71)),
    (3, {"empty": raising}, Boom, "numpy call failed", (38, 109)),
    (3, {"empty": lambda n, dtype: numpy.empty((n, 1), dtype=dtype)}, ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)", (38, 109)),
    (3, {"empty": lambda n, dtype: numpy.empty(1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 5, got 1)", (38, 109)),
    (3, {"empty": lambda n, dtype: numpy.empty(2 * n, dtype=dtype)[::2]}, ValueError,
     "ndarray is not C-contiguous", (38, 109)),
    (3, {"empty": lambda n, dtype: None}, TypeError,
     "Cannot convert NoneType to numpy.ndarray", (38, 109)),
    (3, numpy_with_memory_of_input(), ValueError, SHARES, (38, 109)),
    (3, np_removed_by_array(), NameError, "name 'np' is not defined", (38, 109)),
])
def test_kernel_failure_shows_the_kernel_under_sort(code, replaced, error, message, lines,
                                                    monkeypatch):
    monkeypatch.setattr(tidyarray, "np", NumpyShim(**replaced))
    with pytest.raises(error) as excinfo:
        sort([5, -4, 3, 0, 1], code)  # 5 elements, 10 values from min to max
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("tidyarray.sort", lines[0]), (KERNELS[code], lines[1])]


@pytest.mark.parametrize("code, lines", [(0, (32, 43)), (1, (34, 57)), (3, (38, 90))])
def test_in_place_kernels_refuse_a_read_only_array(code, lines, rebind_np):
    original = numpy.array([3, 1, 2], dtype=numpy.int32)
    rebind_np(array=lambda items, dtype: read_only(original))
    with pytest.raises(ValueError) as excinfo:
        sort([3, 1, 2], code)
    assert str(excinfo.value) == "buffer source array is read-only"
    assert entries(excinfo) == [("tidyarray.sort", lines[0]), (KERNELS[code], lines[1])]
    assert original.tolist() == [3, 1, 2]


@pytest.mark.parametrize("code", [0, 1, 2, 3])
def test_kernel_error_is_numpys_own_object(code, monkeypatch):
    error = Boom("the very one")

    def fail(*args, **kwargs):
        raise error

    monkeypatch.setattr(tidyarray, "np", NumpyShim(zeros=fail, empty=fail))
    if code in (0, 1):
        assert sort([2, 1], code) == [1, 2]  # these kernels make no NumPy call
        return
    with pytest.raises(Boom) as excinfo:
        sort([2, 1], code)
    assert excinfo.value is error


# ---------------------------------------------------------------------------
# tolist of the sorted array

class OddList(numpy.ndarray):
    """An int32 array whose tolist gives what the class says."""
    result = None

    def tolist(self):
        if self.result is Boom:
            raise Boom("tolist")
        return self.result


@pytest.mark.parametrize("result, outcome", [
    ((1, 2), TypeError("Expected list, got tuple")),
    (Boom, Boom("tolist")),
    (None, None),
    ([7], [7]),
])
@pytest.mark.parametrize("code, line", [(0, 32), (1, 34), (3, 38)])
def test_tolist_result_must_be_a_list_or_none(result, outcome, code, line, rebind_np):
    odd = type("Odd", (OddList,), {"result": result})
    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=dtype).view(odd))
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome)) as excinfo:
            sort([2, 1], code)
        assert str(excinfo.value) == str(outcome)
        assert entries(excinfo) == [("tidyarray.sort", line)]
    else:
        assert sort([2, 1], code) == outcome


# ---------------------------------------------------------------------------
# Every array and every buffer export is given back, on every path

def tracking_numpy(**behaviour):
    """A shim whose array, zeros and empty keep what they make in `made`,
    with `behaviour` deciding, per name, how the made array is handed out."""
    made = []

    def maker(name, build):
        def make(arg, dtype):
            made.append(build(arg, dtype))
            return behaviour.get(name, lambda a: a)(made[-1])
        return make

    shim = NumpyShim(
        array=maker("array", lambda items, dtype: numpy.array(items, dtype=dtype)),
        zeros=maker("zeros", lambda n, dtype: numpy.zeros(n, dtype=dtype)),
        empty=maker("empty", lambda n, dtype: numpy.empty(n, dtype=dtype)),
    )
    return shim, made


def fail_after(array):
    raise Boom("made, then failed")


@pytest.mark.parametrize("selector, behaviour", [
    (0, {}), (1, {}), (2, {}), (3, {}),
    (0, {"array": read_only}), (1, {"array": read_only}), (3, {"array": read_only}),
    (2, {"zeros": fail_after}), (2, {"empty": fail_after}), (3, {"empty": fail_after}),
    (2, {"zeros": lambda a: a.reshape(1, -1)}), (2, {"empty": read_only}),
    (3, {"empty": lambda a: a[:1]}),
    (Recorder(None, []), {}), (FailsAt(SortType.RADIX_SORT, "truth"), {}),
], ids=["bubble", "quick", "counting", "radix", "bubble-read-only", "quick-read-only",
        "radix-read-only", "zeros-fails", "counting-empty-fails", "radix-empty-fails",
        "count-array-2d", "output-read-only", "scratch-too-short", "unknown-selector",
        "comparison-fails"])
def test_every_array_is_released_on_every_path(selector, behaviour, monkeypatch):
    shim, made = tracking_numpy(**behaviour)
    monkeypatch.setattr(tidyarray, "np", shim)
    made.append(numpy.empty(1))  # held only by `made`, as every array should be after the call
    try:
        sort([4, -2, 9, 4], selector)
    except Exception:
        pass
    assert len(made) > 1, "the shim made no array"
    counts = [sys.getrefcount(a) for a in made]
    assert counts == [counts[0]] * len(made)
