"""The classic benchmark shapes at scale, plainly and pushed to the int32 edges.

Each algorithm gets the largest size at which it finishes quickly: the bubble
sort is quadratic everywhere, tidylist's Lomuto quick sort on every shape that
is sorted or nearly so, or made of few distinct values.
"""

import random

import pytest

from tests.support.call_paths import INT32_MAX, INT32_MIN
from tests.support.sorters import SORTERS

SIZES = {
    ("tidylist", "bubble"): 2_000,
    ("tidylist", "quick"): 10_000,
    ("tidyarray", "bubble"): 2_000,
}
DEFAULT_SIZE = 100_000


def shape_values(shape, n, rng):
    """Values from 0 to n - 1 in the given shape."""
    ascending = list(range(n))
    if shape == "random":
        return [rng.randrange(n) for _ in range(n)]
    if shape == "descending":
        return ascending[::-1]
    if shape == "ascending":
        return ascending
    if shape == "3 exchanges":
        for _ in range(3):
            i, j = rng.randrange(n), rng.randrange(n)
            ascending[i], ascending[j] = ascending[j], ascending[i]
        return ascending
    if shape == "10 random at the end":
        return ascending[:-10] + [rng.randrange(n) for _ in range(10)]
    if shape == "1% replaced":
        for i in rng.sample(range(n), n // 100):
            ascending[i] = rng.randrange(n)
        return ascending
    if shape == "4 repeated values":
        values = rng.sample(range(n), 4)
        return [rng.choice(values) for _ in range(n)]
    if shape == "all equal":
        return [n // 3] * n
    if shape == "organ pipe":
        return ascending[: n // 2] + ascending[: n - n // 2][::-1]
    raise ValueError(shape)


SHAPES = ["random", "descending", "ascending", "3 exchanges", "10 random at the end",
          "1% replaced", "4 repeated values", "all equal", "organ pipe"]


def placed(values, placement, n):
    """Moves the shape's values 0..n-1 to a part of the int32 range."""
    if placement == "plain":
        return values
    if placement == "bottom edge":
        return [INT32_MIN + v for v in values]
    if placement == "top edge":
        return [INT32_MAX - (n - 1) + v for v in values]
    if placement == "whole range":  # 0 and n - 1 map to INT32_MIN and INT32_MAX
        return [INT32_MIN + v * (2**32 - 1) // (n - 1) for v in values]
    raise ValueError(placement)


# Counting over the whole int32 range costs seconds per call; the other
# placements already take the counting sort to both edges.
PLACEMENTS = ["plain", "bottom edge", "top edge", "whole range"]


def cases():
    for sorter in SORTERS:
        for shape in SHAPES:
            for placement in PLACEMENTS:
                if sorter.algorithm == "counting" and placement == "whole range":
                    continue
                yield pytest.param(sorter, shape, placement, id=f"{sorter.name}-{shape}-{placement}")


@pytest.mark.parametrize("sorter, shape, placement", list(cases()))
def test_shape_sorted(sorter, shape, placement):
    n = SIZES.get((sorter.module, sorter.algorithm), DEFAULT_SIZE)
    items = placed(shape_values(shape, n, random.Random(shape)), placement, n)
    assert min(items) >= INT32_MIN and max(items) <= INT32_MAX
    expected = sorted(items)
    result = sorter(items)
    assert result == expected
