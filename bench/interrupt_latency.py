"""How long Ctrl-C takes to stop each long call: `python -m bench.interrupt_latency`.

The calls are those of tests/reliability/test_interrupts.py, which bounds
the same figure; here each one gets SIGINT at several points of its run
(its usual delay times 0.4 to 1), RUNS times each, and the table gives
the median and the slowest of the seconds from the signal to the
`KeyboardInterrupt`. Pin it to a quiet core (`taskset -c N`): a loaded
machine measures its load.
"""

from __future__ import annotations

import argparse
import re
import statistics
import sys

from bench import ROOT

sys.path.insert(0, str(ROOT / "tests"))

from reliability.test_interrupts import CALLS, DELAY, interrupt_a_long_call  # noqa: E402

FACTORS = (0.4, 0.55, 0.7, 0.85, 1.0)
RUNS = 3


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=RUNS, help="runs at each delay")
    parser.add_argument("--only", default="", help="cases whose name this pattern finds")
    args = parser.parse_args()
    print("| the call is | median | slowest | stops |")
    print("|---|---:|---:|---:|")
    for case in CALLS:
        if not re.search(args.only, case.id):
            continue
        setup, call, *rest = case.values
        delay = rest[0] if rest else DELAY
        latencies = []
        for factor in FACTORS:
            for _ in range(args.runs):
                try:
                    report = interrupt_a_long_call(setup, call, delay * factor)
                except AssertionError:
                    continue  # the call ended first, and the signal met the exit
                if report["outcome"] == "interrupted":
                    latencies.append(report["latency"])
        if latencies:
            print(f"| {case.id} | {statistics.median(latencies):.3f} s "
                  f"| {max(latencies):.3f} s | {len(latencies)} |", flush=True)
        else:
            print(f"| {case.id} | – | – | 0 |", flush=True)


if __name__ == "__main__":
    main()
