"""Peak memory of one call, measured in a fresh child process per contender.

Two figures, both beyond what the process held before the call: the peak
that tracemalloc sees (Python's allocators only) and the peak resident set
(VmHWM, reset to the current resident set just before the call), which
also covers the native arrays. The child is `python -m bench.memory`.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import gc
import json
import runpy
import subprocess
import sys
import tracemalloc
from typing import Callable, Iterator, Optional

import numpy as np

from bench import ROOT
from bench.contenders import SORT, Contender, load_tidybench, make_contenders
from bench.shapes import (
    GRID_SHAPES,
    MEDIUM_RANGE,
    SHAPES_BY_NAME,
    SMALL_RANGE,
    UNIFORM,
    fresh_int_list,
    make_items,
    make_values,
)

# The item route's thresholds, from the header the modules are built with,
# read by the tests' own reader of it.
THRESHOLDS = runpy.run_path(str(ROOT / "tests" / "support" / "route_thresholds.py"))["THRESHOLDS"]

# Every contender is probed on these; the counting sorts also on a wider
# span, since their counts grow with it.
MEMORY_SHAPES = (UNIFORM, SMALL_RANGE)
COUNTING_MEMORY_SHAPES = (MEDIUM_RANGE,)
# These, and sorted() that they are held to, on every shape of the grid.
GRID_MEMORY_LABELS = frozenset({"tidylist radix", "tidyarray radix", "tidylist counting",
                                "sorted()"})


def work_array_bytes(contender: Contender, values: np.ndarray) -> Optional[int]:
    """Bytes of the native arrays one call of ours needs besides the input and
    result lists (the working copy, a scratch or output array, the counts, the
    pairs of tidylist's item route); None for the peers and floors."""
    if contender.kind != SORT:
        return None
    n = values.size
    span = int(values.max()) - int(values.min()) + 1 if n else 0
    # About as tidylist decides.
    if contender.module == "tidylist" and contender.algorithm in ("quick", "radix") and span > n \
            and n <= THRESHOLDS["kItemRouteMaxItems"] \
            and (n < THRESHOLDS["kSampleFrom"] or np.unique(values).size > n // 2):
        # Value and position pairs in place of the working copy, the radix
        # sort's scratch pairs; the result then holds the input's ints, no
        # new ones.
        return 8 * n + (8 * n if contender.algorithm == "radix" else 0)
    size = 4 * n  # the working copy of the items
    if contender.algorithm == "counting":
        # tidyarray counts into a new array
        size += 4 * span + (4 * n if contender.module == "tidyarray" else 0)
    elif contender.algorithm == "radix":
        size += 4 * n  # the scratch array
    return size


def _release_free_heap() -> None:
    """Gives memory freed so far back to the system (glibc), so that the
    measured call must fetch what it uses."""
    trim = getattr(ctypes.CDLL(ctypes.util.find_library("c")), "malloc_trim", None)
    if trim is not None:
        trim(0)


def _proc_status_kib(name: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def _reset_peak_rss() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current resident set
        return True
    except OSError:
        return False


def traced_bytes(build: Callable[[], object]) -> int:
    """Bytes that tracemalloc sees held by the object build() returns."""
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    obj = build()
    size = tracemalloc.get_traced_memory()[0] - before
    del obj
    tracemalloc.stop()
    return size


def probe(label: str, shape_name: str, n: int, tidybench_dir: Optional[str]) -> dict:
    """The peak memory of one call, beyond its input; run in a fresh process."""
    contender = {c.label: c for c in make_contenders(load_tidybench(tidybench_dir))}[label]
    shape = SHAPES_BY_NAME[shape_name]
    values = make_values(shape, n)
    input_bytes = traced_bytes(lambda: make_items(shape, n))
    result_bytes = traced_bytes(
        lambda: fresh_int_list(values if contender.keeps_order else np.sort(values)))
    items = make_items(shape, n)
    contender.run(fresh_int_list(values[:100]))  # lazy imports and first-call set-up
    gc.collect()
    _release_free_heap()

    baseline_kib = _proc_status_kib("VmRSS")
    exact = _reset_peak_rss()
    if not exact:
        baseline_kib = _proc_status_kib("VmHWM")
    result = contender.run(items)
    rss_peak = (_proc_status_kib("VmHWM") - baseline_kib) * 1024
    del result
    gc.collect()

    tracemalloc.start()
    result = contender.run(items)
    traced_peak = tracemalloc.get_traced_memory()[1]
    del result
    tracemalloc.stop()

    work = work_array_bytes(contender, values)
    return {"contender": label, "shape": shape_name, "n": n, "input_bytes": input_bytes,
            "result_bytes": result_bytes, "rss_peak": rss_peak, "rss_exact": exact,
            "traced_peak": traced_peak,
            "budget": None if work is None else input_bytes + result_bytes + work}


def peak_bytes(row: dict) -> int:
    """The peak of one call as the goals judge it: the resident peak, which
    covers native memory too, unless it could not be reset before the call."""
    return row["rss_peak"] if row["rss_exact"] else max(row["rss_peak"], row["traced_peak"])


def memory_cases(contenders: list[Contender], n: int) -> Iterator[tuple[Contender, str]]:
    for c in contenders:
        if c.algorithm == "bubble":
            continue  # quadratic: never called at this size
        shapes = MEMORY_SHAPES + (COUNTING_MEMORY_SHAPES if c.algorithm == "counting" else ())
        if c.label in GRID_MEMORY_LABELS:
            shapes += tuple(s for s in GRID_SHAPES if s not in shapes)
        yield from ((c, s) for s in shapes if c.applies(SHAPES_BY_NAME[s], n))


def probe_command(label: str, shape_name: str, n: int, tidybench_dir: Optional[str]) -> list[str]:
    command = [sys.executable, "-m", "bench.memory", label, shape_name, str(n)]
    return command + (["--bench-module-dir", tidybench_dir] if tidybench_dir else [])


def run_memory(contenders: list[Contender], n: int, tidybench_dir: Optional[str],
               progress: Callable[[str], None]) -> list[dict]:
    rows = []
    for contender, shape_name in memory_cases(contenders, n):
        done = subprocess.run(probe_command(contender.label, shape_name, n, tidybench_dir),
                              capture_output=True, text=True, cwd=ROOT)
        if done.returncode != 0:
            rows.append({"contender": contender.label, "shape": shape_name, "n": n,
                         "error": (done.stderr.strip().splitlines() or ["failed"])[-1][:80]})
        else:
            rows.append(json.loads(done.stdout))
        progress(f"memory {contender.label} / {shape_name}")
    return rows


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description="Peak memory of one call (run by python -m bench).")
    p.add_argument("contender")
    p.add_argument("shape")
    p.add_argument("n", type=int)
    p.add_argument("--bench-module-dir")
    args = p.parse_args(argv)
    print(json.dumps(probe(args.contender, args.shape, args.n, args.bench_module_dir)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
