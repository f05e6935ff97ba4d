"""The array np.array gave can change after sort has checked it: the
selector's comparison runs Python code between that check and the kernel.
Each kernel takes its own view of the array, so a change that makes it no
longer a one-dimensional int32 array is refused there, before any element is
read or written."""

import warnings

import numpy
import pytest

import tidyarray
from support.codes import CODES
from support.stand_ins import NumpyShim
from support.traceback_lines import CALL, KERNELS, SORT, VIEW, entries
from tidyarray import sort


def set_in_place(array, attribute, value):
    # In place, as a caller's code can still do it: NumPy 2.5 deprecates
    # setting shape and dtype in favour of a new view, which would leave this
    # array as it was.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        setattr(array, attribute, value)


def reshape(array):
    set_in_place(array, "shape", (2, 2))


def retype(array):
    set_in_place(array, "dtype", numpy.int16)  # the same memory read as 8 shorts


class ChangesTheArrayWhenSelected:
    """Equal to member `code` only, and then changes the array np.array made."""

    def __init__(self, code, change, made):
        self.code = code
        self.change = change
        self.made = made

    def __eq__(self, other):
        if other != self.code:
            return False
        self.change(self.made[0])
        return True

    __hash__ = None


@pytest.mark.parametrize("change, message", [
    (reshape, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (retype, "Buffer dtype mismatch, expected 'int_t' but got 'short'"),
])
@pytest.mark.parametrize("code", sorted(CODES.values()))
def test_kernel_checks_the_array_again(code, change, message, monkeypatch):
    made = []

    def array(items, dtype):
        made.append(numpy.array(items, dtype=dtype))
        return made[-1]

    monkeypatch.setattr(tidyarray, "np", NumpyShim(array=array))
    with pytest.raises(ValueError) as excinfo:
        sort([4, 3, 2, 1], ChangesTheArrayWhenSelected(code, change, made))
    assert str(excinfo.value) == message
    assert entries(excinfo.tb) == [(SORT, CALL[code]), (KERNELS[code], VIEW[code])]
    assert made[0].tobytes() == numpy.array([4, 3, 2, 1], dtype=numpy.int32).tobytes()
