"""The NumPy calls of tidyarray.sort and its kernels: what np.array must give
back, the arrays the kernels ask of np.zeros and np.empty and how they check
them, the kernels' traceback entries when that fails, and the release of
every array and buffer export on every path."""

import sys

import numpy
import pytest

import tidyarray
from support.stand_ins import Boom, FailsAt, NumpyShim, Recorder, read_only
from support.traceback_lines import CALL, KERNELS, LINES, SORT, VIEW, entries
from tidyarray import SortType, sort

MEMBERS = [SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT]


# ---------------------------------------------------------------------------
# What np.array gives must be a one-dimensional, C-contiguous int32 array

@pytest.mark.parametrize("result, message", [
    (None, "Cannot convert NoneType to numpy.ndarray"),
    ([2, 1], "Cannot convert list to numpy.ndarray"),
    (memoryview(numpy.array([2, 1], dtype=numpy.int32)),
     "Cannot convert memoryview to numpy.ndarray"),
])
def test_np_array_result_must_be_an_ndarray(result, message, rebind_np):
    rebind_np(array=lambda items, dtype: result)
    seen = []
    with pytest.raises(TypeError) as excinfo:
        sort([2, 1], Recorder(0, seen))
    assert str(excinfo.value) == message
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
    assert seen == []


# Every scalar dtype NumPy exports has its own format character; the message
# names the C type of that character, so a wrong entry of the table of names
# or of sizes shows up as a wrong message (or as an accepted array).
@pytest.mark.parametrize("wanted, got", [
    (numpy.int8, "'signed char'"),
    (numpy.uint8, "'unsigned char'"),
    (numpy.int16, "'short'"),
    (numpy.uint16, "'unsigned short'"),
    (numpy.uint32, "'unsigned int'"),
    (numpy.int64, "'long'"),
    (numpy.uint64, "'unsigned long'"),
    (numpy.longlong, "'long long'"),
    (numpy.ulonglong, "'unsigned long long'"),
    (numpy.float16, "'half'"),
    (numpy.float32, "'float'"),
    (numpy.float64, "'double'"),
    (numpy.longdouble, "'long double'"),
    (numpy.bool_, "'bool'"),
    (object, "'Python object'"),
    (numpy.complex64, "format 'Zf'"),
    ("S4", "format '4s'"),
    ("U1", "format '1w'"),
    ("V4", "format '4x'"),
    (">i4", "big-endian format '>i'"),
    ([("a", "<i4")], "format 'T{i:a:}'"),
])
def test_np_array_result_must_hold_int32(wanted, got, rebind_np):
    rebind_np(array=lambda items, dtype: numpy.zeros(len(items), dtype=wanted))
    with pytest.raises(ValueError) as excinfo:
        sort([0, 0], 0)
    assert str(excinfo.value) == "Buffer dtype mismatch, expected 'int_t' but got " + got
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]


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
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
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
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]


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


@pytest.mark.parametrize("code, replaced, error, message, kernel_line", [
    (2, {"zeros": raising}, Boom, "numpy call failed", "CountArray"),
    (2, {"zeros": lambda n, dtype: [0] * n}, TypeError,
     "Cannot convert list to numpy.ndarray", "CountArray"),
    (2, {"zeros": lambda n, dtype: numpy.ones(n, dtype=dtype)}, ValueError,
     "Buffer from np.zeros is not zero-filled", "CountArray"),
    (2, {"zeros": lambda n, dtype: numpy.zeros(n + 1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 10, got 11)", "CountArray"),
    (2, {"zeros": lambda n, dtype: numpy.zeros(n, dtype=numpy.int64)}, ValueError,
     "Buffer dtype mismatch, expected 'int_t' but got 'long'", "CountArray"),
    (2, np_removed_by_array(), NameError, "name 'np' is not defined", "CountArray"),
    (2, {"empty": raising}, Boom, "numpy call failed", "OutputArray"),
    (2, {"empty": lambda n, dtype: numpy.empty(1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 5, got 1)", "OutputArray"),
    (2, {"empty": lambda n, dtype: read_only(numpy.empty(n, dtype=dtype))}, ValueError,
     "buffer source array is read-only", "OutputArray"),
    (2, numpy_with_memory_of_input(), ValueError, SHARES, "OutputArray"),
    (2, zeros_then_empty_overlapping(), ValueError, SHARES, "OutputArray"),
    (3, {"empty": raising}, Boom, "numpy call failed", "RadixScratch"),
    (3, {"empty": lambda n, dtype: numpy.empty((n, 1), dtype=dtype)}, ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)", "RadixScratch"),
    (3, {"empty": lambda n, dtype: numpy.empty(1, dtype=dtype)}, ValueError,
     "Buffer has wrong length (expected 5, got 1)", "RadixScratch"),
    (3, {"empty": lambda n, dtype: numpy.empty(2 * n, dtype=dtype)[::2]}, ValueError,
     "ndarray is not C-contiguous", "RadixScratch"),
    (3, {"empty": lambda n, dtype: None}, TypeError,
     "Cannot convert NoneType to numpy.ndarray", "RadixScratch"),
    (3, numpy_with_memory_of_input(), ValueError, SHARES, "RadixScratch"),
    (3, np_removed_by_array(), NameError, "name 'np' is not defined", "RadixScratch"),
])
def test_kernel_failure_shows_the_kernel_under_sort(code, replaced, error, message, kernel_line,
                                                    monkeypatch):
    monkeypatch.setattr(tidyarray, "np", NumpyShim(**replaced))
    with pytest.raises(error) as excinfo:
        sort([5, -4, 3, 0, 1], code)  # 5 elements, 10 values from min to max
    assert str(excinfo.value) == message
    assert entries(excinfo.tb) == [(SORT, CALL[code]), (KERNELS[code], LINES[kernel_line])]


def arrays_side_by_side(*order):
    """The named calls of np.array, np.zeros and np.empty hand out slices of
    one buffer, one right after the other in `order`, for
    sort([5, -4, 3, 0, 1], ...); the others are numpy's."""
    lengths = {"array": 5, "zeros": 10, "empty": 5}
    buffer = numpy.zeros(sum(lengths[name] for name in order), dtype=numpy.int32)
    starts = {name: sum(lengths[before] for before in order[:i])
              for i, name in enumerate(order)}

    def part(name):
        return buffer[starts[name]:starts[name] + lengths[name]]

    def array(items, dtype):
        part("array")[:] = items
        return part("array")

    calls = {"array": array, "zeros": lambda n, dtype: part("zeros"),
             "empty": lambda n, dtype: part("empty")}
    return {name: calls[name] for name in order}


# Arrays that touch end to end share no byte, whichever comes first.
@pytest.mark.parametrize("code, order", [
    (2, ("empty", "zeros")), (2, ("zeros", "empty")),
    (2, ("empty", "array")), (2, ("array", "empty")),
    (2, ("zeros", "array")), (2, ("array", "zeros")),
    (3, ("empty", "array")), (3, ("array", "empty")),
])
def test_work_arrays_next_to_another_array_are_accepted(code, order, rebind_np):
    rebind_np(**arrays_side_by_side(*order))
    assert sort([5, -4, 3, 0, 1], code) == [-4, 0, 1, 3, 5]


# Counters that are not zero end the counting sort at np.zeros: np.empty is
# never called. So whether np keeps the counters or not (they are then
# private to the call), wherever the stray counter is, and whether np stands
# in for numpy or numpy's own np.zeros is patched (the items are then read
# natively first, and the native kernel hands over at the lookup of np.zeros).
@pytest.mark.parametrize("where", ["np", "numpy"])
@pytest.mark.parametrize("kept", [False, True])
@pytest.mark.parametrize("stray", [0, -1])
def test_counters_that_are_not_zero_fail_before_np_empty(where, kept, stray, monkeypatch):
    real_zeros, real_empty = numpy.zeros, numpy.empty
    calls, keep = [], []

    def zeros(n, dtype):
        calls.append("zeros")
        counters = real_zeros(n, dtype=dtype)
        counters[stray] = 1
        if kept:
            keep.append(counters)
        return counters

    def empty(n, dtype):
        calls.append("empty")
        return real_empty(n, dtype=dtype)

    if where == "np":
        monkeypatch.setattr(tidyarray, "np", NumpyShim(zeros=zeros, empty=empty))
    else:
        monkeypatch.setattr(numpy, "zeros", zeros)
        monkeypatch.setattr(numpy, "empty", empty)
    with pytest.raises(ValueError) as excinfo:
        sort([5, -4, 3, 0, 1], SortType.COUNTING_SORT)
    assert str(excinfo.value) == "Buffer from np.zeros is not zero-filled"
    assert entries(excinfo.tb) == [(SORT, CALL[2]), (KERNELS[2], LINES["CountArray"])]
    assert calls == ["zeros"]


@pytest.mark.parametrize("code", [0, 1, 3])
def test_in_place_kernels_refuse_a_read_only_array(code, rebind_np):
    original = numpy.array([3, 1, 2], dtype=numpy.int32)
    rebind_np(array=lambda items, dtype: read_only(original))
    with pytest.raises(ValueError) as excinfo:
        sort([3, 1, 2], code)
    assert str(excinfo.value) == "buffer source array is read-only"
    assert entries(excinfo.tb) == [(SORT, CALL[code]), (KERNELS[code], VIEW[code])]
    assert original.tolist() == [3, 1, 2]


# An array over a bytearray (np.frombuffer) has memory that the bytearray,
# not an ndarray, owns: it could go without a trace while the sort runs, so
# no kernel sorts it or copies it. An empty one has no memory to reach.
@pytest.mark.parametrize("code", [0, 1, 2, 3])
def test_kernels_refuse_memory_that_no_ndarray_owns(code, rebind_np):
    memory = bytearray(numpy.array([3, 1, 2], dtype=numpy.int32).tobytes())
    rebind_np(array=lambda items, dtype: numpy.frombuffer(memory if items else bytearray(),
                                                          dtype=numpy.int32))
    with pytest.raises(ValueError) as excinfo:
        sort([3, 1, 2], code)
    assert str(excinfo.value) == "Buffer of arr is not memory that an ndarray owns"
    assert entries(excinfo.tb) == [(SORT, CALL[code]), (KERNELS[code], VIEW[code])]
    assert numpy.frombuffer(memory, dtype=numpy.int32).tolist() == [3, 1, 2]
    assert sort([], code) == []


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
