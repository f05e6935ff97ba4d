"""Both sides of every route threshold, through both modules.

Each constant of src/common/route_thresholds.hpp is crossed at T - 1, T and
T + 1 (support/route_crossings.py says where and how): every kind of input
over every span, through every sort of both modules, tidyarray's also with
its array made by np.array, where the cost allows. Each call must give the
values in order, as exact ints, and leave its input list as it was; a
shuffled list's result must hold its own ints exactly where the item route
takes it (README), and new ints otherwise. The
native kernel test crosses the loops' thresholds, and the lengths no suite
run could afford, with every input.
"""

import pytest

from support.route_crossings import (
    CROSSINGS,
    KINDS,
    LAYOUTS,
    SPANS,
    all_sorters,
    around_zero,
    bounds,
    laid_out,
    make,
    own_ints_expected,
    problems,
    with_equal_pairs,
)
from support.route_thresholds import THRESHOLDS

SORTERS = {sorter.name: sorter for sorter in all_sorters()}
# The most element steps a sort may take in a crossing of every input: a
# bubble sort of some 6000 items.
STEP_BUDGET = 2e7
# The longest list sorted here; a threshold set past it is not crossed.
LONGEST = 1 << 23


def test_every_threshold_has_a_crossing():
    assert sorted(CROSSINGS) == sorted(THRESHOLDS)


def crossing_points():
    """(what is counted, the count, the list length, probes) -> the names of
    the thresholds crossed there."""
    points = {}
    for name, crossing in CROSSINGS.items():
        # Fewer than two items, or values, take no route; no count is below 0.
        least = 2 if crossing.counts in ("items", "values") else 0
        for count in (count for count in crossing.at if count >= least):
            items = count if crossing.counts == "items" else crossing.items
            points.setdefault((crossing.counts, count, items, crossing.probes), []).append(name)
    return points


POINTS = crossing_points()


def affordable(kind, n, width):
    return [sorter for sorter in SORTERS.values() if sorter.steps(kind, n, width) <= STEP_BUDGET]


def group_probes(probes):
    """The sorters of each (kind, span) of the probes, so that each input is
    made once."""
    groups = {}
    for probe in probes:
        groups.setdefault((probe.kind, probe.span), []).append(probe.sorter)
    return groups


def inputs(counts, count, n, probes):
    """(kind, span name, input, sorters) of one crossing point."""
    if counts == "equal pairs":
        lo, hi = bounds("whole int32 range", n)
        yield ("random", f"{count} equal pairs sampled", with_equal_pairs(n, count),
               affordable("random", n, hi - lo + 1))
        return
    if counts in LAYOUTS:
        data = laid_out(counts, n, count)
        yield ("one out of place", counts, data,
               affordable("one out of place", n, max(data.items) - min(data.items) + 1))
        return
    if probes is not None:
        for (kind, span), sorters in group_probes(probes).items():
            yield kind, span, make(kind, n, *bounds(span, n)), [SORTERS[name] for name in sorters]
        return
    spans = {f"{count} values": around_zero(count)} if counts == "values" else {
        span: bounds(span, n) for span in SPANS}
    for kind in KINDS:
        for span, (lo, hi) in spans.items():
            yield kind, span, make(kind, n, lo, hi), affordable(kind, n, hi - lo + 1)


@pytest.mark.parametrize("point", POINTS, ids=[
    f"{' '.join(names)} {counts} {count}" for (counts, count, _, _), names in POINTS.items()])
def test_both_sides_of_each_threshold(point):
    if point[2] > LONGEST:
        pytest.skip(f"lists of {point[2]} items are longer than any the suite sorts")
    failures = [f"{sorter.name}, {kind} over {span}: {found}"
                for kind, span, data, sorters in inputs(*point)
                for sorter in sorters
                if (found := problems(sorter, data, own_ints_expected(kind, sorter, data)))]
    assert not failures, f"{len(failures)} failures:\n" + "\n".join(failures[:20])
