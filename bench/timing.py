"""Timing: every contender on the same lists, in interleaved rounds.

Each round runs every contender once, in an order shuffled anew for each
round (from a fixed seed, so runs repeat), so that drift of a shared machine
hits them all alike and no contender always follows the same neighbour; a
contender's figure is the median of its samples, and ratios are taken
between medians of one run. Each contender's results are checked against
sorted() before it is timed.

A sample times what the caller pays: each call and the release of its
result (call, then drop), for every contender alike. The calls of one
sample cycle through the input's pool of lists (shapes.make_pool).
"""

from __future__ import annotations

import gc
import math
import random
import statistics
import time
from dataclasses import asdict, dataclass
from typing import Callable, Optional

from bench.contenders import Contender
from bench.shapes import SHAPES, make_pool


@dataclass
class Timing:
    median: Optional[float] = None  # seconds per call
    samples: tuple = ()
    error: Optional[str] = None


def check_result(contender: Contender, items: list, result) -> Optional[str]:
    expected = items if contender.keeps_order else sorted(items)
    if type(result) is not list or result != expected:
        return "wrong result"
    return None


def first_problem(contender: Contender, pool: list[list]) -> tuple[Optional[str], float]:
    """What is wrong with the contender's results on the pool's lists, if
    anything, and the seconds its first call took."""
    elapsed = 0.0
    for k, items in enumerate(pool):
        try:
            t0 = time.perf_counter()
            result = contender.run(items)
            if k == 0:
                elapsed = time.perf_counter() - t0
        except Exception as exc:  # a contender that refuses this input
            return f"{type(exc).__name__}: {exc}"[:80], elapsed
        problem = check_result(contender, items, result)
        del result
        if problem:
            return problem, elapsed
    return None, elapsed


def time_one_input(contenders: list[Contender], pool: list[list], repeats: int,
                   min_sample_s: float) -> dict[str, Timing]:
    """Median seconds per call and drop of each contender on the lists of
    pool, by label; a contender that fails or answers wrongly is reported,
    not timed."""
    timings: dict[str, Timing] = {}
    calls_per_sample: dict[str, int] = {}
    for c in contenders:
        problem, elapsed = first_problem(c, pool)
        if problem:
            timings[c.label] = Timing(error=problem)
            continue
        calls_per_sample[c.label] = max(1, math.ceil(min_sample_s / max(elapsed, 1e-9)))

    live = [c for c in contenders if c.label in calls_per_sample]
    samples: dict[str, list] = {c.label: [] for c in live}
    order = random.Random(len(pool[0]))
    gc.collect()
    gc.disable()
    try:
        for _ in range(repeats):
            # A rotation would keep the cyclic order, so each contender would
            # always run right after the same one and inherit its leftovers
            # (freed arenas, a cold cache); a shuffle spreads them.
            round_order = order.sample(live, len(live))
            for c in round_order:
                calls = calls_per_sample[c.label]
                inputs = (pool * math.ceil(calls / len(pool)))[:calls]
                call, args = c.call, c.args  # the same call shape for every contender
                t0 = time.perf_counter()
                for items in inputs:
                    call(items, *args)  # the result is dropped at once, inside the timed stretch
                elapsed = time.perf_counter() - t0
                samples[c.label].append(elapsed / calls)
    finally:
        gc.enable()
    for label, s in samples.items():
        timings[label] = Timing(median=statistics.median(s), samples=tuple(s))
    return timings


def run_timings(contenders: list[Contender], sizes, repeats: int, min_sample_s: float,
                progress: Callable[[str], None]) -> dict:
    """{shape name: {str(n): {label: Timing as a dict}}} over every shape and size."""
    table: dict = {}
    for shape in SHAPES:
        for n in sizes:
            active = [c for c in contenders if c.applies(shape, n)]
            if not active:
                continue
            pool = make_pool(shape, n)
            t0 = time.perf_counter()
            timings = time_one_input(active, pool, repeats, min_sample_s)
            del pool
            progress(f"{shape.name:>26} n={n:>8}: {time.perf_counter() - t0:6.1f} s")
            table.setdefault(shape.name, {})[str(n)] = {label: asdict(t)
                                                        for label, t in timings.items()}
    return table
