"""How tidyarray.sort's lookups of np, and of what it takes from np, fail:
each failure is raised as the lookup raised it, on the line of the statement
that made the lookup, and each use of np looks it up anew."""

import builtins
import sys
import types

import numpy
import pytest

import tidyarray
from support.stand_ins import Boom, NumpyShim
from support.traceback_lines import CALL, KERNELS, LINES, SORT, entries
from tidyarray import sort


class SameHashAsNp:
    """A module-namespace key that the dict compares with "np" (same hash)
    once "np" itself is gone, and whose comparison raises while armed."""

    def __init__(self):
        self.armed = False
        self.comparisons = 0
        self.error = Boom("comparison with a namespace key")

    def __hash__(self):
        return hash("np")

    def __eq__(self, other):
        self.comparisons += 1
        if self.armed:
            raise self.error
        return self is other


@pytest.fixture
def key_beside_a_deleted_np(monkeypatch):
    """Deletes tidyarray.np and puts a SameHashAsNp in the namespace, which
    every lookup of np then compares with."""
    namespace = vars(tidyarray)
    monkeypatch.delattr(tidyarray, "np")
    key = SameHashAsNp()
    namespace[key] = 0
    # How often one lookup compares with the key: a probe sequence may pass
    # the key's slot more than once, as it does under some hash seeds.
    namespace.get("np")
    key.comparisons_per_lookup, key.comparisons = key.comparisons, 0
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    try:
        yield key
    finally:
        key.armed = False
        del namespace[key]  # before monkeypatch puts np back, which compares with it
    assert unraisable == []  # no error of a lookup was swallowed and reported


# The statement's first lookup of np raises in its first comparison, as
# when Python runs the statement.
def test_error_of_the_namespace_lookup_of_np_passes_out_unchanged(key_beside_a_deleted_np):
    key = key_beside_a_deleted_np
    key.armed = True
    with pytest.raises(Boom) as excinfo:
        sort([2, 1], 0)
    assert excinfo.value is key.error
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
    assert key.comparisons == 1


def test_error_of_the_builtins_lookup_of_np_passes_out_unchanged(monkeypatch):
    # With np gone from the namespace the lookup goes on in builtins, whose
    # module __getattr__ may raise another error than AttributeError.
    error = Boom("lookup in builtins")

    def refuse(name):
        raise error

    monkeypatch.delattr(tidyarray, "np")
    vars(builtins)["__getattr__"] = refuse
    try:
        with pytest.raises(Boom) as excinfo:
            sort([2, 1], 0)
    finally:
        del vars(builtins)["__getattr__"]
    assert excinfo.value is error
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]


def test_a_missing_np_is_looked_up_once(key_beside_a_deleted_np):
    with pytest.raises(NameError, match="name 'np' is not defined") as excinfo:
        sort([2, 1], 0)
    assert entries(excinfo.tb) == [(SORT, LINES["BuildArray"])]
    assert key_beside_a_deleted_np.comparisons == key_beside_a_deleted_np.comparisons_per_lookup


def array_switching_np_to(second, calls):
    """An np whose `array`, as it is read, rebinds tidyarray.np to `second`
    (deletes it when `second` is None) and gives a function that records the
    dtype it is called with."""
    def array(items, dtype):
        calls.append(dtype)
        return numpy.array(items, dtype=dtype)

    class SwitchesNp:
        def __getattr__(self, name):
            if name == "array":
                if second is None:
                    del tidyarray.np
                else:
                    tidyarray.np = second
                return array
            return getattr(numpy, name)

    return SwitchesNp()


ANOTHER_INT32 = numpy.dtype(numpy.int32)  # int32 under another identity than numpy.int32


def test_the_dtype_is_read_from_np_looked_up_again(monkeypatch):
    calls = []
    second = NumpyShim(int32=ANOTHER_INT32)
    monkeypatch.setattr(tidyarray, "np", array_switching_np_to(second, calls))
    assert sort([2, 1], 0) == [1, 2]
    assert calls == [ANOTHER_INT32] and calls[0] is ANOTHER_INT32
    assert tidyarray.np is second


@pytest.mark.parametrize("np, error, message, where", [
    # np is gone by the time the dtype is looked up
    (lambda calls: array_switching_np_to(None, calls), NameError,
     "name 'np' is not defined", [(SORT, LINES["BuildArray"])]),
    # the np found then has no int32
    (lambda calls: array_switching_np_to(types.SimpleNamespace(), calls), AttributeError,
     "'types.SimpleNamespace' object has no attribute 'int32'", [(SORT, LINES["BuildArray"])]),
    (lambda calls: types.SimpleNamespace(array=numpy.array), AttributeError,
     "'types.SimpleNamespace' object has no attribute 'int32'", [(SORT, LINES["BuildArray"])]),
    (lambda calls: types.SimpleNamespace(array=numpy.array, int32=numpy.int32), AttributeError,
     "'types.SimpleNamespace' object has no attribute 'zeros'",
     [(SORT, CALL[2]), (KERNELS[2], LINES["CountArray"])]),
], ids=["np-deleted", "second-np-without-int32", "np-without-int32", "np-without-zeros"])
def test_failed_lookup_through_np_is_raised_on_its_statement(np, error, message, where,
                                                              monkeypatch):
    calls = []
    monkeypatch.setattr(tidyarray, "np", np(calls))
    with pytest.raises(error) as excinfo:
        sort([2, 1], 2)
    assert str(excinfo.value) == message
    assert entries(excinfo.tb) == where
    assert calls == []  # nothing was called with a dtype that was not found


def test_the_conversion_gets_arr_as_the_lookups_left_it(monkeypatch):
    # The statement reads arr when it calls np.array, after np.int32.
    arr = [3, 1, 2]

    class AppendsWhenInt32IsRead:
        def __getattr__(self, name):
            if name == "int32":
                arr.append(0)
            return getattr(numpy, name)

    monkeypatch.setattr(tidyarray, "np", AppendsWhenInt32IsRead())
    assert sort(arr, 3) == [0, 1, 2, 3]
