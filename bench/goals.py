"""The goals a full run is held to, and how the runs of one environment meet them.

Each goal is a ratio of medians from one interleaved run (or, for memory, of
the peaks of one call each), ours over a peer, on one input shape at one n.
An environment is measured in several full runs; a goal counts as met only
when every run meets it, and its figure is the median of the runs' ratios.
"""

from __future__ import annotations

import statistics
from dataclasses import dataclass
from typing import Optional

from bench.contenders import (
    ARRAY_FLOOR,
    BUBBLE_MAX_N,
    FULL_N,
    NP_FLOOR,
    NUMPY_ROUND_TRIP,
    SORTED,
    TEXTBOOK_BUBBLE,
    Contender,
    ours,
)
from bench.memory import peak_bytes
from bench.shapes import (
    ASCENDING_DISTINCT,
    ASCENDING_SMALL_RANGE,
    DESCENDING_DISTINCT,
    SMALL_RANGE,
    UNIFORM,
)

TIME = "time"
MEMORY = "memory"
LARGE_N = 10_000_000


@dataclass(frozen=True)
class Goal:
    mine: tuple[Contender, ...]  # the best (smallest) of these is held to the goal
    peer: Contender
    shape: str
    at_most: Optional[float]  # None: the ratio is reported, with no bound
    n: int = FULL_N
    measure: str = TIME
    still_held: bool = False  # a goal of an earlier round

    @property
    def label(self) -> str:
        names = " and ".join(f"`{c.module}` {c.algorithm}" for c in self.mine)
        ratio = f"{'best of ' if len(self.mine) > 1 else ''}{names} / {self.peer.label}"
        return f"peak memory, {ratio}" if self.measure == MEMORY else ratio


def goal(module: str, algorithm: str, peer: Contender, shape: str, at_most: Optional[float],
         **kw) -> Goal:
    return Goal((ours(module, algorithm),), peer, shape, at_most, **kw)


GOALS = (
    goal("tidylist", "radix", NUMPY_ROUND_TRIP, UNIFORM, 0.60),
    goal("tidylist", "quick", NUMPY_ROUND_TRIP, UNIFORM, 0.85),
    goal("tidyarray", "radix", NUMPY_ROUND_TRIP, UNIFORM, 0.70),
    Goal((ours("tidylist", "radix"), ours("tidyarray", "radix")), NUMPY_ROUND_TRIP, UNIFORM, 0.70,
         n=LARGE_N),
    goal("tidylist", "radix", SORTED, ASCENDING_DISTINCT, 0.70),
    goal("tidylist", "radix", SORTED, DESCENDING_DISTINCT, 0.70),
    goal("tidylist", "counting", SORTED, ASCENDING_SMALL_RANGE, 0.70),
    goal("tidylist", "radix", SORTED, UNIFORM, 1.0, n=10),
    goal("tidylist", "radix", SORTED, UNIFORM, 0.30, n=100),
    goal("tidyarray", "radix", SORTED, UNIFORM, 1.5, n=10),
    goal("tidylist", "counting", SORTED, SMALL_RANGE, 1.5, measure=MEMORY),
    goal("tidylist", "radix", SORTED, SMALL_RANGE, 1.5, measure=MEMORY),
    goal("tidylist", "radix", SORTED, UNIFORM, 2.0, measure=MEMORY),
    goal("tidylist", "quick", SORTED, UNIFORM, 2.0, measure=MEMORY),
    goal("tidylist", "counting", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.25, still_held=True),
    goal("tidylist", "radix", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.30, still_held=True),
    goal("tidyarray", "counting", NUMPY_ROUND_TRIP, SMALL_RANGE, 0.60, still_held=True),
    goal("tidyarray", "quick", NUMPY_ROUND_TRIP, UNIFORM, None, still_held=True),
    goal("tidylist", "radix", SORTED, UNIFORM, 0.25, still_held=True),
    goal("tidylist", "radix", ARRAY_FLOOR, UNIFORM, 1.45, still_held=True),
    goal("tidylist", "quick", SORTED, UNIFORM, 0.32, still_held=True),
    goal("tidylist", "counting", ARRAY_FLOOR, SMALL_RANGE, 0.80, still_held=True),
    goal("tidyarray", "radix", NP_FLOOR, UNIFORM, 1.60, still_held=True),
    goal("tidylist", "bubble", TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N, still_held=True),
    goal("tidyarray", "bubble", TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N, still_held=True),
)


def median_of(timings: dict, shape: str, n: int, contender: Contender) -> Optional[float]:
    """One run's median seconds per call, or None where it was not measured."""
    entry = timings.get(shape, {}).get(str(n), {}).get(contender.label)
    return entry["median"] if entry else None


def _time_ratios(goal: Goal, run: dict, sizes) -> dict[int, float]:
    ratios = {}
    for n in sizes:
        mine = [median_of(run["timings"], goal.shape, n, c) for c in goal.mine]
        peer = median_of(run["timings"], goal.shape, n, goal.peer)
        if all(mine) and peer:
            ratios[n] = min(mine) / peer
    return ratios


def _memory_ratios(goal: Goal, run: dict, sizes) -> dict[int, float]:
    peaks: dict[tuple, int] = {}
    for row in run.get("memory") or []:
        if "error" not in row and row["shape"] == goal.shape:
            peaks[row["contender"], row["n"]] = peak_bytes(row)
    (mine,) = goal.mine
    return {n: peak / peaks[goal.peer.label, n] for (label, n), peak in peaks.items()
            if label == mine.label and peaks.get((goal.peer.label, n))}


def goal_rows(results: dict) -> list[dict]:
    """One row per goal: each run's ratio at the goal's n, or else at the
    largest n that every run measured, which the verdict then says it is;
    `ratio` is their median."""
    rows = []
    for goal in GOALS:
        measure = _memory_ratios if goal.measure == MEMORY else _time_ratios
        per_run = [measure(goal, run, results["sizes"]) for run in results["runs"]]
        common = set.intersection(*(set(r) for r in per_run)) if per_run else set()
        n = goal.n if goal.n in common else max(common, default=None)
        ratios = [r[n] for r in per_run] if n is not None else []
        if not ratios:
            verdict = "not measured"
        elif n != goal.n:
            verdict = "not at the goal's n"
        elif goal.at_most is None:
            verdict = "reported"
        else:
            verdict = "met" if all(r <= goal.at_most for r in ratios) else "**missed**"
        rows.append({"label": goal.label, "shape": goal.shape, "goal_n": goal.n, "n": n,
                     "at_most": goal.at_most, "ratios": ratios,
                     "ratio": statistics.median(ratios) if ratios else None,
                     "verdict": verdict, "still_held": goal.still_held})
    return rows
