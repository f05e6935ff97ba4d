"""Fuzzes tidyarray.sort under a rebound tidyarray.np whose behaviour the
bytes choose.

sort calls np.array on a copy of the list, and its counting and radix
kernels call np.zeros and np.empty for their work arrays. The stand-in
decides at each call, from the bytes:
- what it first does to the arrays it handed out before: write values into
  them, resize them, free their memory through __setstate__, swap their
  memory through `.data` (NumPy 1.x), reshape them, make them read-only;
- what it returns: the genuine array, or one of another dtype, length,
  shape, layout or writability, a view of an earlier array, or no array.

Oracle: no sanitizer report, ever. The call returns a flat, sorted list of
ints or raises an ordinary exception (never SystemError): an array changed
under the sort, reshaped included, is a ValueError. A returned list holds
the values that the first array held at some moment: when np.array
returned it, or after one of the callbacks. When the stand-in changed
nothing, the result is exactly sorted(items). The input list still holds
the same objects.
"""

import sys
import warnings

import numpy

import byte_source
import list_inputs
import tidyarray
from byte_source import INT32_MAX, INT32_MIN, ByteSource
from tidyarray import SortType

# np.zeros of more counters than this raises MemoryError: the counting sort
# walks every counter, and executions per second must stay high.
MAX_COUNTERS = 2**16
MEMBERS = (SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT)
# Mostly the kernels that call np themselves.
SELECTORS = (SortType.COUNTING_SORT, SortType.RADIX_SORT) * 3 + MEMBERS
FILL_VALUES = (0, 1, -1, 10**6, -(10**6), INT32_MAX, INT32_MIN, 7)
OTHER_DTYPES = (numpy.int64, numpy.int16, numpy.uint32, numpy.float32, ">i4", "<i4",
                numpy.intc, numpy.int8)


class SubArray(numpy.ndarray):
    pass


class StandIn:
    """tidyarray.np: array, zeros and empty as the bytes say; every other
    attribute is NumPy's."""

    def __init__(self, source: ByteSource):
        self.source = source
        self.handed = []      # every array handed out, and the memory behind views
        self.first = None     # what np.array returned
        self.snapshots = []   # the first array's values when it was returned and after callbacks
        self.changed = False  # whether anything but the genuine behaviour happened

    def __getattr__(self, name):
        return getattr(numpy, name)

    def array(self, obj, dtype=None):
        return self._call(numpy.array, obj, dtype)

    def zeros(self, shape, dtype=None):
        if isinstance(shape, int) and shape > MAX_COUNTERS:
            raise MemoryError("more counters than the fuzzing budget")
        return self._call(numpy.zeros, shape, dtype)

    def empty(self, shape, dtype=None):
        return self._call(numpy.empty, shape, dtype)

    def _call(self, function, argument, dtype):
        for _ in range(self.source.below(3)):
            self._meddle()
        result = self._result(function, argument, dtype)
        if self.first is None and function is numpy.array:
            self.first = result
        self._snapshot()
        return result

    def _snapshot(self):
        try:
            self.snapshots.append(sorted(numpy.ravel(self.first).tolist()))
        except Exception:
            pass

    # What a callback does to an array it handed out before.
    def _meddle(self):
        source = self.source
        if not self.handed:
            return
        target = source.pick(self.handed)
        action = source.below(9)
        self.changed = True
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                if action == 0:
                    target.flags.writeable = True
                    target[...] = source.pick(FILL_VALUES)
                elif action == 1:
                    target.flags.writeable = True
                    target.flat[source.below(max(1, target.size))] = source.pick(FILL_VALUES)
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
                elif action == 7:
                    target.flags.writeable = False
                else:
                    tidyarray.np = numpy  # the rest of the call sees the genuine np
        except Exception:
            pass  # refused: the array is as it was

    # What the call returns.
    def _result(self, function, argument, dtype):
        source = self.source
        genuine = function(argument, dtype=dtype)
        self.handed.append(genuine)
        kind = source.below(12)
        if kind < 4:
            return genuine
        self.changed = True
        n = genuine.size
        if kind == 4:
            result = genuine.astype(source.pick(OTHER_DTYPES))
        elif kind == 5:
            result = function(max(0, n + source.pick((-2, -1, 1, 2, n))), dtype=numpy.int32)
        elif kind == 6:
            result = genuine.reshape(source.pick(((1, n), (n, 1), (n,))))
        elif kind == 7:
            wide = numpy.zeros(2 * n, dtype=numpy.int32)
            wide[::2] = genuine
            self.handed.append(wide)
            result = wide[::2]
        elif kind == 8:
            result = genuine
            result.flags.writeable = False
        elif kind == 9:
            earlier = source.pick(self.handed)
            start = source.below(3)
            result = earlier.reshape(-1)[start:start + n] if earlier.size else earlier
        elif kind == 10:
            result = genuine.view(SubArray)
        else:
            result = source.pick((None, [0] * n, memoryview(genuine), numpy.int32(n),
                                  numpy.arange(n, dtype=numpy.int32)[::-1]))
        if isinstance(result, numpy.ndarray):
            self.handed.append(result)
        return result


def values(source: ByteSource) -> list:
    return list_inputs.items(source, mixed=False)


def test_one_input(data: bytes):
    source = ByteSource(data)
    selector = source.pick(SELECTORS)
    arg = values(source)
    before = list(arg)
    stand_in = StandIn(source)
    genuine_np = tidyarray.np
    tidyarray.np = stand_in
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = tidyarray.sort(arg, selector)
    except SystemError:
        raise
    except Exception as error:
        assert stand_in.changed or isinstance(error, MemoryError), \
            f"the genuine behaviour raised {error!r}"
    else:
        assert type(result) is list and all(type(x) is int for x in result), f"returned {result!r}"
        if not stand_in.changed:
            assert result == sorted(arg), f"returned {result!r}"
        else:
            assert result in stand_in.snapshots, \
                f"returned {result!r}, none of the values the array held: {stand_in.snapshots!r}"
    finally:
        tidyarray.np = genuine_np
    assert len(arg) == len(before) and all(a is b for a, b in zip(arg, before)), \
        "the input list changed"


if __name__ == "__main__":
    import runner

    runner.fuzz(test_one_input, [sys.modules[__name__], byte_source, list_inputs])
