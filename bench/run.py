#!/usr/bin/env python3
"""Benchmark suite: tidylist and tidyarray against what a user would pick instead.

Every contender runs on the same input, interleaved (A B C A B C ...), so that
drift of a shared machine hits all of them alike; the tables give medians and
ratios of medians, never single times. Peak memory of one call is measured in
a fresh child process per contender (tracemalloc for Python objects, the
resident set for everything).

    bench/run.py                       # the full suite, results in bench/results/
    bench/run.py --sizes 300,1000 --repeats 3 --out /tmp/b   # a quick look
"""

from __future__ import annotations

import argparse
import array
import ctypes
import ctypes.util
import gc
import importlib
import importlib.machinery
import json
import math
import platform
import statistics
import subprocess
import sys
import time
import tracemalloc
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import numpy as np

import tidylist

try:
    import tidyarray
except ImportError:  # not built yet: its contenders are left out
    tidyarray = None

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_OUT = ROOT / "bench" / "results"
DEFAULT_SIZES = (1_000, 10_000, 100_000, 1_000_000)
BUBBLE_MAX_N = 10_000
# Lomuto with the last element as pivot is quadratic on these shapes; past
# this size one call would take minutes.
QUADRATIC_QUICK_MAX_N = 10_000
SEED = 20240611

BUBBLE, QUICK, COUNTING, RADIX = 0, 1, 2, 3


# ---------------------------------------------------------------------------
# Input shapes


@dataclass(frozen=True)
class Shape:
    name: str
    make: Callable[[np.random.Generator, int], np.ndarray]  # int32 values
    lomuto_quadratic: bool = False  # quadratic for tidylist's quick sort
    span_fits_counting: bool = True  # max - min small enough to count


def _ascending(rng, n):
    return np.arange(n, dtype=np.int32)


def _one_percent_replaced(rng, n):
    values = np.arange(n, dtype=np.int32)
    where = rng.choice(n, size=max(1, n // 100), replace=False)
    values[where] = rng.integers(0, n, size=where.size, dtype=np.int32)
    return values


SHAPES = (
    Shape("uniform int32", lambda rng, n: rng.integers(-2**31, 2**31, size=n, dtype=np.int64).astype(np.int32),
          span_fits_counting=False),
    Shape("random 0..999", lambda rng, n: rng.integers(0, 1000, size=n, dtype=np.int32)),
    Shape("random -500000..500000", lambda rng, n: rng.integers(-500_000, 500_001, size=n, dtype=np.int32)),
    Shape("ascending", _ascending, lomuto_quadratic=True),
    Shape("descending", lambda rng, n: _ascending(rng, n)[::-1].copy(), lomuto_quadratic=True),
    Shape("all equal", lambda rng, n: np.full(n, 123_456, dtype=np.int32), lomuto_quadratic=True),
    Shape("1% replaced", _one_percent_replaced, lomuto_quadratic=True),
)
SHAPES_BY_NAME = {s.name: s for s in SHAPES}


def fresh_int_list(values: np.ndarray) -> list:
    """A list of new int objects laid out in list order, as a program that
    just built its data would have them."""
    return array.array("i", values.astype(np.int32).tobytes()).tolist()


def make_values(shape: Shape, n: int) -> np.ndarray:
    # One generator per shape and size: every run sees the same inputs.
    rng = np.random.default_rng([SEED, n, SHAPES.index(shape)])
    return shape.make(rng, n)


# ---------------------------------------------------------------------------
# Contenders


@dataclass(frozen=True)
class Contender:
    name: str
    run: Callable[[list], list]
    applies: Callable[[Shape, int], bool]
    keeps_order: bool = False  # a conversion floor: returns the input unsorted
    # int32 arrays of n elements (and count arrays) that the call may hold
    # besides the input and result lists; None for the peers.
    work_arrays: Optional[Callable[[np.ndarray], int]] = None


def _always(shape, n):
    return True


def _bubble_sizes(shape, n):
    return n <= BUBBLE_MAX_N


def _counting_shapes(shape, n):
    return shape.span_fits_counting


def _tidylist_quick_sizes(shape, n):
    return not shape.lomuto_quadratic or n <= QUADRATIC_QUICK_MAX_N


def _span(values):
    return int(values.max()) - int(values.min()) + 1 if values.size else 0


def load_tidybench(module_dir: Optional[str]):
    """The bench-only extension (bench/tidybench.cpp) from the build tree, or
    None when it has not been built."""
    candidates = []
    if module_dir:
        candidates.append(Path(module_dir))
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    build_root = ROOT / "build"
    built = [d / "bench" for d in build_root.iterdir()] if build_root.is_dir() else []
    built = sorted((d for d in built if (d / f"tidybench{suffix}").exists()),
                   key=lambda d: (d / f"tidybench{suffix}").stat().st_mtime, reverse=True)
    candidates += built
    for directory in candidates:
        if (directory / f"tidybench{suffix}").exists():
            sys.path.insert(0, str(directory))
            try:
                return importlib.import_module("tidybench")
            finally:
                sys.path.pop(0)
    return None


def make_contenders(tidybench) -> list[Contender]:
    n4 = lambda v: 4 * v.size  # noqa: E731 - one int32 array of n elements
    contenders = [
        Contender("tidylist bubble", lambda l: tidylist.sort(l, BUBBLE), _bubble_sizes, work_arrays=n4),
        Contender("tidylist quick", lambda l: tidylist.sort(l, QUICK), _tidylist_quick_sizes, work_arrays=n4),
        Contender("tidylist counting", lambda l: tidylist.sort(l, COUNTING), _counting_shapes,
                  work_arrays=lambda v: 4 * v.size + 4 * _span(v)),
        Contender("tidylist radix", lambda l: tidylist.sort(l, RADIX), _always,
                  work_arrays=lambda v: 8 * v.size),
    ]
    if tidyarray is not None:
        st = tidyarray.SortType
        contenders += [
            Contender("tidyarray bubble", lambda l: tidyarray.sort(l, st.BUBBLE_SORT), _bubble_sizes,
                      work_arrays=n4),
            Contender("tidyarray quick", lambda l: tidyarray.sort(l, st.QUICK_SORT), _always, work_arrays=n4),
            Contender("tidyarray counting", lambda l: tidyarray.sort(l, st.COUNTING_SORT), _counting_shapes,
                      work_arrays=lambda v: 8 * v.size + 4 * max(_span(v), int(v.max()) + 1 if v.size else 0)),
            Contender("tidyarray radix", lambda l: tidyarray.sort(l, st.RADIX_SORT), _always,
                      work_arrays=lambda v: 8 * v.size),
        ]
    contenders += [
        Contender("sorted()", sorted, _always),
        Contender("NumPy round trip", lambda l: np.sort(np.array(l, dtype=np.int32)).tolist(), _always),
        Contender("floor: np.array(...).tolist()", lambda l: np.array(l, dtype=np.int32).tolist(), _always,
                  keeps_order=True),
        Contender("floor: array.array round trip", lambda l: array.array("i", l).tolist(), _always,
                  keeps_order=True),
    ]
    if tidybench is not None:
        contenders += [
            Contender("floor: tidylist conversion only", tidybench.round_trip, _always, keeps_order=True),
            Contender("textbook bubble (branchy)", tidybench.textbook_bubble, _bubble_sizes),
        ]
    return contenders


# ---------------------------------------------------------------------------
# Timing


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


def time_one_input(contenders, items, repeats, min_sample_s) -> dict[str, Timing]:
    """Median seconds per call of each contender on items, sampled in
    interleaved rounds; a contender that fails is reported, not timed."""
    timings: dict[str, Timing] = {}
    calls_per_sample: dict[str, int] = {}
    for c in contenders:
        try:
            t0 = time.perf_counter()
            result = c.run(items)
            elapsed = time.perf_counter() - t0
        except Exception as exc:  # a contender that refuses this input
            timings[c.name] = Timing(error=f"{type(exc).__name__}: {exc}"[:80])
            continue
        problem = check_result(c, items, result)
        del result
        if problem:
            timings[c.name] = Timing(error=problem)
            continue
        timings[c.name] = Timing()
        calls_per_sample[c.name] = max(1, math.ceil(min_sample_s / max(elapsed, 1e-9)))

    live = [c for c in contenders if timings[c.name].error is None]
    samples: dict[str, list] = {c.name: [] for c in live}
    gc.collect()
    gc.disable()
    try:
        for round_no in range(repeats):
            # Rotate the order, so that no contender always runs first.
            shift = round_no % len(live) if live else 0
            for c in live[shift:] + live[:shift]:
                calls = calls_per_sample[c.name]
                results = [None] * calls
                run = c.run
                t0 = time.perf_counter()
                for i in range(calls):
                    results[i] = run(items)
                elapsed = time.perf_counter() - t0
                del results  # freed outside the timed stretch
                samples[c.name].append(elapsed / calls)
    finally:
        gc.enable()
    for name, s in samples.items():
        timings[name] = Timing(median=statistics.median(s), samples=tuple(s))
    return timings


def run_timings(contenders, sizes, repeats, min_sample_s, progress) -> dict:
    table: dict = {}
    for shape in SHAPES:
        for n in sizes:
            active = [c for c in contenders if c.applies(shape, n)]
            items = fresh_int_list(make_values(shape, n))
            t0 = time.perf_counter()
            timings = time_one_input(active, items, repeats, min_sample_s)
            del items
            progress(f"{shape.name:>24} n={n:>8}: {time.perf_counter() - t0:6.1f} s")
            for name, t in timings.items():
                table.setdefault(shape.name, {}).setdefault(str(n), {})[name] = t.__dict__
    return table


# ---------------------------------------------------------------------------
# Peak memory, one call in a fresh child process per contender

def _release_free_heap() -> None:
    """Gives memory freed so far back to the system (glibc), so that the
    measured call must fetch what it uses."""
    trim = getattr(ctypes.CDLL(ctypes.util.find_library("c")), "malloc_trim", None)
    if trim is not None:
        trim(0)


def _proc_status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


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


def memory_probe(contender_name: str, shape_name: str, n: int, tidybench_dir: Optional[str]) -> dict:
    """Runs in a child process: the peak memory of one call, beyond the input."""
    contender = {c.name: c for c in make_contenders(load_tidybench(tidybench_dir))}[contender_name]
    values = make_values(SHAPES_BY_NAME[shape_name], n)
    input_bytes = traced_bytes(lambda: fresh_int_list(values))
    result_bytes = traced_bytes(lambda: fresh_int_list(values if contender.keeps_order else np.sort(values)))
    items = fresh_int_list(values)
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

    budget = None
    if contender.work_arrays is not None:
        budget = input_bytes + result_bytes + contender.work_arrays(values)
    return {"contender": contender_name, "shape": shape_name, "n": n, "input_bytes": input_bytes,
            "result_bytes": result_bytes, "rss_peak": rss_peak, "rss_exact": exact,
            "traced_peak": traced_peak, "budget": budget}


def memory_cases(contenders, n) -> list[tuple[str, str]]:
    cases = []
    for c in contenders:
        if c.name.endswith("bubble") or c.name.startswith("textbook"):
            continue  # quadratic: never called at this size
        shapes = ["random 0..999", "random -500000..500000"] if "counting" in c.name else ["uniform int32"]
        cases += [(c.name, s) for s in shapes if c.applies(SHAPES_BY_NAME[s], n)]
    return cases


def run_memory(contenders, n, tidybench_dir, progress) -> list[dict]:
    rows = []
    for name, shape in memory_cases(contenders, n):
        cmd = [sys.executable, str(Path(__file__).resolve()), "--memory-probe", name, shape, str(n)]
        if tidybench_dir:
            cmd += ["--bench-module-dir", tidybench_dir]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            rows.append({"contender": name, "shape": shape, "n": n,
                         "error": (done.stderr.strip().splitlines() or ["failed"])[-1][:80]})
        else:
            rows.append(json.loads(done.stdout))
        progress(f"memory {name} / {shape}")
    return rows


# ---------------------------------------------------------------------------
# Reports

@dataclass(frozen=True)
class Goal:
    label: str
    ours: str
    peer: str
    shape: str
    at_most: float
    size: str = "largest"  # the largest size measured, or "bubble": the largest bubble size


GOALS = (
    Goal("`tidylist` radix / `sorted()`", "tidylist radix", "sorted()", "uniform int32", 0.25),
    Goal("`tidylist` radix / NumPy round trip", "tidylist radix", "NumPy round trip", "uniform int32", 0.62),
    Goal("`tidylist` radix / `array.array('i', lst).tolist()`", "tidylist radix", "floor: array.array round trip",
         "uniform int32", 1.45),
    Goal("`tidylist` quick / `sorted()`", "tidylist quick", "sorted()", "uniform int32", 0.32),
    Goal("`tidylist` counting, values 0..999 / `array.array` round trip", "tidylist counting",
         "floor: array.array round trip", "random 0..999", 0.80),
    Goal("`tidyarray` radix / `np.array(...).tolist()`", "tidyarray radix", "floor: np.array(...).tolist()",
         "uniform int32", 1.60),
    Goal("`tidyarray` counting, values -500000..500000 / `np.array(...).tolist()`", "tidyarray counting",
         "floor: np.array(...).tolist()", "random -500000..500000", 1.25),
    Goal("`tidyarray` quick / NumPy round trip", "tidyarray quick", "NumPy round trip", "uniform int32", 1.55),
    Goal("`tidylist` bubble / textbook bubble", "tidylist bubble", "textbook bubble (branchy)", "uniform int32",
         0.85, "bubble"),
    Goal("`tidyarray` bubble / textbook bubble", "tidyarray bubble", "textbook bubble (branchy)", "uniform int32",
         0.85, "bubble"),
)


def median_of(table, shape, n, name) -> Optional[float]:
    entry = table.get(shape, {}).get(str(n), {}).get(name)
    return entry["median"] if entry else None


def goal_rows(table, sizes):
    sizes_for = {"largest": max(sizes), "bubble": max([n for n in sizes if n <= BUBBLE_MAX_N], default=None)}
    rows = []
    for goal in GOALS:
        n = sizes_for[goal.size]
        a = median_of(table, goal.shape, n, goal.ours) if n else None
        b = median_of(table, goal.shape, n, goal.peer) if n else None
        ratio = a / b if a and b else None
        rows.append({"label": goal.label, "n": n, "goal": goal.at_most, "ratio": ratio,
                     "met": ratio is not None and ratio <= goal.at_most})
    return rows


def format_ratio(ratio: Optional[float], goal: float) -> str:
    """Two decimals, or three where two would round onto the goal."""
    if ratio is None:
        return "–"
    text = f"{ratio:.2f}"
    return f"{ratio:.3f}" if float(text) == goal else text


def format_bytes(size: int) -> str:
    if abs(size) >= 2**20:
        return f"{size / 2**20:.1f} MiB"
    return f"{size / 2**10:.0f} KiB"


def format_time(seconds: Optional[float]) -> str:
    if seconds is None:
        return "–"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.3g} ms"
    return f"{seconds * 1e6:.3g} µs"


def machine_facts() -> dict:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            names = [line.split(":", 1)[1].strip() for line in f if line.startswith("model name")]
        if names:
            cpu = f"{names[0]} ({len(names)} logical CPUs)"
    except OSError:
        pass
    return {"python": f"{platform.python_implementation()} {platform.python_version()}",
            "numpy": np.__version__, "cpu": cpu, "os": f"{platform.system()} {platform.release()}",
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def peer_ratios(name: str) -> list[tuple[str, str]]:
    """(column title, peer) pairs that a contender is held against."""
    if name.startswith("tidylist"):
        floor = "floor: array.array round trip"
        pairs = [("/ sorted()", "sorted()"), ("/ NumPy", "NumPy round trip"), ("/ array floor", floor)]
    elif name.startswith("tidyarray"):
        pairs = [("/ sorted()", "sorted()"), ("/ NumPy", "NumPy round trip"),
                 ("/ np floor", "floor: np.array(...).tolist()")]
    else:
        return []
    if name.endswith("bubble"):
        pairs.append(("/ textbook", "textbook bubble (branchy)"))
    return pairs


def markdown_report(results) -> str:
    table, sizes, facts = results["timings"], results["sizes"], results["machine"]
    lines = [
        "# Benchmark results",
        "",
        f"{facts['python']}, NumPy {facts['numpy']}, {facts['cpu']}, {facts['os']}; measured {facts['date']}.",
        f"Medians of {results['repeats']} interleaved samples per contender and input; ratios are ratios of "
        "medians from this one run. Inputs are lists of fresh `int` objects in list order.",
        "",
        "## Goals",
        "",
        "| ratio | n | goal | measured | |",
        "|---|---:|---:|---:|---|",
    ]
    for g in goal_rows(table, sizes):
        measured = format_ratio(g["ratio"], g["goal"])
        verdict = "met" if g["met"] else ("**missed**" if g["ratio"] is not None else "not measured")
        size = f"{g['n']:,}" if g["n"] else "–"
        lines.append(f"| {g['label']} | {size} | <= {g['goal']:.2f} | {measured} | {verdict} |")

    lines += ["", "## Median time per call", ""]
    for shape in SHAPES:
        by_n = table.get(shape.name, {})
        names = list(dict.fromkeys(name for n in sizes for name in by_n.get(str(n), {})))
        if not names:
            continue
        lines += [f"### {shape.name}", "", "| contender | " + " | ".join(f"n={n:,}" for n in sizes) + " |",
                  "|---|" + "---:|" * len(sizes)]
        for name in names:
            cells = []
            for n in sizes:
                entry = by_n.get(str(n), {}).get(name)
                if entry is None:
                    cells.append("–")
                elif entry["error"]:
                    cells.append(entry["error"].split(":")[0])
                else:
                    cells.append(format_time(entry["median"]))
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
        ratio_lines = []
        for name in names:
            for title, peer in peer_ratios(name):
                cells = []
                for n in sizes:
                    a = median_of(table, shape.name, n, name)
                    b = median_of(table, shape.name, n, peer)
                    cells.append(f"{a / b:.2f}" if a and b else "–")
                if any(c != "–" for c in cells):
                    ratio_lines.append(f"| {name} {title} | " + " | ".join(cells) + " |")
        if ratio_lines:
            lines += ["", "| ratio (ours / peer) | " + " | ".join(f"n={n:,}" for n in sizes) + " |",
                      "|---|" + "---:|" * len(sizes)] + ratio_lines
        lines.append("")

    memory = results.get("memory") or []
    if memory:
        lines += ["## Peak memory of one call", "",
                  "Beyond the input list, measured once per contender in a fresh process. *budget* is the input "
                  "list + the result list + the int32 arrays the algorithm needs (working array, scratch or "
                  "output, counts); *ratio* is (input + resident peak) / budget.", "",
                  "| contender | input | n | tracemalloc peak | resident peak | budget | ratio |",
                  "|---|---|---:|---:|---:|---:|---:|"]
        for row in memory:
            if "error" in row:
                lines.append(f"| {row['contender']} | {row['shape']} | {row['n']:,} | {row['error']} | | | |")
                continue
            budget = format_bytes(row["budget"]) if row["budget"] else "–"
            ratio = f"{(row['input_bytes'] + row['rss_peak']) / row['budget']:.2f}" if row["budget"] else "–"
            lines.append(f"| {row['contender']} | {row['shape']} | {row['n']:,} | {format_bytes(row['traced_peak'])} | "
                         f"{format_bytes(row['rss_peak'])} | {budget} | {ratio} |")
        lines.append("")
    return "\n".join(lines)


ALGORITHM_COLOURS = {"bubble": "tab:blue", "quick": "tab:orange", "counting": "tab:green", "radix": "tab:red"}
PEER_STYLES = {
    "sorted()": {"color": "black", "linestyle": "-", "marker": "^"},
    "NumPy round trip": {"color": "tab:gray", "linestyle": "-", "marker": "v"},
    "floor: np.array(...).tolist()": {"color": "tab:purple", "linestyle": ":", "marker": "x"},
    "floor: array.array round trip": {"color": "tab:brown", "linestyle": ":", "marker": "x"},
    "floor: tidylist conversion only": {"color": "tab:olive", "linestyle": ":", "marker": "x"},
    "textbook bubble (branchy)": {"color": "tab:blue", "linestyle": ":", "marker": "+"},
}


def line_style(name: str) -> dict:
    """Colour by algorithm, line by module: tidylist solid, tidyarray dashed."""
    if name in PEER_STYLES:
        return PEER_STYLES[name]
    module, algorithm = name.split()
    dashed = module == "tidyarray"
    return {"color": ALGORITHM_COLOURS.get(algorithm, "tab:cyan"), "linestyle": "--" if dashed else "-",
            "marker": "s" if dashed else "o"}


def plot(results, path: Path) -> bool:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    table, sizes = results["timings"], results["sizes"]
    shapes = [s.name for s in SHAPES if s.name in table]
    cols = 4
    rows = math.ceil(len(shapes) / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(5 * cols, 4.2 * rows), squeeze=False)
    names = list(dict.fromkeys(name for s in shapes for n in sizes for name in table[s].get(str(n), {})))
    style = {name: line_style(name) for name in names}
    for ax, shape in zip(axes.flat, shapes):
        for name in names:
            points = [(n, median_of(table, shape, n, name)) for n in sizes]
            points = [(n, t / n * 1e9) for n, t in points if t]
            if points:
                ax.plot(*zip(*points), label=name, ms=3, **style[name])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(shape)
        ax.set_xlabel("n")
        ax.set_ylabel("ns per element")
        ax.grid(True, which="both", alpha=0.3)
    for ax in list(axes.flat)[len(shapes):]:
        ax.axis("off")
    legend = {}
    for ax in axes.flat:
        for handle, label in zip(*ax.get_legend_handles_labels()):
            legend.setdefault(label, handle)
    ordered = [name for name in names if name in legend]
    fig.legend([legend[name] for name in ordered], ordered, loc="lower right", fontsize=9, ncol=2)
    facts = results["machine"]
    fig.suptitle(f"Median time per element, {facts['python']}, NumPy {facts['numpy']}, {facts['cpu']}")
    fig.tight_layout(rect=(0, 0, 1, 0.96))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


# ---------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)),
                   help="comma-separated list lengths (default: %(default)s)")
    p.add_argument("--repeats", type=int, default=11, help="interleaved samples per contender (default: 11)")
    p.add_argument("--min-sample-ms", type=float, default=20.0,
                   help="short calls are repeated until one sample lasts this long (default: 20)")
    p.add_argument("--out", default=str(DEFAULT_OUT), help="directory for the results (default: bench/results)")
    p.add_argument("--no-memory", action="store_true", help="skip the peak-memory probes")
    p.add_argument("--no-plot", action="store_true", help="skip the PNG plot")
    p.add_argument("--bench-module-dir", help="directory holding the built tidybench extension")
    p.add_argument("--from-raw", metavar="JSON",
                   help="write the table and plot again from a results.raw.json, measuring nothing")
    p.add_argument("--memory-probe", nargs=3, metavar=("CONTENDER", "SHAPE", "N"), help=argparse.SUPPRESS)
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.memory_probe:
        name, shape, n = args.memory_probe
        print(json.dumps(memory_probe(name, shape, int(n), args.bench_module_dir)))
        return 0

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    progress = lambda msg: print(msg, file=sys.stderr, flush=True)  # noqa: E731
    if args.from_raw:
        results = json.loads(Path(args.from_raw).read_text())
        write_reports(results, out, args.no_plot, progress)
        return 0
    sizes = sorted(int(s) for s in args.sizes.split(","))

    tidybench = load_tidybench(args.bench_module_dir)
    if tidybench is None:
        progress("tidybench not built: the tidylist conversion floor and the textbook bubble sort are left out")
    if tidyarray is None:
        progress("tidyarray not importable: its contenders are left out")
    contenders = make_contenders(tidybench)

    results = {"machine": machine_facts(), "sizes": sizes, "repeats": args.repeats}
    results["timings"] = run_timings(contenders, sizes, args.repeats, args.min_sample_ms / 1e3, progress)
    if not args.no_memory:
        results["memory"] = run_memory(contenders, max(sizes), args.bench_module_dir, progress)

    (out / "results.raw.json").write_text(json.dumps(results, indent=1))
    write_reports(results, out, args.no_plot, progress)
    return 0


def write_reports(results, out: Path, no_plot: bool, progress) -> None:
    (out / "results.md").write_text(markdown_report(results))
    if not no_plot and not plot(results, out / "time_per_element.png"):
        progress("matplotlib not installed: no plot (pip install '.[bench]')")
    progress(f"results in {out}")
    for g in goal_rows(results["timings"], results["sizes"]):
        measured = format_ratio(g["ratio"], g["goal"])
        progress(f"  {measured:>5} (goal <= {g['goal']:.2f})  {g['label']}")


if __name__ == "__main__":
    sys.exit(main())
