"""tidyarray.sort: its arguments, its dispatch on sort_type, the module
globals it looks up at each call, the conversion of the items that it leaves
to NumPy, and what it makes of the sorted array's tolist."""

import builtins
import sys
import traceback
import warnings

import numpy
import pytest

import tidyarray
from support.messages import UNKNOWN_SORT_TYPE
from support.stand_ins import Boom, FailsAt, NumpyShim, Recorder, read_only
from support.traceback_lines import CALL, COMPARE, KERNELS, LINES, SORT, entries
from tidyarray import SortType, sort

MEMBERS = [SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT]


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
    assert entries(excinfo.tb) == [(SORT, LINES["SortSignature"])]


@pytest.mark.parametrize("args, kwargs", [
    (([2, 1], 0), {}),
    (([2, 1],), {"sort_type": 0}),
    ((), {"arr": [2, 1], "sort_type": 0}),
    ((), {"sort_type": 0, "arr": [2, 1]}),
])
def test_arguments_by_position_or_keyword(args, kwargs):
    assert sort(*args, **kwargs) == [1, 2]


def test_keyword_names_are_matched_by_value_not_identity():
    # Names built at run time are not the interned "arr" and "sort_type" the
    # module compares with first; a match on identity alone would refuse them.
    arr, sort_type = "".join(["a", "rr"]), "_".join(["sort", "type"])
    assert arr is not sys.intern("arr") and sort_type is not sys.intern("sort_type")
    assert sort(**{arr: [2, 1], sort_type: 0}) == [1, 2]
    with pytest.raises(TypeError, match="multiple values for keyword argument 'arr'"):
        sort([2, 1], **{arr: [5], "sort_type": 0})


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
    assert entries(excinfo.tb) == []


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
    # NumPy 1.x wraps 2**31 round to the int32 minimum (and 2.x refuses it);
    # the other value keeps the counting sort's span small.
    [2**31, -2**31 + 7],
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
        assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]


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
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
    assert seen == []


# ---------------------------------------------------------------------------
# Dispatch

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
    assert str(excinfo.value) == UNKNOWN_SORT_TYPE
    assert entries(excinfo.tb) == [(SORT, LINES["UnknownSortType"])]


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
    """Equal to QUICK_SORT through `yes`, a result that is not a bool, and to
    the other members through `no`: each goes through its truth test."""

    def __init__(self, yes, no):
        self.yes, self.no = yes, no

    def __eq__(self, other):
        return self.yes if other == 1 else self.no

    __hash__ = None

    def __repr__(self):
        return f"TruthyOnQuick({type(self.yes).__name__} {self.yes!r})"


# Results of every kind: objects of the heap and the interpreter's own
# statics (Ellipsis, types, small ints), which lie on either side of
# True, False and None in memory.
TRUTHY_RESULTS = [([1], []), (..., 0), (int, ""), (numpy.True_, numpy.False_), (1, ())]


@pytest.mark.parametrize("selector, code", [
    (SortType.BUBBLE_SORT, 0), (SortType.QUICK_SORT, 1), (SortType.COUNTING_SORT, 2),
    (SortType.RADIX_SORT, 3), (0, 0), (1, 1), (2, 2), (3, 3), (2.0, 2), (True, 1), (False, 0),
    (numpy.int64(3), 3), (EqualToAll(), 0),
    *[(TruthyOnQuick(yes, no), 1) for yes, no in TRUTHY_RESULTS],
], ids=lambda v: repr(v) if isinstance(v, (int, float, TruthyOnQuick)) else type(v).__name__)
def test_selector_picks_the_kernel_of_the_member_it_equals(selector, code, rebind_np):
    assert kernel_run_by(selector, rebind_np) == KERNELS[code]


# Ints beyond the codes include those whose low 32 bits are a code, on
# either side of zero, and those past a C long.
@pytest.mark.parametrize("selector", [
    "0", None, 4, -1, 1.5, SortType, 2**32 + 1, -2**32 + 1, 2**63 + 3, -2**64,
])
def test_selector_equal_to_no_member_is_unknown(selector):
    with pytest.raises(ValueError) as excinfo:
        sort([1, 2], selector)
    assert str(excinfo.value) == UNKNOWN_SORT_TYPE
    assert entries(excinfo.tb) == [(SORT, LINES["UnknownSortType"])]


def test_unknown_selector_raises_the_value_error_found_at_import(monkeypatch):
    monkeypatch.setattr(builtins, "ValueError", Boom)
    monkeypatch.setattr(tidyarray, "ValueError", Boom, raising=False)
    try:
        sort([1], 9)
    except Exception as e:  # not pytest.raises: it needs the real ValueError
        error = e
    monkeypatch.undo()
    assert type(error) is ValueError and str(error) == UNKNOWN_SORT_TYPE


@pytest.mark.parametrize("how", ["eq", "truth"])
@pytest.mark.parametrize("member", MEMBERS)
def test_failing_comparison_is_raised_on_its_line(member, how):
    with pytest.raises(Boom) as excinfo:
        sort([2, 1], FailsAt(member, how))
    assert str(excinfo.value) == how
    assert entries(excinfo.tb) == [(SORT, COMPARE[member])]


# ---------------------------------------------------------------------------
# Globals looked up at each use

def test_missing_np_is_a_name_error_unless_builtins_has_it(monkeypatch):
    monkeypatch.delattr(tidyarray, "np")
    with pytest.raises(NameError) as excinfo:
        sort([2, 1], 0)
    assert str(excinfo.value) == "name 'np' is not defined"
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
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


# While SortType is the class the import made, unchanged, an int or member
# selector picks its kernel with no comparison to show: anything that could
# make the comparisons show has them run.
class SameHashAsSortType:
    """A namespace key that every lookup of SortType compares with."""

    def __init__(self):
        self.comparisons = 0

    def __hash__(self):
        return hash("SortType")

    def __eq__(self, other):
        self.comparisons += 1
        return self is other


def test_a_namespace_key_of_another_type_has_the_lookups_run(monkeypatch):
    namespace = vars(tidyarray)
    sort_type = namespace.pop("SortType")
    key = SameHashAsSortType()
    namespace[key] = None
    namespace["SortType"] = sort_type  # behind the key in the probe sequence
    key.comparisons = 0  # the insertion compared with it
    try:
        assert sort([2, 1], SortType.RADIX_SORT) == [1, 2]
        # A lookup of SortType for each of the four comparisons, each comparing
        # with the key (twice when the probe sequence passes it twice).
        assert key.comparisons in (4, 8)
    finally:
        del namespace[key]


def test_a_changed_sort_type_has_its_comparisons_run(monkeypatch):
    seen = []

    def recording_eq(self, other):
        seen.append(other)
        return int(self) == int(other)

    monkeypatch.setattr(SortType, "__eq__", recording_eq)
    monkeypatch.setattr(SortType, "__hash__", int.__hash__)
    assert sort([2, 1], SortType.RADIX_SORT) == [1, 2]
    assert seen == MEMBERS
    monkeypatch.undo()
    seen.clear()
    assert sort([2, 1], SortType.RADIX_SORT) == [1, 2] and seen == []


def test_a_changed_metaclass_has_the_member_lookups_run(monkeypatch):
    looked_up = []
    meta = type(SortType)

    def recording_getattribute(cls, name):
        if cls is SortType:
            looked_up.append(name)
        return type.__getattribute__(cls, name)

    monkeypatch.setattr(meta, "__getattribute__", recording_getattribute)
    assert sort([2, 1], 3) == [1, 2]
    monkeypatch.undo()
    assert looked_up == [m.name for m in MEMBERS]


def test_missing_sort_type_fails_on_the_first_comparison(monkeypatch):
    monkeypatch.delattr(tidyarray, "SortType")
    with pytest.raises(NameError) as excinfo:
        sort([2, 1], 0)
    assert str(excinfo.value) == "name 'SortType' is not defined"
    assert entries(excinfo.tb) == [(SORT, COMPARE[0])]


def test_missing_member_fails_on_its_comparison(monkeypatch):
    class OnlyTwo:
        BUBBLE_SORT, QUICK_SORT = 0, 1

    monkeypatch.setattr(tidyarray, "SortType", OnlyTwo)
    assert sort([2, 1], 1) == [1, 2]
    with pytest.raises(AttributeError) as excinfo:
        sort([2, 1], 2)
    assert "COUNTING_SORT" in str(excinfo.value)
    assert entries(excinfo.tb) == [(SORT, COMPARE[2])]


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
@pytest.mark.parametrize("code", [0, 1, 3])
def test_tolist_result_must_be_a_list_or_none(result, outcome, code, rebind_np):
    odd = type("Odd", (OddList,), {"result": result})
    rebind_np(array=lambda items, dtype: numpy.array(items, dtype=dtype).view(odd))
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome)) as excinfo:
            sort([2, 1], code)
        assert str(excinfo.value) == str(outcome)
        assert entries(excinfo.tb) == [(SORT, CALL[code])]
    else:
        assert sort([2, 1], code) == outcome
