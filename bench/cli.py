"""Benchmark suite: tidylist and tidyarray against what a user would pick instead.

Every contender runs on the same inputs, interleaved, and each sample times
calls and the release of their results. The suite makes --runs full runs
(3): the tables give the median of the runs' medians and their spread, and
a goal is met only when every run meets it. Peak memory of one call is
measured in a fresh child process per contender, in each run. Results go to
OUT/ENVIRONMENT/ (results.md, time_per_element.png, results.raw.json), where
ENVIRONMENT names the interpreter and NumPy series, e.g. python3.10-numpy1.

    python -m bench                                    # the full suite, into bench/results/
    python -m bench --sizes 10,100,1000 --repeats 3 --runs 1 --out /tmp/b   # a quick look
    python -m bench --from-raw bench/results/python3.10-numpy1/results.raw.json
"""

from __future__ import annotations

import argparse
import json
import platform
import sys
import time
from pathlib import Path

import numpy as np

from bench import ROOT
from bench.contenders import FULL_N, load_tidybench, make_contenders
from bench.goals import goal_rows
from bench.memory import run_memory
from bench.report import format_ratio, markdown_report, plot
from bench.timing import run_timings

DEFAULT_OUT = ROOT / "bench" / "results"
DEFAULT_SIZES = (10, 100, 1_000, 10_000, 100_000, 1_000_000, 10_000_000)
RAW_NAME = "results.raw.json"


def environment_name() -> str:
    """The interpreter and NumPy series this run measures, e.g. python3.12-numpy2."""
    python = f"python{sys.version_info.major}.{sys.version_info.minor}"
    return f"{python}-numpy{np.__version__.split('.')[0]}"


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


def parse_args(argv):
    p = argparse.ArgumentParser(prog="python -m bench", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)),
                   help="comma-separated list lengths (default: %(default)s)")
    p.add_argument("--repeats", type=int, default=11,
                   help="interleaved samples per contender (default: 11)")
    p.add_argument("--runs", type=int, default=3,
                   help="full runs, each of every shape and size (default: 3)")
    p.add_argument("--min-sample-ms", type=float, default=20.0,
                   help="short calls are repeated until one sample lasts this long (default: 20)")
    p.add_argument("--out", default=str(DEFAULT_OUT),
                   help="results go to OUT/ENVIRONMENT/ (default: bench/results)")
    p.add_argument("--no-memory", action="store_true", help="skip the peak-memory probes")
    p.add_argument("--no-plot", action="store_true", help="skip the PNG plot")
    p.add_argument("--bench-module-dir", help="directory holding the built tidybench extension")
    p.add_argument("--from-raw", metavar="JSON",
                   help="write the table and plot again, next to the given raw results, "
                        "measuring nothing")
    return p.parse_args(argv)


def progress(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def measure(args) -> dict:
    tidybench = load_tidybench(args.bench_module_dir)
    if tidybench is None:
        progress("tidybench not built: the tidylist conversion floor and the textbook bubble sort "
                 "are left out")
    contenders = make_contenders(tidybench)
    if not any(c.module == "tidyarray" for c in contenders):
        progress("tidyarray not importable: its contenders are left out")
    sizes = sorted(int(s) for s in args.sizes.split(","))
    results = {"environment": environment_name(), "machine": machine_facts(), "sizes": sizes,
               "repeats": args.repeats, "contenders": [c.identity() for c in contenders],
               "runs": []}
    # The memory probes run at the largest size every contender runs at.
    memory_n = max((n for n in sizes if n <= FULL_N), default=min(sizes))
    for number in range(1, args.runs + 1):
        progress(f"run {number} of {args.runs}")
        run = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
        run["timings"] = run_timings(contenders, sizes, args.repeats, args.min_sample_ms / 1e3,
                                     progress)
        if not args.no_memory:
            run["memory"] = run_memory(contenders, memory_n, args.bench_module_dir, progress)
        results["runs"].append(run)
    return results


def write_reports(results: dict, out: Path, no_plot: bool) -> None:
    (out / "results.md").write_text(markdown_report(results))
    if not no_plot and not plot(results, out / "time_per_element.png"):
        progress("matplotlib not installed: no plot (pip install '.[bench]')")
    progress(f"results in {out}")
    for row in goal_rows(results):
        n = f"n={row['n']:,}" if row["n"] else "-"
        each = ", ".join(format_ratio(r, row["at_most"]) for r in row["ratios"])
        progress(f"  {format_ratio(row['ratio'], row['at_most']):>5}  {row['verdict']:<19} "
                 f"{n:>12}  {row['label']}, {row['shape']}  [{each}]")


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.from_raw:
        raw = Path(args.from_raw)
        write_reports(json.loads(raw.read_text()), raw.parent, args.no_plot)
        return 0
    results = measure(args)
    out = Path(args.out) / results["environment"]
    out.mkdir(parents=True, exist_ok=True)
    (out / RAW_NAME).write_text(json.dumps(results, indent=1))
    write_reports(results, out, args.no_plot)
    return 0
