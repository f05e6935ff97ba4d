"""The input lists: which values, in which order, and where their ints live.

Every list is made of fresh int objects, as a program that just built its
data has them. In most shapes they were allocated in list order, so reading
the list walks memory forwards; in the scattered shape they were allocated
in value order and then shuffled, so reading the list jumps about the heap.

Short lists come as a pool of distinct lists of the same shape, which the
timed calls cycle through, so that no sort is timed on one list that the
branch predictor has learnt by heart.
"""

from __future__ import annotations

import array
import zlib
from dataclasses import dataclass
from typing import Callable

import numpy as np

SEED = 20240611


@dataclass(frozen=True)
class Shape:
    name: str
    make: Callable[[np.random.Generator, int], np.ndarray]  # int32 values in list order
    lomuto_quadratic: bool = False  # quadratic for tidylist's quick sort
    span_fits_counting: bool = True  # max - min small enough to count
    scattered: bool = False  # int objects allocated in value order, not list order


def _uniform(rng, n):
    return rng.integers(-2**31, 2**31, size=n, dtype=np.int64).astype(np.int32)


def _ascending(rng, n):
    return np.arange(n, dtype=np.int32)


def _distinct_full_range(rng, n):
    """n distinct values from the whole int32 range, in random order."""
    values = np.unique(rng.integers(-2**31, 2**31, size=n + n // 8 + 16, dtype=np.int64))
    while values.size < n:  # a draw this short of distinct values is all but impossible
        values = np.union1d(values, rng.integers(-2**31, 2**31, size=n, dtype=np.int64))
    return rng.permutation(values)[:n].astype(np.int32)


def _ascending_distinct(rng, n):
    return np.sort(_distinct_full_range(rng, n))


def _one_percent_replaced(rng, n):
    values = np.arange(n, dtype=np.int32)
    where = rng.choice(n, size=max(1, n // 100), replace=False)
    values[where] = rng.integers(0, n, size=where.size, dtype=np.int32)
    return values


def _eight_values(rng, n):
    """Each item one of 8 values, spread over 1000..1875: outside the
    interpreter's cache of small ints, so each item is an int of its own."""
    return (1000 + 125 * rng.integers(0, 8, size=n)).astype(np.int32)


def _nearly_sorted(rng, n):
    """Ascending distinct values with 1% of the items swapped in pairs at
    random places (at least one pair)."""
    values = _ascending_distinct(rng, n)
    if n >= 2:
        where = rng.choice(n, size=2 * max(1, n // 200), replace=False)
        values[where] = values[where.reshape(2, -1)[::-1].ravel()]
    return values


def _last_smallest(rng, n):
    """Ascending distinct values, the smallest of them moved to the end."""
    return np.roll(_ascending_distinct(rng, n), -1)


def _organ_pipe(rng, n):
    """Distinct values rising to the largest, then falling: every other one
    in ascending order, the rest in descending order after them."""
    values = _ascending_distinct(rng, n)
    return np.concatenate([values[0::2], values[1::2][::-1]])


def _four_runs(rng, n):
    """Distinct values in four ascending runs of about n/4, each from all over the range."""
    values = _distinct_full_range(rng, n)
    return np.concatenate([np.sort(run) for run in np.array_split(values, 4)])


UNIFORM = "uniform int32"
SCATTERED = "uniform int32, scattered"
SMALL_RANGE = "random 0..999"
MEDIUM_RANGE = "random -500000..500000"
EIGHT_VALUES = "8 distinct values"
ASCENDING = "ascending 0..n-1"
DESCENDING = "descending n-1..0"
SHUFFLED_RANGE = "shuffled 0..n-1"
ALL_EQUAL = "all equal"
ONE_PERCENT_REPLACED = "1% replaced"
ASCENDING_DISTINCT = "ascending, distinct"
DESCENDING_DISTINCT = "descending, distinct"
NEARLY_SORTED = "nearly sorted (1% swapped)"
LAST_SMALLEST = "sorted, last element smallest"
ORGAN_PIPE = "organ pipe"
FOUR_RUNS = "4 sorted runs"
ASCENDING_SMALL_RANGE = "ascending 0..999"

SHAPES = (
    Shape(UNIFORM, _uniform, span_fits_counting=False),
    Shape(SCATTERED, _uniform, span_fits_counting=False, scattered=True),
    Shape(SMALL_RANGE, lambda rng, n: rng.integers(0, 1000, size=n, dtype=np.int32)),
    Shape(MEDIUM_RANGE, lambda rng, n: rng.integers(-500_000, 500_001, size=n, dtype=np.int32)),
    # Lomuto's partition moves every copy of the pivot to one side, so a few
    # values repeated that often make it quadratic.
    Shape(EIGHT_VALUES, _eight_values, lomuto_quadratic=True),
    Shape(ASCENDING, _ascending, lomuto_quadratic=True),
    Shape(DESCENDING, lambda rng, n: _ascending(rng, n)[::-1].copy(), lomuto_quadratic=True),
    Shape(SHUFFLED_RANGE, lambda rng, n: rng.permutation(n).astype(np.int32)),
    Shape(ALL_EQUAL, lambda rng, n: np.full(n, 123_456, dtype=np.int32), lomuto_quadratic=True),
    Shape(ONE_PERCENT_REPLACED, _one_percent_replaced, lomuto_quadratic=True),
    Shape(ASCENDING_DISTINCT, _ascending_distinct, lomuto_quadratic=True, span_fits_counting=False),
    Shape(DESCENDING_DISTINCT, lambda rng, n: _ascending_distinct(rng, n)[::-1].copy(),
          lomuto_quadratic=True, span_fits_counting=False),
    Shape(NEARLY_SORTED, _nearly_sorted, lomuto_quadratic=True, span_fits_counting=False),
    Shape(LAST_SMALLEST, _last_smallest, lomuto_quadratic=True, span_fits_counting=False),
    Shape(ORGAN_PIPE, _organ_pipe, lomuto_quadratic=True, span_fits_counting=False),
    Shape(FOUR_RUNS, _four_runs, lomuto_quadratic=True, span_fits_counting=False),
    Shape(ASCENDING_SMALL_RANGE,
          lambda rng, n: np.sort(rng.integers(0, 1000, size=n, dtype=np.int32)),
          lomuto_quadratic=True),
)
SHAPES_BY_NAME = {s.name: s for s in SHAPES}

# The inputs that real programs are full of: on each of them, at every size
# of GRID_SIZES, the radix and counting sorts are held to the fastest peer
# (bench/goals.py), and at n = 10^6 their peak memory to sorted()'s.
GRID_SHAPES = (UNIFORM, SMALL_RANGE, EIGHT_VALUES, ASCENDING_DISTINCT, DESCENDING_DISTINCT,
               ASCENDING, NEARLY_SORTED, LAST_SMALLEST, ORGAN_PIPE, ALL_EQUAL, FOUR_RUNS)
GRID_SIZES = (100, 10_000, 1_000_000)


# Lists up to this long are timed on a pool of distinct lists; the pool
# holds fewer lists as they grow, about 10^5 items in all from n = 1000 on.
POOL_MAX_N = 10_000
POOL_LISTS = 256


def pool_size(n: int) -> int:
    return 1 if n > POOL_MAX_N else max(4, min(POOL_LISTS, 100_000 // max(n, 1)))


def make_values(shape: Shape, n: int, variant: int = 0) -> np.ndarray:
    # One generator per shape, size and pool member: every run sees the same
    # inputs, and the members of a pool differ. The shape enters by its name,
    # so that adding a shape changes no other shape's lists.
    rng = np.random.default_rng([SEED, n, zlib.crc32(shape.name.encode()), variant])
    return shape.make(rng, n)


def fresh_int_list(values: np.ndarray) -> list:
    """A list of new int objects allocated in list order."""
    return array.array("i", values.astype(np.int32).tobytes()).tolist()


def make_items(shape: Shape, n: int, variant: int = 0) -> list:
    """The input list of the shape: its values in list order, each a fresh int."""
    values = make_values(shape, n, variant)
    if not shape.scattered:
        return fresh_int_list(values)
    # Allocate the ints in ascending value order, then put each where the
    # list order wants it: neighbours in the list are far apart in memory.
    order = np.argsort(values, kind="stable")
    by_value = fresh_int_list(values[order])
    rank = np.empty(n, dtype=np.int64)
    rank[order] = np.arange(n)
    return [by_value[r] for r in rank.tolist()]


def make_pool(shape: Shape, n: int) -> list[list]:
    """The lists one input's timed calls cycle through: pool_size(n) distinct
    lists of the shape, the first of them make_items(shape, n)."""
    return [make_items(shape, n, variant) for variant in range(pool_size(n))]
