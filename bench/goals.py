"""The goals a full run is held to, and how the runs of one environment meet them.

Each goal is a ratio of medians from one interleaved run (or, for memory, of
the peaks of one call each), ours over a peer, on one input shape at one n.
A peer may be the fastest of several (contenders.FastestOf), taken run by
run. An environment is measured in several full runs; a goal counts as met
only when every run meets it, and its figure is the median of the runs'
ratios.

The goals come in three groups: the cells (no input of GRID_SHAPES at a size
of GRID_SIZES where a peer beats our radix and counting sorts, and the goals
at n = 10 and 10^7), the memory grid (their peak memory at 10^6 against
sorted()'s, on the same shapes), and the goals of earlier rounds, still held.
"""

from __future__ import annotations

import statistics
from dataclasses import dataclass
from typing import Optional, Union

from bench.contenders import (
    ARRAY_FLOOR,
    BUBBLE_MAX_N,
    FASTEST_PEER,
    FULL_N,
    NP_FLOOR,
    NUMPY_ROUND_TRIP,
    POLARS_ROUND_TRIP,
    SORTED,
    TEXTBOOK_BUBBLE,
    Contender,
    FastestOf,
    ours,
)
from bench.memory import peak_bytes
from bench.shapes import (
    ASCENDING_DISTINCT,
    ASCENDING_SMALL_RANGE,
    DESCENDING_DISTINCT,
    GRID_SHAPES,
    GRID_SIZES,
    NEARLY_SORTED,
    SHAPES_BY_NAME,
    SHUFFLED_RANGE,
    SMALL_RANGE,
    UNIFORM,
)

TIME = "time"
MEMORY = "memory"
SMALL_N = 10
LARGE_N = 10_000_000

CELL = "cell"
MEMORY_CELL = "memory cell"
STILL_HELD = "still held"

Peer = Union[Contender, FastestOf]


@dataclass(frozen=True)
class Goal:
    mine: tuple[Contender, ...]  # the best (smallest) of these is held to the goal
    peer: Peer
    shape: str
    at_most: Optional[float]  # None: the ratio is reported, with no bound
    n: int = FULL_N
    measure: str = TIME
    group: str = CELL

    @property
    def label(self) -> str:
        names = " and ".join(f"`{c.module}` {c.algorithm}" for c in self.mine)
        ratio = f"{'best of ' if len(self.mine) > 1 else ''}{names} / {self.peer.label}"
        return f"peak memory, {ratio}" if self.measure == MEMORY else ratio


def goal(module: str, algorithm: str, peer: Peer, shape: str, at_most: Optional[float],
         **kw) -> Goal:
    return Goal((ours(module, algorithm),), peer, shape, at_most, **kw)


# The sorts of the grid; the counting sort only on shapes whose span it can count.
GRID_SORTS = (ours("tidylist", "radix"), ours("tidyarray", "radix"), ours("tidylist", "counting"))
BOTH_RADIX_SORTS = (ours("tidylist", "radix"), ours("tidyarray", "radix"))


def grid_sorts(shape: str) -> tuple[Contender, ...]:
    counts = SHAPES_BY_NAME[shape].span_fits_counting
    return tuple(c for c in GRID_SORTS if c.algorithm != "counting" or counts)


def cell_bound(shape: str) -> float:
    """A nearly sorted input may cost a tenth more than the fastest peer, which
    merges its few runs."""
    return 1.1 if shape == NEARLY_SORTED else 1.0


CELLS = tuple(
    Goal((sort,), FASTEST_PEER, shape, cell_bound(shape), n=n)
    for shape in GRID_SHAPES for n in GRID_SIZES for sort in grid_sorts(shape)
) + (
    goal("tidylist", "radix", SORTED, UNIFORM, 0.80, n=SMALL_N),
    goal("tidylist", "radix", SORTED, SHUFFLED_RANGE, 0.80, n=SMALL_N),
    goal("tidylist", "counting", SORTED, SMALL_RANGE, 1.0, n=SMALL_N),
    goal("tidyarray", "radix", SORTED, UNIFORM, 1.2, n=SMALL_N),
    Goal(BOTH_RADIX_SORTS, NUMPY_ROUND_TRIP, UNIFORM, 0.70, n=LARGE_N),
    Goal(BOTH_RADIX_SORTS, POLARS_ROUND_TRIP, UNIFORM, 0.80, n=LARGE_N),
)

MEMORY_CELLS = tuple(
    Goal((sort,), SORTED, shape, 1.5, measure=MEMORY, group=MEMORY_CELL)
    for shape in GRID_SHAPES for sort in grid_sorts(shape)
)

# Goals of earlier rounds that this round's neither repeats nor tightens.
STILL_HELD_GOALS = (
    goal("tidylist", "radix", NUMPY_ROUND_TRIP, UNIFORM, 0.60, group=STILL_HELD),
    goal("tidylist", "quick", NUMPY_ROUND_TRIP, UNIFORM, 0.85, group=STILL_HELD),
    goal("tidyarray", "radix", NUMPY_ROUND_TRIP, UNIFORM, 0.70, group=STILL_HELD),
    goal("tidylist", "radix", SORTED, ASCENDING_DISTINCT, 0.70, group=STILL_HELD),
    goal("tidylist", "radix", SORTED, DESCENDING_DISTINCT, 0.70, group=STILL_HELD),
    goal("tidylist", "counting", SORTED, ASCENDING_SMALL_RANGE, 0.70, group=STILL_HELD),
    goal("tidylist", "radix", SORTED, UNIFORM, 0.30, n=100, group=STILL_HELD),
    goal("tidylist", "quick", SORTED, UNIFORM, 2.0, measure=MEMORY, group=STILL_HELD),
    goal("tidylist", "counting", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.25, group=STILL_HELD),
    goal("tidylist", "radix", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.30, group=STILL_HELD),
    goal("tidyarray", "counting", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.60, group=STILL_HELD),
    goal("tidyarray", "quick", NUMPY_ROUND_TRIP, UNIFORM, None, group=STILL_HELD),
    goal("tidylist", "radix", SORTED, UNIFORM, 0.25, group=STILL_HELD),
    goal("tidylist", "radix", ARRAY_FLOOR, UNIFORM, 1.45, group=STILL_HELD),
    goal("tidylist", "quick", SORTED, UNIFORM, 0.32, group=STILL_HELD),
    goal("tidylist", "counting", ARRAY_FLOOR, SMALL_RANGE, 0.80, group=STILL_HELD),
    goal("tidyarray", "radix", NP_FLOOR, UNIFORM, 1.60, group=STILL_HELD),
    goal("tidylist", "bubble", TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N, group=STILL_HELD),
    goal("tidyarray", "bubble", TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N, group=STILL_HELD),
)

GOALS = CELLS + MEMORY_CELLS + STILL_HELD_GOALS


def _entry(timings: dict, shape: str, n: int, contender: Contender) -> Optional[dict]:
    return timings.get(shape, {}).get(str(n), {}).get(contender.label)


def median_of(timings: dict, shape: str, n: int, contender: Contender) -> Optional[float]:
    """One run's median seconds per call, or None where it was not measured."""
    entry = _entry(timings, shape, n, contender)
    return entry["median"] if entry else None


def fastest_of(timings: dict, shape: str, n: int,
               peer: Peer) -> tuple[Optional[float], Optional[str]]:
    """One run's median of the peer, or of the fastest of its members that
    were measured, and that member's label."""
    medians = [(m, c.label) for c in peer.members if (m := median_of(timings, shape, n, c))]
    return min(medians) if medians else (None, None)


def error_of_run(timings: dict, shape: str, n: int,
                 contenders: tuple[Contender, ...]) -> Optional[str]:
    for c in contenders:
        entry = _entry(timings, shape, n, c)
        if entry and entry["error"]:
            return f"{c.label}: {entry['error']}"
    return None


def absent_peers(results: dict) -> list[str]:
    """The labels of the optional peers this environment could not import."""
    return results.get("absent_peers", [])


@dataclass
class RunRatio:
    ratio: float
    fastest: Optional[str] = None  # which member of a FastestOf peer it was


def _time_ratios(goal: Goal, run: dict, sizes) -> dict[int, RunRatio]:
    ratios = {}
    for n in sizes:
        mine = [median_of(run["timings"], goal.shape, n, c) for c in goal.mine]
        peer, fastest = fastest_of(run["timings"], goal.shape, n, goal.peer)
        if all(mine) and peer:
            ratios[n] = RunRatio(min(mine) / peer, fastest)
    return ratios


def _memory_ratios(goal: Goal, run: dict, sizes) -> dict[int, RunRatio]:
    peaks: dict[tuple, int] = {}
    for row in run.get("memory") or []:
        if "error" not in row and row["shape"] == goal.shape:
            peaks[row["contender"], row["n"]] = peak_bytes(row)
    (mine,) = goal.mine
    (peer,) = goal.peer.members
    return {n: RunRatio(peak / peaks[peer.label, n]) for (label, n), peak in peaks.items()
            if label == mine.label and peaks.get((peer.label, n))}


def goal_rows(results: dict) -> list[dict]:
    """One row per goal: each run's ratio at the goal's n, or else, for the
    goals of earlier rounds, at the largest n that every run measured, which
    the verdict then says it is; `ratio` is their median. A goal met counts
    only when every run met it; a sort of ours that failed there misses it."""
    absent = set(absent_peers(results))
    rows = []
    for goal in GOALS:
        measure = _memory_ratios if goal.measure == MEMORY else _time_ratios
        per_run = [measure(goal, run, results["sizes"]) for run in results["runs"]]
        common = set.intersection(*(set(r) for r in per_run)) if per_run else set()
        # A goal of earlier rounds falls back on the largest n measured (a
        # quick look); a cell is judged at its own n or not at all.
        fallback = max(common, default=None) if goal.group == STILL_HELD else None
        n = goal.n if goal.n in common else fallback
        ratios = [r[n] for r in per_run] if n is not None else []
        errors = [e for run in results["runs"]
                  if (e := error_of_run(run["timings"], goal.shape, goal.n, goal.mine))]
        if goal.measure == TIME and errors:
            verdict = "**missed**"
        elif not ratios and {c.label for c in goal.peer.members} <= absent:
            verdict = "peer absent"
        elif not ratios:
            verdict = "not measured"
        elif n != goal.n:
            verdict = "not at the goal's n"
        elif goal.at_most is None:
            verdict = "reported"
        else:
            verdict = "met" if all(r.ratio <= goal.at_most for r in ratios) else "**missed**"
        rows.append({"goal": goal, "label": goal.label, "shape": goal.shape, "goal_n": goal.n,
                     "n": n,
                     "at_most": goal.at_most, "ratios": [r.ratio for r in ratios],
                     "fastest": [r.fastest for r in ratios],
                     "ratio": statistics.median(r.ratio for r in ratios) if ratios else None,
                     "verdict": verdict, "error": errors[0] if errors else None,
                     "group": goal.group})
    return rows
