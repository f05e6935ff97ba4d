"""The classic benchmark shapes at scale, plainly and pushed to the int32 edges.

Each algorithm gets the largest size at which it finishes quickly: the bubble
sort is quadratic everywhere, tidylist's Lomuto quick sort on every shape that
is sorted or nearly so, or made of few distinct values.
"""

import random

import pytest

from support import shapes
from support.int32 import INT32_MAX, INT32_MIN
from support.route_thresholds import THRESHOLDS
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


# The radix and counting sorts on both sides of every length at which their
# route changes (support.shapes), every kind of input: the values, new
# exact ints or the input's own, and the input unchanged. Where the run
# route answers (input in order, two runs, a few items out of place), the
# result is made of the input's own ints, each once; below kSampleFrom
# every list of exact ints is a candidate, from it on only one whose
# sample shows few repeats (else new ints, one for each run of equal ones).
# tidylist sorts lists of 2 to SMALL_SORT_MAX items by insertion, whatever
# their values, into a result of their own ints.
ROUTE_SORTERS = [s for s in SORTERS if s.algorithm in ("radix", "counting")]


def route_cases():
    lengths = [shapes.SMALL_SORT_MAX, shapes.PREFIX_FROM, shapes.SAMPLE_FROM]
    for n in [n for length in lengths for n in shapes.around(length)]:
        for kind in shapes.ROUTE_KINDS:
            yield pytest.param(n, kind, id=f"{kind}-{n}")


@pytest.mark.parametrize("sorter", ROUTE_SORTERS, ids=lambda s: s.name)
@pytest.mark.parametrize("n, kind", list(route_cases()))
def test_routes_on_both_sides_of_their_lengths(sorter, n, kind):
    make, answered, repeats = shapes.ROUTE_KINDS[kind]
    values = make(n, random.Random(f"{kind}/{n}"))
    items = [int(str(v + 100_000)) for v in values]  # fresh ints, none of them cached
    before = list(items)
    result = sorter(items)
    assert result == sorted(before)
    assert all(type(x) is int for x in result)
    assert items == before and all(a is b for a, b in zip(items, before))
    ids = {id(x) for x in items}
    held = [id(x) in ids for x in result]
    short = sorter.module == "tidylist" and 2 <= n <= shapes.SMALL_SORT_MAX
    if short or (answered and not (repeats and n >= shapes.SAMPLE_FROM)):
        assert all(held) and len({id(x) for x in result}) == n
    elif not all(held):
        assert not any(held)
        for a, b in zip(result, result[1:]):  # new ints: one for each run of equal values
            assert (a is b) == (a == b)


@pytest.mark.parametrize("sorter", [s for s in ROUTE_SORTERS if s.module == "tidylist"],
                         ids=lambda s: s.name)
@pytest.mark.parametrize("n", shapes.around(shapes.ITEM_ROUTE_MAX))
def test_input_in_order_holds_its_own_ints_past_the_item_routes_length(sorter, n):
    items = list(range(10**6, 10**6 + n))
    for order in (items, items[::-1]):
        result = sorter(order)
        assert result == items
        assert all(a is b for a, b in zip(result, items))
    # Two runs, rising then falling, hold their own ints up to the item
    # route's length; past it the read keeps references only while the
    # values are in order, and the result is new ints.
    result = sorter(items[::2] + items[1::2][::-1])
    assert result == items
    held = [a is b for a, b in zip(result, items)]
    assert all(held) if n <= shapes.ITEM_ROUTE_MAX else not any(held)


# The run route takes out at most n / kOutOfPlaceShare + kOutOfPlaceFloor
# items out of place, counted up to the list's last item: here spread along
# it from its second item, one of them larger than all that follow it (so
# taken out only once they have been taken out in a row, and put back), and
# the last kTakenOutInARow - 1 of them in a row at its end. One fewer and
# the counting sorts answer with the input's own ints; as many or more, and
# they give up the route for new ints.
def out_of_place_to_the_end(n, count):
    row = THRESHOLDS["kTakenOutInARow"] - 1
    values = list(range(0, 3 * n, 3))
    spread = count - row - 1
    for k in range(spread):
        values[1 + k * (n - 1 - row - 2) // spread] = -1 - 3 * k
    values[n // 2] = 3 * n
    values[n - row:] = [-3 * n - row + k for k in range(row)]
    return values


@pytest.mark.parametrize("sorter", [s for s in ROUTE_SORTERS if s.algorithm == "counting"],
                         ids=lambda s: s.name)
@pytest.mark.parametrize("offset", [-1, 0, 1])
def test_items_out_of_place_up_to_the_run_routes_limit(sorter, offset):
    n = 1600
    most = n // THRESHOLDS["kOutOfPlaceShare"] + THRESHOLDS["kOutOfPlaceFloor"]
    items = [int(str(v + 100_000)) for v in out_of_place_to_the_end(n, most + offset)]
    result = sorter(items)
    assert result == sorted(items)
    held = {id(x) for x in items}
    assert [id(x) in held for x in result] == [offset < 0] * n
