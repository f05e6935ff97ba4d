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


UNIFORM = "uniform int32"
SCATTERED = "uniform int32, scattered"
SMALL_RANGE = "random 0..999"
MEDIUM_RANGE = "random -500000..500000"
ASCENDING_DISTINCT = "ascending, distinct"
DESCENDING_DISTINCT = "descending, distinct"
ASCENDING_SMALL_RANGE = "ascending 0..999"

SHAPES = (
    Shape(UNIFORM, _uniform, span_fits_counting=False),
    Shape(SCATTERED, _uniform, span_fits_counting=False, scattered=True),
    Shape(SMALL_RANGE, lambda rng, n: rng.integers(0, 1000, size=n, dtype=np.int32)),
    Shape(MEDIUM_RANGE, lambda rng, n: rng.integers(-500_000, 500_001, size=n, dtype=np.int32)),
    Shape("ascending", _ascending, lomuto_quadratic=True),
    Shape("descending", lambda rng, n: _ascending(rng, n)[::-1].copy(), lomuto_quadratic=True),
    Shape("all equal", lambda rng, n: np.full(n, 123_456, dtype=np.int32), lomuto_quadratic=True),
    Shape("1% replaced", _one_percent_replaced, lomuto_quadratic=True),
    Shape(ASCENDING_DISTINCT, _ascending_distinct, lomuto_quadratic=True, span_fits_counting=False),
    Shape(DESCENDING_DISTINCT, lambda rng, n: _ascending_distinct(rng, n)[::-1].copy(),
          lomuto_quadratic=True, span_fits_counting=False),
    Shape(ASCENDING_SMALL_RANGE,
          lambda rng, n: np.sort(rng.integers(0, 1000, size=n, dtype=np.int32)),
          lomuto_quadratic=True),
)
SHAPES_BY_NAME = {s.name: s for s in SHAPES}


# Lists up to this long are timed on a pool of distinct lists; the pool
# holds fewer lists as they grow, about 10^5 items in all from n = 1000 on.
POOL_MAX_N = 10_000
POOL_LISTS = 256


def pool_size(n: int) -> int:
    return 1 if n > POOL_MAX_N else max(4, min(POOL_LISTS, 100_000 // max(n, 1)))


def make_values(shape: Shape, n: int, variant: int = 0) -> np.ndarray:
    # One generator per shape, size and pool member: every run sees the same
    # inputs, and the members of a pool differ.
    rng = np.random.default_rng([SEED, n, SHAPES.index(shape), variant])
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
