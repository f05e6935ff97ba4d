"""tidyarray.sort may know what its lookups of np, numpy's functions and
SortType find while the dicts they read are unchanged. Each case first makes
a call with everything genuine, so that the lookups are known, then changes
a dict (or np's class) and checks that the next lookup sees the change, as a
lookup made afresh does: the same comparisons of dict keys, the same calls."""

import sys
import textwrap
import types

import numpy
import pytest

import tidyarray
from support.processes import script_output
from support.stand_ins import Recorder
from tidyarray import SortType, sort

# A sort made with numpy.empty patched, after one that warms the lookups:
# its result, and whether the patch was called as the array route calls it.
SORT_WITH_EMPTY_PATCHED = """
        import numpy
        from tidyarray import SortType, sort

        def sort_with_empty_patched():
            real = numpy.empty
            calls = []
            def empty(length, dtype):
                calls.append(dtype)
                return real(length, dtype=dtype)
            sort([3, 1, 2], SortType.RADIX_SORT)
            numpy.empty = empty
            return sort([3, 1, 2], SortType.RADIX_SORT), calls == [numpy.int32]
"""


# A sort by an int code with SortType rebound to a class whose members record
# their comparisons, after one that warms the lookups: its result, and
# whether the members were compared as Python compares them.
SORT_WITH_SORT_TYPE_REBOUND = """
        import tidyarray
        from tidyarray import SortType, sort

        def sort_with_sort_type_rebound():
            compared = []

            class Member:
                def __init__(self, code):
                    self.code = code

                def __eq__(self, other):
                    compared.append(self.code)
                    return other == self.code

                __hash__ = None

            class Rebound:
                BUBBLE_SORT, QUICK_SORT, COUNTING_SORT, RADIX_SORT = map(Member, range(4))

            sort([3, 1, 2], SortType.RADIX_SORT)
            tidyarray.SortType = Rebound
            try:
                return sort([3, 1, 2], 3), compared == [0, 1, 2, 3]
            finally:
                tidyarray.SortType = SortType
"""


def warm_call():
    assert sort([3, 1, 2], SortType.RADIX_SORT) == [1, 2, 3]


class KeyNamed:
    """A key that a dict compares with the str `name` (same hash), counting
    its comparisons."""

    def __init__(self, name):
        self.name = name
        self.comparisons = 0

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.comparisons += 1
        return self is other


@pytest.fixture
def key_ahead_of():
    """Puts a KeyNamed(name) into a dict where every lookup of name meets it
    first: name is taken out, the key takes its slot, name goes back after."""
    placed = []

    def place(namespace, name):
        value = namespace.pop(name)
        key = KeyNamed(name)
        namespace[key] = None
        namespace[name] = value
        placed.append((namespace, key))
        key.comparisons = 0
        namespace.get(name)
        key.per_lookup, key.comparisons = key.comparisons, 0
        assert key.per_lookup > 0
        return key

    yield place
    for namespace, key in placed:
        del namespace[key]


# How often one radix, quick or counting sort of three values looks each
# name up: np four times for the radix sort (np.array, np.int32, np.empty,
# np.int32), SortType once for each member compared, as Python would.
@pytest.mark.parametrize("module, name, sort_type, lookups", [
    (numpy, "array", SortType.QUICK_SORT, 1),
    (numpy, "zeros", SortType.COUNTING_SORT, 1),
    (numpy, "empty", SortType.RADIX_SORT, 1),
    (numpy, "int32", SortType.RADIX_SORT, 2),
    (tidyarray, "np", SortType.RADIX_SORT, 4),
    (tidyarray, "SortType", SortType.RADIX_SORT, 4),
])
def test_a_key_added_after_a_call_is_compared_at_every_lookup(module, name, sort_type, lookups,
                                                              key_ahead_of):
    warm_call()
    key = key_ahead_of(vars(module), name)
    for _ in range(2):
        assert sort([3, 1, 2], sort_type) == [1, 2, 3]
    assert key.comparisons == 2 * lookups * key.per_lookup


def recording_empty(calls):
    real = numpy.empty

    def empty(length, dtype):
        calls.append(dtype)
        return real(length, dtype=dtype)
    return empty


def clone_of_numpy(**replaced):
    """A plain module with numpy's entries, some replaced."""
    clone = types.ModuleType("numpy")
    vars(clone).update(vars(numpy))
    vars(clone).update(replaced)
    return clone


def assign_watched_class(monkeypatch, calls):
    class Watched(type(numpy)):
        def __getattribute__(self, name):
            calls.append(name)
            return super().__getattribute__(name)
    monkeypatch.setattr(numpy, "__class__", Watched)


CHANGES = {
    "numpy.empty replaced": (
        lambda monkeypatch, calls: monkeypatch.setattr(numpy, "empty", recording_empty(calls)),
        [numpy.int32]),
    "np a clone of numpy with its own empty": (
        lambda monkeypatch, calls: monkeypatch.setattr(
            tidyarray, "np", clone_of_numpy(empty=recording_empty(calls))),
        [numpy.int32]),
    "numpy's class one that sees each lookup": (
        assign_watched_class, ["array", "int32", "empty", "int32"]),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_a_change_after_a_call_is_seen_by_the_next(change, monkeypatch):
    make, expected = change
    warm_call()
    calls = []
    make(monkeypatch, calls)
    assert sort([3, 1, 2], SortType.RADIX_SORT) == [1, 2, 3]
    monkeypatch.undo()
    assert calls == expected


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_a_change_made_by_a_selector_is_seen_later_in_the_call(change, monkeypatch):
    # The array is made before the comparisons, the scratch array after them.
    make, expected = change
    warm_call()
    calls = []

    class ChangesOnFirstComparison(Recorder):
        def __eq__(self, other):
            if not self.seen:
                make(monkeypatch, calls)
            return super().__eq__(other)

    assert sort([3, 1, 2], ChangesOnFirstComparison(SortType.RADIX_SORT, [])) == [1, 2, 3]
    monkeypatch.undo()
    assert calls == expected[-2:]


def test_sort_type_rebound_after_a_call_is_seen_by_the_next():
    # With np genuine, so that numpy's lookups stay known.
    namespace = {}
    exec(textwrap.dedent(SORT_WITH_SORT_TYPE_REBOUND), namespace)
    result, seen_as_without_the_cache = namespace["sort_with_sort_type_rebound"]()
    assert (result, seen_as_without_the_cache) == ([1, 2, 3], True)


def test_a_change_undone_before_the_next_call_leaves_it_genuine(monkeypatch):
    warm_call()
    calls = []
    monkeypatch.setattr(numpy, "empty", recording_empty(calls))
    monkeypatch.undo()
    assert sort([3, 1, 2], SortType.RADIX_SORT) == [1, 2, 3]
    assert calls == []


def test_a_change_made_at_interpreter_exit_is_seen():
    # The cycle is collected at exit, after sys.modules is cleared and
    # before the module namespaces are: a finalizer that patches numpy and
    # sorts then must get its patch called, as at any other time.
    output = script_output(SORT_WITH_EMPTY_PATCHED + """
        import gc, os

        class PatchesAndSorts:
            def __del__(self):
                result, patch_called = sort_with_empty_patched()
                os.write(1, f"{result} {patch_called}".encode())

        gc.disable()
        cycle = PatchesAndSorts()
        cycle.me = cycle
        sort([3, 1, 2], SortType.RADIX_SORT)
        del cycle
    """)
    assert output == "[1, 2, 3] True"


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers are 3.12+")
@pytest.mark.parametrize("change, sort_after_it", [
    (SORT_WITH_EMPTY_PATCHED, "sort_with_empty_patched"),
    (SORT_WITH_SORT_TYPE_REBOUND, "sort_with_sort_type_rebound"),
], ids=["numpy.empty replaced", "SortType rebound"])
def test_without_a_dict_watcher_to_be_had_every_lookup_is_made(change, sort_after_it):
    pytest.importorskip("_testcapi")
    output = script_output("""
        import _testcapi
        while True:  # every watcher slot of the interpreter taken
            try:
                _testcapi.add_dict_watcher(0)
            except RuntimeError:
                break
    """ + change + f"""
        result, seen_as_without_the_cache = {sort_after_it}()
        print(result, seen_as_without_the_cache)
    """)
    assert output.split() == ["[1,", "2,", "3]", "True"]
