"""Input shapes: each a function (n, rng) -> a list of n int32 values.

ORDERS hold the values 0 .. n-1 (some of them, some repeated) in one
arrangement, so that `placed` can move them to any part of the int32 range.
VALUES are shapes made by their values: the whole range, its edges, and the
inputs that steer the kernels into their special loops.
"""

import random

from support.int32 import EXTREMES, INT32_MAX, INT32_MIN
from support.route_thresholds import THRESHOLDS


def ascending(n, rng):
    return list(range(n))


def descending(n, rng):
    return list(range(n - 1, -1, -1))


def organ_pipe(n, rng):
    return list(range(n // 2)) + list(range(n - n // 2 - 1, -1, -1))


def all_equal(n, rng):
    return [n // 3] * n


def random_values(n, rng):
    return [rng.randrange(n) for _ in range(n)]


def few_distinct(n, rng):
    values = [rng.randrange(n) for _ in range(4)]
    return [rng.choice(values) for _ in range(n)]


def sawtooth(n, rng):
    return [i % min(n, 17) for i in range(n)]


def three_exchanges(n, rng):
    items = list(range(n))
    for _ in range(3):
        i, j = rng.randrange(n), rng.randrange(n)
        items[i], items[j] = items[j], items[i]
    return items


def random_tail(n, rng):
    tail = min(n, 10)
    return list(range(n - tail)) + [rng.randrange(n) for _ in range(tail)]


def one_percent_replaced(n, rng):
    # Presorted stretches, each broken by an element out of place.
    items = list(range(n))
    for i in rng.sample(range(n), max(1, n // 100)):
        items[i] = rng.randrange(n)
    return items


def full_range(n, rng):
    return [rng.randint(INT32_MIN, INT32_MAX) for _ in range(n)]


def int32_extremes(n, rng):
    return [rng.choice(EXTREMES) for _ in range(n)]


def narrow_span(n, rng):
    return [rng.randint(-500, 500) for _ in range(n)]


def one_outlier(n, rng):
    return [rng.randint(0, 9) for _ in range(n - 1)] + [INT32_MIN]


def near_int32_minimum(n, rng):
    return [rng.randint(INT32_MIN, INT32_MIN + 10**6) for _ in range(n - 1)] + [INT32_MIN + 10**6]


def shared_middle_digits(n, rng):
    # Every key (value - minimum) has the same digits at positions 1 and 2:
    # the radix sort skips those passes and ends in its scratch array after
    # an odd number of passes.
    return [rng.randrange(100) * 1000 + 50 + rng.randrange(10) for _ in range(n)]


def equal_runs_then_smaller(n, rng):
    # Long runs of one value with a few smaller ones: the quick sort's
    # block-skipping partition.
    items = [7] * n
    for _ in range(max(1, n // 50)):
        items[rng.randrange(n)] = rng.randint(-3, 6)
    return items


def few_values_repeated(n, rng):
    # Counts of 0, 1 and many side by side: the counting sort's write-out.
    return [rng.choice([-5, -5, -5, -3, 0, 1, 1, 9]) for _ in range(n)]


def sparse_with_gaps(n, rng):
    return [rng.randrange(0, 3 * n) for _ in range(n)]


ORDERS = {
    "ascending": ascending,
    "descending": descending,
    "organ pipe": organ_pipe,
    "all equal": all_equal,
    "random": random_values,
    "few distinct": few_distinct,
    "sawtooth": sawtooth,
    "3 exchanges": three_exchanges,
    "10 random at the end": random_tail,
    "1% replaced": one_percent_replaced,
}
VALUES = {
    "full range": full_range,
    "int32 extremes": int32_extremes,
    "narrow span": narrow_span,
    "one outlier": one_outlier,
    "near int32 minimum": near_int32_minimum,
    "shared middle digits": shared_middle_digits,
    "equal runs, then smaller": equal_runs_then_smaller,
    "few values repeated": few_values_repeated,
    "sparse with gaps": sparse_with_gaps,
}
SHAPES = {**ORDERS, **VALUES}

# Shapes whose values lie 2**31 or more apart. A counting sort counts every
# value from the smallest to the largest, up to 2**32 of them: seconds per
# call, so the suite keeps that to one case per module.
WIDE = {"full range", "int32 extremes", "one outlier"}


# Lengths around the block sizes of the kernels' loops (4 elements, 8, 64),
# of both parities.
LENGTHS = [2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1001, 4096]


def make(shape, n, seed=0):
    """n values in the given shape; the same ones on every run."""
    return SHAPES[shape](n, random.Random(f"{shape}/{n}/{seed}"))


PLACEMENTS = ["plain", "bottom edge", "top edge", "whole range"]


def placed(values, placement, n):
    """Moves values from 0 .. n-1 (an ORDERS shape) to a part of the int32 range."""
    if placement == "plain":
        return values
    if placement == "bottom edge":
        return [INT32_MIN + v for v in values]
    if placement == "top edge":
        return [INT32_MAX - (n - 1) + v for v in values]
    if placement == "whole range":  # 0 and n - 1 go to INT32_MIN and INT32_MAX
        return [INT32_MIN + v * (2**32 - 1) // (n - 1) for v in values]
    raise ValueError(placement)


def keys_of_width(width, n, seed=0):
    """n values from 0 up to 10**width - 1 (or INT32_MAX), both ends included:
    a radix sort over them runs `width` digit passes."""
    rng = random.Random(width * 1000 + seed)
    top = min(10**width - 1, INT32_MAX)
    return [rng.randint(0, top) for _ in range(n - 2)] + [top, 0]


# The lengths at which the radix and counting sorts change route, each with
# its neighbours: up to kSmallSortMax they sort by insertion; from
# kPrefixFrom the counting sort looks at the head of the list, and from
# kSampleFrom both look at a sample of the items, to decide whether their
# references are taken for the run route; up to kItemRouteMaxItems they are
# taken for every item, beyond it only while the values are in order.
SMALL_SORT_MAX = THRESHOLDS["kSmallSortMax"]
PREFIX_FROM = THRESHOLDS["kPrefixFrom"]
SAMPLE_FROM = THRESHOLDS["kSampleFrom"]
ITEM_ROUTE_MAX = THRESHOLDS["kItemRouteMaxItems"]


def around(length):
    return [length - 1, length, length + 1]


def two_runs(n, rng):
    """Ascending, then the rest of the values descending."""
    values = sorted(rng.randrange(3 * n) for _ in range(n))
    cut = rng.randrange(1, n) if n > 1 else 0
    return values[:cut] + values[cut:][::-1]


def one_out_of_place(n, rng):
    """Ascending distinct values but for one of them, moved elsewhere."""
    items = list(range(0, 3 * n, 3))
    items.insert(rng.randrange(n), items.pop(rng.randrange(n)))
    return items


def largest_first_descending(n, rng):
    """Ascending distinct values but for the smallest, moved to the end, and
    as many of the largest as the run route takes back, moved to the head in
    descending order: each is taken out in turn, the last down to the
    first item."""
    items = list(range(0, 3 * n, 3))
    largest = min(THRESHOLDS["kTakenBack"], n - 2)
    return items[:-largest - 1:-1] + items[1:n - largest] + items[:1]


def exchanges_in_the_head(n, rng):
    """Ascending distinct values but for pairs of neighbours exchanged in the
    head that the counting sort reads first, rising to the first pair: as
    many turns as that head may have; and one more pair across the head's
    end, whose turns lie past it."""
    items = list(range(0, 3 * n, 3))
    edge = THRESHOLDS["kPrefixItems"] - 1
    for i in [3 + 6 * k for k in range(THRESHOLDS["kPrefixTurns"] // 2)] + [edge]:
        if i + 1 < n:
            items[i], items[i + 1] = items[i + 1], items[i]
    return items


def falling_from_repeats_then_rising(n, rng):
    """Descending, each value three times over from the first, then the rest
    of the values ascending: two runs, the first of them flat at its head."""
    falling = [3 * n - k // 3 for k in range(n // 2)]
    return falling + sorted(rng.randrange(3 * n) for _ in range(n - n // 2))


# The kinds of input a route must take or turn down: whether the run route
# answers them with the input's own ints, and whether their values repeat,
# so that from SAMPLE_FROM on the sample may send them to new ints.
ROUTE_KINDS = {
    "random": (random_values, False, True),
    "ascending": (ascending, True, False),
    "descending": (descending, True, False),
    "one out of place": (one_out_of_place, True, False),
    "largest first, descending": (largest_first_descending, True, False),
    "exchanges in the head": (exchanges_in_the_head, True, False),
    "two runs": (two_runs, True, True),
    "falling from repeats, then rising": (falling_from_repeats_then_rising, True, True),
    "organ pipe": (organ_pipe, True, True),
    "1% replaced": (one_percent_replaced, True, True),
    "few distinct": (few_distinct, False, True),
    "all equal": (all_equal, True, True),
}
