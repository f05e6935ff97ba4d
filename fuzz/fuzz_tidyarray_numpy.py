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
import meddling
import oracle
import tidyarray
from byte_source import ByteSource
from tidyarray import SortType

# np.zeros of more counters than this raises MemoryError: the counting sort
# walks every counter, and executions per second must stay high.
MAX_COUNTERS = 2**16
MEMBERS = (SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.COUNTING_SORT,
           SortType.RADIX_SORT)
# Mostly the kernels that call np themselves.
SELECTORS = (SortType.COUNTING_SORT, SortType.RADIX_SORT) * 3 + MEMBERS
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
            self._meddle(self.source, meddling.CHANGES + 1)
        result = self._result(function, argument, dtype)
        if self.first is None and function is numpy.array:
            self.first = result
        self._snapshot()
        return result

    def _snapshot(self):
        try:
            if meddling.live(self.first):
                values = sorted(numpy.ravel(self.first).tolist())
                if not self.snapshots or values != self.snapshots[-1]:
                    self.snapshots.append(values)
        except Exception:
            pass

    # What a callback does to an array it handed out before: one of the
    # first `choices` of meddling's changes, and then the rebinding of np.
    def _meddle(self, source, choices):
        if not self.handed:
            return
        target = source.pick(self.handed)
        action = source.below(choices)
        self.changed = True
        if action == meddling.CHANGES:
            tidyarray.np = numpy  # the rest of the call sees the genuine np
        else:
            meddling.change(target, action, source)

    def meddle(self, source: ByteSource):
        """What the signal net's handler does at a poll: meddles with an array
        handed out, as a call of the stand-in does first (np is left to the
        handler, whose stand-ins keep the counters within the budget),
        choosing from `source`."""
        self._meddle(source, meddling.CHANGES)
        self._snapshot()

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
            # reshape copies a strided array, which must still have its memory
            alive = earlier.size and meddling.live(earlier)
            result = earlier.reshape(-1)[start:start + n] if alive else earlier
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
    stand_in = StandIn(source)
    genuine_np = tidyarray.np
    tidyarray.np = stand_in
    watch = oracle.watch(arg, stand_in.meddle)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = tidyarray.sort(arg, selector)
    except SystemError:
        raise
    except Exception as error:
        assert stand_in.changed or isinstance(error, MemoryError) or watch.accepts(error), \
            f"the genuine behaviour raised {error!r}"
    else:
        assert type(result) is list and all(type(x) is int for x in result), f"returned {result!r}"
        if not stand_in.changed:
            assert any(result == sorted(items) for items in watch.history), f"returned {result!r}"
        else:
            assert result in stand_in.snapshots, \
                f"returned {result!r}, none of the values the array held: {stand_in.snapshots!r}"
    finally:
        tidyarray.np = genuine_np
        watch.end()
    oracle.check_unchanged(arg, watch)


if __name__ == "__main__":
    import runner

    runner.fuzz(test_one_input, [sys.modules[__name__], byte_source, list_inputs, meddling, oracle])
