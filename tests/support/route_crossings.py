"""Where each route threshold is crossed, and the inputs that cross it.

Every constant of src/common/route_thresholds.hpp has one row in CROSSINGS:
what it counts (items, the values of a span, the equal pairs of the item
route's sample) and T - 1, T and T + 1 of that, where
tests/reliability/test_route_crossings.py sorts through both modules. Rows
marked `kernel` are crossed by the native kernel test too
(tests/kernels/int32_kernels_test.cpp, test_route_crossings), with every
input through every loop, at lengths no suite run could afford among them.
An input is one of KINDS over one of SPANS, made together with its sorted
form, without a sort.
"""

import functools
from dataclasses import dataclass
from typing import Callable, Optional

import numpy

from support.codes import CODES
from support.int32 import INT32_MAX, INT32_MIN
from support.route_thresholds import THRESHOLDS

KINDS = ("random", "ascending", "descending", "one out of place", "largest first, smallest last",
         "repeated values")

def around_zero(width):
    """The smallest and largest of `width` values around 0."""
    return -(width // 2), -(width // 2) + width - 1


# Keys (value - min) of 1 to 9 digits around 0, of 10 digits, and the whole
# int32 range; then spans of one value fewer, as many and one more than the
# list has items, where the item route's span test changes its answer.
DIGIT_SPANS = {
    **{f"{d} digit{'s' if d > 1 else ''}": around_zero(10**d) for d in range(1, 10)},
    "10 digits": around_zero(3 * 10**9),
    "whole int32 range": (INT32_MIN, INT32_MAX),
}
LENGTH_SPANS = {"n - 1 values": -1, "n values": 0, "n + 1 values": 1}
SPANS = (*DIGIT_SPANS, *LENGTH_SPANS)


def bounds(span, n):
    """The smallest and largest value of a span for n items."""
    return DIGIT_SPANS[span] if span in DIGIT_SPANS else around_zero(n + LENGTH_SPANS[span])


def sorted_values(kind, n, lo, hi, rng):
    """n values from lo to hi, both among them, in ascending order: five
    values repeated, or one drawn at random from each of n equal strata."""
    if kind == "repeated values":
        pool = numpy.sort(numpy.concatenate(([lo, hi], rng.integers(lo, hi, 3, endpoint=True))))
        counts = rng.multinomial(n - 2, [0.2] * 5) + [1, 0, 0, 0, 1]
        return numpy.repeat(pool, counts)
    strata = (numpy.arange(n) + rng.random(n)) * ((hi - lo + 1) / n)
    values = lo + numpy.minimum(numpy.floor(strata), hi - lo).astype(numpy.int64)
    values[0], values[-1] = lo, hi
    return values


def arranged(kind, ordered, rng):
    """The list a kind makes of ints in ascending order."""
    if kind in ("random", "repeated values"):
        return list(map(ordered.__getitem__, rng.permutation(len(ordered)).tolist()))
    if kind == "descending":
        return ordered[::-1]
    if kind == "one out of place":  # the smallest moved to the end
        return ordered[1:] + ordered[:1]
    if kind == "largest first, smallest last":  # three runs: taken out, not merged as two
        return ordered[-1:] + ordered[1:-1] + ordered[:1]
    return list(ordered)


@dataclass(frozen=True)
class Input:
    items: list
    expected: list

    @functools.cached_property
    def sampled_ids(self):
        """The ids of up to about 4096 of the items, evenly spaced, but for
        the cached small ints, which are the same objects whoever makes
        them."""
        step = max(1, len(self.items) // 4096)
        return {id(x) for x in self.items[::step] if not -5 <= x <= 256}


def make(kind, n, lo, hi, seed=0):
    """An input of n items from lo to hi, both among them; the same one on
    every run. The ints of the expected list are those of the items, made
    in ascending order, so that a result holding the items themselves lies
    in memory in its order."""
    rng = numpy.random.default_rng([n, KINDS.index(kind), lo - INT32_MIN, hi - INT32_MIN, seed])
    ordered = sorted_values(kind, n, lo, hi, rng).tolist()
    return Input(arranged(kind, ordered, rng), ordered)


# Layouts of an ascending list that the run route looks for, each made of n
# items with `count` of something the route counts: items out of place
# spread along it, items in a row below the one before them, large items in
# a row before the rest, or turns (a step up after one down, or down after
# up) in the head the counting sort reads first.
def out_of_place(n, count):
    values = list(range(0, 3 * n, 3))
    for k in range(count):
        values[1 + k * (n - 1) // count] = -1 - 3 * k
    return values


def in_a_row_below(n, count):
    values = list(range(0, 3 * n, 3))
    values[n // 2] = values[n // 2 + count] + 1
    return values


def large_before_the_rest(n, count):
    rest = list(range(0, 3 * (n - count), 3))
    large = [3 * n + 3 * k for k in range(count)]
    return rest[:len(rest) // 2] + large + rest[len(rest) // 2:]


def turning(n, turns, last):
    """Ascending but for `turns` turns in a row, the last at item `last`."""
    values = [0]
    direction = 1
    for i in range(1, n):
        if last - turns < i <= last:
            direction = -1 if i == last - turns + 1 else -direction
        values.append(values[-1] + direction * (1 + i % 3))
    return values


LAYOUTS = {
    "items out of place": out_of_place,
    "items in a row below the one before": in_a_row_below,
    "large items before the rest": large_before_the_rest,
    "turns in the head": lambda n, count: turning(n, count, 20),
    "items to the head's last turn":
        lambda n, count: turning(n, THRESHOLDS["kPrefixTurns"] + 1, count - 1),
}


def laid_out(counts, n, count):
    items = LAYOUTS[counts](n, count)
    return Input(items, sorted(items))


def with_equal_pairs(n, pairs, seed=0):
    """n distinct values in random order, but for `pairs` equal pairs among
    the items the item route samples (one every n // kRepeatSample)."""
    rng = numpy.random.default_rng([n, pairs, seed])
    values = sorted_values("random", n, INT32_MIN, INT32_MAX, rng)[rng.permutation(n)]
    sampled = numpy.arange(THRESHOLDS["kRepeatSample"]) * (n // THRESHOLDS["kRepeatSample"])
    values[sampled[1:2 * pairs:2]] = values[sampled[0:2 * pairs:2]]
    items = values.tolist()
    return Input(items, sorted(items))


# ---------------------------------------------------------------------------
# The sorts


@dataclass(frozen=True)
class Sorter:
    name: str
    call: Callable[[list], list]
    # About how many element steps a call on (kind, n items, a span of
    # that many values) takes: what makes a crossing too dear for it.
    steps: Callable[[str, int, int], float]
    # The list the call gets for the items: the items themselves, or a copy
    # that steers the call to another route.
    prepare: Callable[[list], list] = lambda items: items


def linear(kind, n, width):
    return n * max(1, n.bit_length())


def quadratic(kind, n, width):
    return n * n / 2


def lomuto(kind, n, width):
    # Sorted input, and each value's run of duplicates, are quadratic.
    if kind in ("ascending", "descending", "one out of place", "largest first, smallest last"):
        return n * n / 2
    return n * n / (10 if kind == "repeated values" else 2 * width) + linear(kind, n, width)


def counting(kind, n, width):
    # Every counter is zeroed, written out and (in tidyarray) scanned, and
    # the counters of a wide span cost their memory too.
    return n + (width if width <= 10**7 else float("inf"))


STEPS = {"bubble": quadratic, "quick": linear, "counting": counting, "radix": linear}


def through_numpy(items):
    # A NumPy int among the items has tidyarray.sort make its array with
    # np.array and sort that, instead of its own copy of the values.
    return [numpy.int32(items[0]), *items[1:]] if items else items


def all_sorters():
    import tidyarray
    import tidylist

    members = {name: tidyarray.SortType(code) for name, code in CODES.items()}
    sorters = []
    for name, code in CODES.items():
        sorters.append(Sorter(f"tidylist {name}",
                              lambda items, code=code: tidylist.sort(items, code),
                              lomuto if name == "quick" else STEPS[name]))
    for name, member in members.items():
        def call(items, member=member):
            return tidyarray.sort(items, member)

        sorters.append(Sorter(f"tidyarray {name}", call, STEPS[name]))
        sorters.append(Sorter(f"tidyarray {name} through NumPy's conversion", call, STEPS[name],
                              through_numpy))
    return sorters


# The sorts whose result holds the input's own ints when the items look
# mostly distinct (README, "Shared ints"): the item route.
ITEM_ROUTE_SORTS = ("tidylist quick", "tidylist radix", "tidyarray radix")
# Kinds out of order, which no run route takes: a shuffled list longer than
# the lists sorted by insertion does not fall in order by chance.
SHUFFLED = ("random", "repeated values")


def look_mostly_distinct(data):
    """Whether the item route takes these exact ints: a span greater than n,
    at most kItemRouteMaxItems of them and, from kSampleFrom on, at most
    3 m^2 / 4n equal pairs among m = kRepeatSample items, one every n // m."""
    items = data.items
    n = len(items)
    if not 2 <= n <= THRESHOLDS["kItemRouteMaxItems"] or data.expected[-1] - data.expected[0] < n:
        return False
    if n < THRESHOLDS["kSampleFrom"]:
        return True
    m = THRESHOLDS["kRepeatSample"]
    sample = sorted(items[:m * (n // m):n // m])
    pairs = sum(map(int.__eq__, sample, sample[1:]))
    return 4 * pairs * n <= 3 * m * m


def own_ints_expected(kind, sorter, data):
    """Whether the result must hold the input's own ints (True) or new ones
    (False); None where the crossings do not say."""
    if kind not in SHUFFLED or len(data.items) <= THRESHOLDS["kSmallSortMax"]:
        return None
    return sorter.name in ITEM_ROUTE_SORTS and look_mostly_distinct(data)


def held_ints(result, data):
    """Whose ints the result holds, told by the sampled items: {"own"} when
    each of them is in it, {"new"} when none is; both when no item was
    sampled (small ints alone), neither when some are."""
    held = sum(map(data.sampled_ids.__contains__, map(id, result)))
    return {name for name, count in (("own", len(data.sampled_ids)), ("new", 0))
            if held == count}


def problems(sorter, data, own_ints=None):
    """What is wrong with one call: its values, the type of its items, what
    it did to the list it was given, or, where `own_ints` is not None,
    whether its ints are the input's; None when nothing."""
    items = sorter.prepare(data.items)
    before = list(items)
    result = sorter.call(items)
    found = []
    if type(result) is not list or result != data.expected:
        found.append("wrong values")
    elif set(map(type, result)) - {int}:
        found.append("an item that is not exactly an int")
    elif own_ints is not None and ("own" if own_ints else "new") not in held_ints(result, data):
        found.append("new ints, where its own are due" if own_ints else
                     "some of its own ints, where new ones are due")
    if items != before:
        found.append("the input list changed")
    return ", ".join(found) or None


# ---------------------------------------------------------------------------
# The crossings


@dataclass(frozen=True)
class Probe:
    """One input and the sort it goes through."""
    kind: str
    span: str
    sorter: str


@dataclass(frozen=True)
class Crossing:
    # What the threshold counts: "items" of the list, "values" of the span
    # (for a list of `items` items), "equal pairs" among the values the
    # item route samples from a list of `items` items, or what one of
    # LAYOUTS counts in a list of `items` items.
    counts: str
    at: tuple = ()  # T - 1, T and T + 1 of it, for each place it is crossed
    items: int = 0
    # Without probes, every kind over every span through every sort whose
    # steps stay within the budget; with them, only those.
    probes: Optional[tuple] = None
    kernel: bool = False  # crossed by the native kernel test too


def around(value):
    return (value - 1, value, value + 1)


T = THRESHOLDS

# Past a few hundred thousand items a call through a module costs a tenth
# of a second or more, so those crossings take each route of the modules
# once on each side: tidylist's item route (distinct values, in order or
# not), its int32 route (the radix sort's digit groups, the counting sort,
# shared ints), tidyarray's item route (its references held), its own values
# counted, reversed and given to qsort, its array made by np.array, and the
# run route of both, whose walk that takes out the items out of place works
# in blocks of kPollWork (the smallest item last, where that walk ends). The
# native test crosses the loops' thresholds at those lengths with every input.
LONG_LISTS = (
    Probe("random", "whole int32 range", "tidylist radix"),
    Probe("ascending", "whole int32 range", "tidylist radix"),
    Probe("random", "5 digits", "tidylist radix"),
    Probe("repeated values", "2 digits", "tidylist counting"),
    Probe("random", "whole int32 range", "tidyarray radix"),
    Probe("descending", "2 digits", "tidyarray counting"),
    Probe("one out of place", "7 digits", "tidyarray quick"),
    Probe("largest first, smallest last", "7 digits", "tidylist radix"),
    Probe("largest first, smallest last", "7 digits", "tidyarray counting"),
    Probe("random", "2 digits", "tidyarray radix through NumPy's conversion"),
)
# Past kItemRouteMaxItems only the item route changes.
ITEM_ROUTE_END = (
    Probe("random", "whole int32 range", "tidylist radix"),
    Probe("random", "whole int32 range", "tidyarray radix"),
)

CROSSINGS = {
    # Arrays of pointers or of value and position pairs, and of int32 values.
    "kHugePagesFrom": Crossing("items",
                               around(T["kHugePagesFrom"] // 8) + around(T["kHugePagesFrom"] // 4),
                               probes=LONG_LISTS, kernel=True),
    "kPollWork": Crossing("items", around(T["kPollWork"]), probes=LONG_LISTS, kernel=True),
    "kBubblePassesPerSweep": Crossing("items", around(T["kBubblePassesPerSweep"]), kernel=True),
    "kLomutoBlock": Crossing("items", around(T["kLomutoBlock"]), kernel=True),
    "kShortRange": Crossing("items", around(T["kShortRange"]), kernel=True),
    "kSkewedSplit": Crossing("items", around(T["kSkewedSplit"]), kernel=True),
    "kLongestUnpolledRun": Crossing("items", around(T["kLongestUnpolledRun"]), probes=LONG_LISTS,
                                    kernel=True),
    # The counting sort's counters of 4 bytes, 1024 to a page.
    "kUnchargedCounterPages": Crossing("values", around(T["kUnchargedCounterPages"] * 1024),
                                       items=5000, kernel=True),
    # tidyarray's counting sort of an array made by np.array scans the
    # counters np.zeros made, one per value of the span.
    "kZeroScanBlock": Crossing("values", around(T["kZeroScanBlock"]), items=5000, kernel=True),
    "kSmallSortMax": Crossing("items", around(T["kSmallSortMax"]), kernel=True),
    "kPrefixFrom": Crossing("items", around(T["kPrefixFrom"])),
    "kGroupCountingMinKeys": Crossing("items", around(T["kGroupCountingMinKeys"]), kernel=True),
    "kReadAhead": Crossing("items", around(T["kReadAhead"])),
    "kGatherAhead": Crossing("items", around(T["kGatherAhead"])),
    "kReadBlock": Crossing("items", around(T["kReadBlock"]), probes=LONG_LISTS),
    "kStackItems": Crossing("items", around(T["kStackItems"])),
    "kSampleFrom": Crossing("items", around(T["kSampleFrom"])),
    # At most 3 kRepeatSample^2 / 4n equal pairs in the sample of n values.
    "kRepeatSample": Crossing("equal pairs",
                              around(3 * T["kRepeatSample"] ** 2 // (4 * T["kSampleFrom"])),
                              items=T["kSampleFrom"]),
    "kItemRouteMaxItems": Crossing("items", around(T["kItemRouteMaxItems"]), probes=ITEM_ROUTE_END),
    # Arrays of int32 values.
    "kGiveBackFrom": Crossing("items", around(T["kGiveBackFrom"] // 4), probes=LONG_LISTS),
    # The run route's limits, both at n / kOutOfPlaceShare + kOutOfPlaceFloor
    # items out of place.
    **{name: Crossing("items out of place",
                      around(1600 // T["kOutOfPlaceShare"] + T["kOutOfPlaceFloor"]), items=1600)
       for name in ("kOutOfPlaceShare", "kOutOfPlaceFloor")},
    "kTakenOutInARow": Crossing("items in a row below the one before",
                                around(T["kTakenOutInARow"]), items=1600),
    "kTakenBack": Crossing("large items before the rest", around(T["kTakenBack"]), items=1600),
    # The head the counting sort reads, in a list long enough to be read.
    "kPrefixTurns": Crossing("turns in the head", around(T["kPrefixTurns"]),
                             items=2 * T["kPrefixFrom"]),
    "kPrefixItems": Crossing("items to the head's last turn", around(T["kPrefixItems"]),
                             items=2 * T["kPrefixFrom"]),
}
