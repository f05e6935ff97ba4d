"""What Python code can do to an array that a sort may hold.

The stand-in for np (fuzz_tidyarray_numpy.py) meddles with the arrays it
handed out before each of its calls, and the signal net's handler
(tests/support/attack.py) with the arrays a stand-in kept, at the sort's
polls; both through change().
"""

import warnings

import numpy

from byte_source import INT32_MAX, INT32_MIN, ByteSource

# The number of changes change() knows.
CHANGES = 8
FILL_VALUES = (0, 1, -1, 10**6, -(10**6), INT32_MAX, INT32_MIN, 7)


def live(array: numpy.ndarray) -> bool:
    """Whether the memory of an array's elements is still there. NumPy lets
    the memory of an array go under the views of it (resize with
    refcheck=False, __setstate__); NumPy itself then reads or writes freed
    memory through such a view, which is no fault of a sort's. The memory of
    the last ndarray of the chain is kept by its base, if it has one; a view
    is live while its elements lie inside that memory (an owner whose memory
    was swapped through `.data` no longer holds the view's)."""
    owner = array
    while isinstance(owner.base, numpy.ndarray):
        owner = owner.base
    if owner is array or array.size == 0:
        return True
    start = array.__array_interface__["data"][0]
    low = start + sum(min(0, (n - 1) * s) for n, s in zip(array.shape, array.strides))
    high = start + array.itemsize + sum(max(0, (n - 1) * s)
                                        for n, s in zip(array.shape, array.strides))
    owned = owner.__array_interface__["data"][0]
    return owned <= low and high <= owned + owner.nbytes


def change(target: numpy.ndarray, action: int, source: ByteSource):
    """Does change `action` (0 .. CHANGES - 1) to target, with the details
    from the bytes: write values into it, resize it, free its memory through
    __setstate__, swap its memory through `.data` (NumPy 1.x), reshape it,
    make it read-only. A change NumPy refuses leaves the array as it was; so
    does a write into a view whose memory is gone (live)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if action == 0:
                value = source.pick(FILL_VALUES)
                if live(target):
                    target.flags.writeable = True
                    target[...] = value
            elif action == 1:
                at, value = source.below(max(1, target.size)), source.pick(FILL_VALUES)
                if live(target):
                    target.flags.writeable = True
                    target.flat[at] = value
            elif action == 2:
                target.resize(source.pick((0, 1, target.size // 2, 2 * target.size + 1, 600)),
                              refcheck=False)
            elif action == 3:
                target.resize(source.pick((0, 2 * target.size + 1)))
            elif action == 4:
                length = source.pick((0, 1, target.size, 300))
                target.__setstate__((1, (length,), numpy.dtype(numpy.int32), False,
                                     bytes(4 * length)))
            elif action == 5:
                target.data = bytearray(target.nbytes)  # NumPy 1.x only
            elif action == 6:
                target.shape = (1, target.size)
            else:
                target.flags.writeable = False
    except Exception:
        pass  # refused: the array is as it was
