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

Each input is timed in a fresh interpreter (`python -m bench.timing`), so
that its ints lie in list order in fresh memory, as a program that has just
built its list has them. In one long process they would not: freeing the
ints of earlier inputs, some in an order unrelated to their addresses (the
scattered shape), leaves the allocator's free lists shuffled, and the ints
of later lists are taken from them, all over the heap.
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import random
import statistics
import subprocess
import sys
import time
from dataclasses import asdict, dataclass
from typing import Callable, Optional

from bench import ROOT
from bench.contenders import Contender, load_tidybench, make_contenders
from bench.shapes import SHAPES, SHAPES_BY_NAME, Shape, make_pool


@dataclass
class Timing:
    median: Optional[float] = None  # seconds per call
    samples: tuple = ()
    error: Optional[str] = None


def check_result(contender: Contender, items: list, result,
                 expected: Optional[list] = None) -> Optional[str]:
    """What is wrong with a result of items, if anything; `expected` is
    sorted(items), when already made."""
    if contender.keeps_order:
        expected = items
    elif expected is None:
        expected = sorted(items)
    if type(result) is not list or result != expected:
        return "wrong result"
    return None


class SortedPool:
    """sorted() of each list of a pool, made once for all the contenders it checks."""

    def __init__(self, pool: list[list]):
        self._pool = pool
        self._sorted: dict[int, list] = {}

    def __getitem__(self, k: int) -> list:
        if k not in self._sorted:
            self._sorted[k] = sorted(self._pool[k])
        return self._sorted[k]


def first_problem(contender: Contender, pool: list[list],
                  expected: Optional[SortedPool] = None) -> tuple[Optional[str], float]:
    """What is wrong with the contender's results on the pool's lists, if
    anything, and the seconds its first call took."""
    expected = expected or SortedPool(pool)
    elapsed = 0.0
    for k, items in enumerate(pool):
        try:
            t0 = time.perf_counter()
            result = contender.run(items)
            if k == 0:
                elapsed = time.perf_counter() - t0
        except Exception as exc:  # a contender that refuses this input
            return f"{type(exc).__name__}: {exc}"[:80], elapsed
        problem = check_result(contender, items, result,
                               None if contender.keeps_order else expected[k])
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
    expected = SortedPool(pool)
    for c in contenders:
        problem, elapsed = first_problem(c, pool, expected)
        if problem:
            timings[c.label] = Timing(error=problem)
            continue
        calls_per_sample[c.label] = max(1, math.ceil(min_sample_s / max(elapsed, 1e-9)))

    del expected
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


def time_input_here(contenders: list[Contender], shape: Shape, n: int, repeats: int,
                    min_sample_s: float) -> dict:
    """{label: Timing as a dict} of the contenders on the shape's pool of
    lists of n items, timed in this process."""
    pool = make_pool(shape, n)
    timings = time_one_input(contenders, pool, repeats, min_sample_s)
    return {label: asdict(t) for label, t in timings.items()}


def child_command(shape: Shape, n: int, repeats: int, min_sample_s: float,
                  tidybench_dir: Optional[str]) -> list[str]:
    command = [sys.executable, "-m", "bench.timing", shape.name, str(n), "--repeats", str(repeats),
               "--min-sample-ms", repr(min_sample_s * 1e3)]
    return command + (["--bench-module-dir", tidybench_dir] if tidybench_dir else [])


def time_input_in_child(contenders: list[Contender], shape: Shape, n: int, repeats: int,
                        min_sample_s: float, tidybench_dir: Optional[str]) -> dict:
    """The same, timed in a fresh interpreter; a child that fails leaves its
    last line of stderr as every contender's error."""
    done = subprocess.run(child_command(shape, n, repeats, min_sample_s, tidybench_dir),
                          capture_output=True, text=True, cwd=ROOT)
    if done.returncode == 0:
        timings = json.loads(done.stdout)
        if set(timings) == {c.label for c in contenders}:
            return timings
        problem = "the child process timed other contenders"
    else:
        problem = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1][:80]
    return {c.label: asdict(Timing(error=problem)) for c in contenders}


def run_timings(contenders: list[Contender], sizes, repeats: int, min_sample_s: float,
                progress: Callable[[str], None], in_process: bool = False,
                tidybench_dir: Optional[str] = None) -> dict:
    """{shape name: {str(n): {label: Timing as a dict}}} over every shape and
    size, each input timed in a fresh interpreter unless in_process."""
    table: dict = {}
    for shape in SHAPES:
        for n in sizes:
            active = [c for c in contenders if c.applies(shape, n)]
            if not active:
                continue
            t0 = time.perf_counter()
            if in_process:
                timings = time_input_here(active, shape, n, repeats, min_sample_s)
            else:
                timings = time_input_in_child(active, shape, n, repeats, min_sample_s,
                                              tidybench_dir)
            progress(f"{shape.name:>30} n={n:>8}: {time.perf_counter() - t0:6.1f} s")
            table.setdefault(shape.name, {})[str(n)] = timings
    return table


def main(argv=None) -> int:
    p = argparse.ArgumentParser(
        description="Times every contender on one input (run by python -m bench).")
    p.add_argument("shape")
    p.add_argument("n", type=int)
    p.add_argument("--repeats", type=int, required=True)
    p.add_argument("--min-sample-ms", type=float, required=True)
    p.add_argument("--bench-module-dir")
    args = p.parse_args(argv)
    shape = SHAPES_BY_NAME[args.shape]
    every = make_contenders(load_tidybench(args.bench_module_dir))
    active = [c for c in every if c.applies(shape, args.n)]
    timings = time_input_here(active, shape, args.n, args.repeats, args.min_sample_ms / 1e3)
    print(json.dumps(timings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
