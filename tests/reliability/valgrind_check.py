"""Runs every call path and every route under valgrind's memcheck and judges the report.

Two programs run under memcheck. The exercise walks every call path of
`call_paths`, then the routes that only long lists take: lists past
kSampleFrom (the item route's sample of the items, and of tidyarray's own
values), with distinct values and with repeats, in random order, in order
and reversed (the radix and counting sorts' shortcuts), through every sort
of both modules that is quick enough. The native kernel driver
(tests/kernels/kernel_runs.cpp) runs every loop of the kernel header past
kPollWork values, so that each works in more than one block: the radix
sort's digit groups of every count, the shortcuts, the counting sort.

Fails when memcheck saw an invalid read or write, an invalid free, a use of
uninitialised memory, or a definitely lost block with one of our extension
modules or the kernel driver on the stack. Everything else memcheck reports
(the interpreter's own blocks still held at exit, say) is counted and shown,
not judged.

Usage: valgrind_check.py [--exercise]. With --exercise it is the script that
runs under valgrind.
"""

import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, TESTS)  # for the support package

from support.memcheck import judge, run_under_memcheck  # noqa: E402

DRIVER_SOURCE = os.path.join(TESTS, "kernels", "kernel_runs.cpp")
CALLS_PER_PATH = 3
# The most element steps a sort of the long lists may take under memcheck:
# no bubble sort, no quadratic quick sort.
STEP_BUDGET = 2e6


def exercise():
    from support import call_paths, route_crossings
    from support.route_thresholds import THRESHOLDS

    paths = call_paths.all_paths()
    for path in paths:
        call_paths.run(path, CALLS_PER_PATH)
    print(f"exercised {len(paths)} call paths, {CALLS_PER_PATH} calls each")

    n = THRESHOLDS["kSampleFrom"] + 1
    calls = 0
    for kind in route_crossings.KINDS:
        for span in ("whole int32 range", "2 digits"):
            lo, hi = route_crossings.bounds(span, n)
            data = route_crossings.make(kind, n, lo, hi)
            for sorter in route_crossings.all_sorters():
                if sorter.steps(kind, n, hi - lo + 1) <= STEP_BUDGET:
                    found = route_crossings.problems(sorter, data)
                    assert found is None, f"{sorter.name}, {kind} over {span}: {found}"
                    calls += 1
    print(f"sorted {calls} lists of {n} items")


def compile_driver(directory):
    from support.route_thresholds import THRESHOLDS

    program = os.path.join(directory, "kernel_runs")
    cxx = shlex.split(os.environ.get("CXX", "")) or ["c++"]
    subprocess.run([*cxx, "-std=c++20", "-O2", "-g", DRIVER_SOURCE, "-o", program], check=True)
    return [program, str(THRESHOLDS["kPollWork"] + 1)]


def memcheck(command, report):
    """Runs command under memcheck; its XML report's errors."""
    run, errors = run_under_memcheck(command, report)
    print(run.stdout.strip().splitlines()[-1] if run.stdout.strip() else "")
    if run.returncode != 0:
        print(run.stdout[-3000:], run.stderr[-3000:])
        sys.exit(f"{os.path.basename(command[0])} under valgrind exited with {run.returncode}")
    return errors


def main():
    with tempfile.TemporaryDirectory() as scratch:
        errors = memcheck([sys.executable, os.path.abspath(__file__), "--exercise"],
                          os.path.join(scratch, "exercise.xml"))
        errors += memcheck(compile_driver(scratch), os.path.join(scratch, "kernels.xml"))

    summary, faults = judge(errors)
    print("\n".join(summary))
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(f"memcheck found {len(faults)} fault(s) in our modules or the kernel driver")
    print("memcheck: no invalid access and no definite loss in our modules or the kernel driver")


if __name__ == "__main__":
    exercise() if "--exercise" in sys.argv else main()
