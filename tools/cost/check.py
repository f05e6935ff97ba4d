"""make cost: the instructions the kernels and both modules' sorts take, against a baseline.

Usage: check.py [--site DIR] [--tree DIR] [--build-dir DIR] [--baseline FILE]
               [--write-baseline] [--runs N]

Slowdowns are faults, and instruction counts see them without a timer's
noise. Under valgrind's callgrind (no cache simulation) this counts the
instructions of

- each loop of the kernel header over fixed inputs of KERNEL_N values: the
  driver tests/kernels/kernel_runs.cpp, built from --tree's sources;
- the tidylist.sort and tidyarray.sort calls of module_calls.py, of the
  modules that --site holds (default: the ones this interpreter imports);

each alone, from its first instruction to its last (collection is switched on
and off around it), and fails when any takes more than TOLERANCE above its
count in the baseline (baseline.json here). A case cheaper by more than that
is reported, not failed: `make cost-baseline` (--write-baseline) then keeps
the check sharp. An intended slowdown updates the baseline in the same
commit, its message giving the old and new counts that this prints.

--runs N measures each count N times and prints how far the runs spread;
that spread is what TOLERANCE is sized from (CONTRIBUTING.md says how).
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
BASELINE = HERE / "baseline.json"
KERNEL_N = 100_000
# A count may exceed its baseline by this fraction. Runs of one build agree
# to the instruction, other builds of the same tree to 0.003 %, but a change
# elsewhere in a module can move a loop's code between functions: the
# bubble sort, when it was inlined into tidylist's sort_list, took 5.8 %
# more instructions (CONTRIBUTING.md, "The cost check"); the kernels are
# out of line now, the list conversion's loops still inlined. 8 % passes
# that, and no 10 % slowdown.
TOLERANCE = 0.08

CALLGRIND = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--collect-atstart=no",
             "--cache-sim=no", "--compress-strings=no"]
# Lazy binding would count the dynamic linker's work in a loop's first call,
# and hash seeds the lengths of dict probes. The C library picks its copy and
# fill loops by the size of a block and the caches it finds, so the sizes
# from which it copies with `rep movsb` (one instruction a byte to valgrind)
# and stores past the cache are fixed.
ENVIRONMENT = {
    "LD_BIND_NOW": "1",
    "PYTHONHASHSEED": "0",
    "GLIBC_TUNABLES": "glibc.cpu.x86_rep_movsb_threshold=2048:"
                      "glibc.cpu.x86_rep_stosb_threshold=2048:"
                      "glibc.cpu.x86_non_temporal_threshold=0xffffffffffff",
}


def build(tree: Path, build_dir: Path) -> tuple[Path, Path]:
    """The kernel driver, from tree's sources, and the callgrind window library."""
    build_dir.mkdir(parents=True, exist_ok=True)
    driver, window = build_dir / "kernel_runs", build_dir / "callgrind_window.so"
    cxx = shlex.split(os.environ.get("CXX", "")) or ["c++"]
    cc = shlex.split(os.environ.get("CC", "")) or ["cc"]
    subprocess.run([*cxx, "-std=c++20", "-O2", str(tree / "tests" / "kernels" / "kernel_runs.cpp"),
                    "-o", str(driver)], check=True)
    subprocess.run([*cc, "-O2", "-shared", "-fPIC", str(HERE / "callgrind_window.c"),
                    "-o", str(window)], check=True)
    return driver, window


def counted(command: list[str], env: dict, scratch: Path) -> dict[str, int]:
    """The instructions of each dump the command makes under callgrind, by name."""
    out = scratch / "callgrind.out"
    run = subprocess.run([*CALLGRIND, f"--callgrind-out-file={out}", *command],
                         env={**os.environ, **env, **ENVIRONMENT}, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} under callgrind exited with {run.returncode}:\n"
                 f"{run.stdout[-2000:]}{run.stderr[-2000:]}")
    counts = {}
    for dump in scratch.glob("callgrind.out.*"):
        text = dump.read_text()
        name = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
        if name:
            counts[name[1]] = int(re.search(r"^summary: (\d+)$", text, re.M)[1])
        dump.unlink()
    return counts


def measure(site: Path | None, driver: Path, window: Path) -> dict[str, int]:
    env = {}
    if site is not None:
        env["PYTHONPATH"] = str(site)
        subprocess.run([sys.executable, str(ROOT / "tools" / "check_site_build.py"), str(site)],
                       env={**os.environ, **env}, check=True, capture_output=True)
    with tempfile.TemporaryDirectory() as scratch:
        kernels = counted([str(driver), str(KERNEL_N)], {}, Path(scratch))
        modules = counted([sys.executable, str(HERE / "module_calls.py"), str(window)], env,
                          Path(scratch))
    return {**{f"kernel {name}": count for name, count in kernels.items()}, **modules}


def compare(counts: dict[str, int], baseline: dict[str, int]) -> list[str]:
    """Prints every count beside its baseline; the costlier ones, and the
    cases that only one side has, as failures."""
    failures = []
    width = max(map(len, counts | baseline))
    for name in sorted(counts | baseline):
        now, then = counts.get(name), baseline.get(name)
        if now is None or then is None:
            failures.append(f"{name}: {'not measured' if now is None else 'not in the baseline'}")
            continue
        change = now / then - 1
        note = ""
        if change > TOLERANCE:
            note = "  COSTLIER"
            failures.append(f"{name}: {then} -> {now} instructions ({change:+.1%})")
        elif change < -TOLERANCE:
            note = "  cheaper: make cost-baseline keeps the check sharp"
        print(f"{name:<{width}}  {then:>12} -> {now:>12}  {change:+7.2%}{note}")
    return failures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", type=Path, help="the folder the modules are imported from")
    parser.add_argument("--tree", type=Path, default=ROOT,
                        help="the source tree of the kernel driver")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "cost")
    parser.add_argument("--baseline", type=Path, default=BASELINE)
    parser.add_argument("--write-baseline", action="store_true",
                        help="write the counts as the baseline")
    parser.add_argument("--runs", type=int, default=1, help="measure N times and print the spread")
    args = parser.parse_args()

    driver, window = build(args.tree.resolve(), args.build_dir.resolve())
    site = args.site.resolve() if args.site else None
    runs = [measure(site, driver, window) for _ in range(args.runs)]
    counts = {name: int(statistics.median(run[name] for run in runs)) for name in runs[0]}
    if args.runs > 1:
        spread = max((max(run[name] for run in runs) - min(run[name] for run in runs))
                     / counts[name] for name in counts)
        print(f"{args.runs} runs: the counts of a case spread by {spread:.4%} at most")
    if args.write_baseline:
        old = json.loads(args.baseline.read_text()) if args.baseline.exists() else {}
        for name in sorted(counts):
            print(f"{name}: {old.get(name, '-')} -> {counts[name]}")
        args.baseline.write_text(json.dumps(counts, indent=1, sort_keys=True) + "\n")
        print(f"wrote {args.baseline}")
        return
    failures = compare(counts, json.loads(args.baseline.read_text()))
    if failures:
        sys.exit(f"{len(failures)} case(s) cost more than {TOLERANCE:.0%} above the baseline, "
                 "or are new or gone:\n" + "\n".join(failures))
    print(f"cost: every case within {TOLERANCE:.0%} of its baseline")


if __name__ == "__main__":
    main()
