"""The classic benchmark shapes at scale, plainly and pushed to the int32 edges.

Each algorithm gets the largest size at which it finishes quickly: the bubble
sort is quadratic everywhere, tidylist's Lomuto quick sort on every shape that
is sorted or nearly so, or made of few distinct values.
"""

import pytest

from support import shapes
from support.int32 import INT32_MAX, INT32_MIN
from support.sorters import SORTERS

SIZES = {
    ("tidylist", "bubble"): 2_000,
    ("tidylist", "quick"): 10_000,
    ("tidyarray", "bubble"): 2_000,
}
DEFAULT_SIZE = 100_000

SHAPES = ["random", "descending", "ascending", "3 exchanges", "10 random at the end",
          "1% replaced", "few distinct", "all equal", "organ pipe"]


def cases():
    for sorter in SORTERS:
        for shape in SHAPES:
            for placement in shapes.PLACEMENTS:
                # Counting over the whole int32 range costs seconds per call; the
                # other placements already take the counting sort to both edges.
                if sorter.algorithm == "counting" and placement == "whole range":
                    continue
                yield pytest.param(sorter, shape, placement,
                                   id=f"{sorter.name}-{shape}-{placement}")


@pytest.mark.parametrize("sorter, shape, placement", list(cases()))
def test_shape_sorted(sorter, shape, placement):
    n = SIZES.get((sorter.module, sorter.algorithm), DEFAULT_SIZE)
    items = shapes.placed(shapes.make(shape, n), placement, n)
    assert min(items) >= INT32_MIN and max(items) <= INT32_MAX
    assert sorter(items) == sorted(items)
