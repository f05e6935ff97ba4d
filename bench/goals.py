"""The goals a full run is held to, and how one run meets them.

Each goal is a ratio of medians from one interleaved run (or, for memory, of
the peaks of one call each), ours over a peer, on one input shape at one n.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from bench.contenders import (ARRAY_FLOOR, BUBBLE_MAX_N, NP_FLOOR, NUMPY_ROUND_TRIP, SORTED, TEXTBOOK_BUBBLE,
                              Contender, ours)
from bench.memory import peak_bytes
from bench.shapes import SMALL_RANGE, UNIFORM

TIME = "time"
MEMORY = "memory"
FULL_N = 1_000_000


@dataclass(frozen=True)
class Goal:
    mine: Contender
    peer: Contender
    shape: str
    at_most: Optional[float]  # None: the ratio is reported, with no bound
    n: int = FULL_N
    measure: str = TIME

    @property
    def label(self) -> str:
        ratio = f"`{self.mine.module}` {self.mine.algorithm} / {self.peer.label}"
        return f"peak memory, {ratio}" if self.measure == MEMORY else ratio


GOALS = (
    Goal(ours("tidylist", "radix"), NUMPY_ROUND_TRIP, UNIFORM, 0.65),
    Goal(ours("tidylist", "quick"), NUMPY_ROUND_TRIP, UNIFORM, 0.85),
    Goal(ours("tidylist", "counting"), NUMPY_ROUND_TRIP, SMALL_RANGE, 0.25),
    Goal(ours("tidylist", "radix"), NUMPY_ROUND_TRIP, SMALL_RANGE, 0.30),
    Goal(ours("tidyarray", "radix"), NUMPY_ROUND_TRIP, UNIFORM, 0.95),
    Goal(ours("tidyarray", "counting"), NUMPY_ROUND_TRIP, SMALL_RANGE, 0.60),
    Goal(ours("tidyarray", "quick"), NUMPY_ROUND_TRIP, UNIFORM, None),
    Goal(ours("tidylist", "radix"), SORTED, UNIFORM, 1.0, n=10),
    Goal(ours("tidylist", "radix"), SORTED, UNIFORM, 1.0, n=100),
    Goal(ours("tidylist", "counting"), SORTED, SMALL_RANGE, 1.5, measure=MEMORY),
    Goal(ours("tidylist", "radix"), SORTED, SMALL_RANGE, 1.5, measure=MEMORY),
    # Met on NumPy 1.26 by the first round, and still held to.
    Goal(ours("tidylist", "radix"), SORTED, UNIFORM, 0.25),
    Goal(ours("tidylist", "radix"), ARRAY_FLOOR, UNIFORM, 1.45),
    Goal(ours("tidylist", "quick"), SORTED, UNIFORM, 0.32),
    Goal(ours("tidylist", "counting"), ARRAY_FLOOR, SMALL_RANGE, 0.80),
    Goal(ours("tidyarray", "radix"), NP_FLOOR, UNIFORM, 1.60),
    Goal(ours("tidylist", "bubble"), TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N),
    Goal(ours("tidyarray", "bubble"), TEXTBOOK_BUBBLE, UNIFORM, 0.85, n=BUBBLE_MAX_N),
)


def median_of(timings: dict, shape: str, n: int, contender: Contender) -> Optional[float]:
    entry = timings.get(shape, {}).get(str(n), {}).get(contender.label)
    return entry["median"] if entry else None


def _time_ratios(goal: Goal, results: dict) -> dict[int, float]:
    ratios = {}
    for n in results["sizes"]:
        mine = median_of(results["timings"], goal.shape, n, goal.mine)
        peer = median_of(results["timings"], goal.shape, n, goal.peer)
        if mine and peer:
            ratios[n] = mine / peer
    return ratios


def _memory_ratios(goal: Goal, results: dict) -> dict[int, float]:
    peaks: dict[tuple, int] = {}
    for row in results.get("memory") or []:
        if "error" not in row and row["shape"] == goal.shape:
            peaks[row["contender"], row["n"]] = peak_bytes(row)
    return {n: mine / peaks[goal.peer.label, n] for (label, n), mine in peaks.items()
            if label == goal.mine.label and peaks.get((goal.peer.label, n))}


def goal_rows(results: dict) -> list[dict]:
    """One row per goal: the ratio at the goal's n, or else at the largest n
    measured, which the verdict then says it is."""
    rows = []
    for goal in GOALS:
        ratios = (_memory_ratios if goal.measure == MEMORY else _time_ratios)(goal, results)
        n = goal.n if goal.n in ratios else max(ratios, default=None)
        ratio = ratios.get(n)
        if ratio is None:
            verdict = "not measured"
        elif n != goal.n:
            verdict = "not at the goal's n"
        elif goal.at_most is None:
            verdict = "reported"
        else:
            verdict = "met" if ratio <= goal.at_most else "**missed**"
        rows.append({"label": goal.label, "shape": goal.shape, "goal_n": goal.n, "n": n,
                     "at_most": goal.at_most, "ratio": ratio, "verdict": verdict})
    return rows
