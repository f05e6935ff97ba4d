"""The signal net: the hostile-np table and the fuzzers' harnesses, with a
SIGINT handler that attacks the sort at its polls (support/attack.py).

Only against the net's test build (`make test-net`), which polls every 16
units of work and raises SIGINT at every poll; any other build skips. Each
suite runs in a child process (a crash fails its case): plainly, under
valgrind's memcheck with fewer inputs, and, in the sanitized run of the
stage, against the build with AddressSanitizer. Nothing may crash or fault,
every result must be the sorted values of one of the contents the list had
meanwhile, or an ordinary exception where the handler made one possible,
and the list must end as the handler left it.
"""

import json
import shutil

import pytest

from support.attack import SUITES, net_build
from support.memcheck import memcheck
from support.memory import SANITIZED
from support.processes import TESTS_DIR, run_python

pytestmark = pytest.mark.skipif(not net_build(),
                                reason="needs the signal net's build (make test-net)")

# Per run: the fuzzers' random inputs (beside their corpus), and the polls
# drawn to attack each call from (Attack.runs). The sanitized build runs
# some three times slower, memcheck some thirty times.
RUNS = {
    "plain": {"inputs": 1500, "starts": 3},
    "sanitized": {"inputs": 500, "starts": 2},
    "memcheck": {"inputs": 40, "starts": 1, "scale": 0.1},
}


def arguments(suite, run):
    options = RUNS[run]
    return ["-m", "support.attack", suite, "--inputs", str(options["inputs"]),
            "--starts", str(options["starts"]), "--scale", str(options.get("scale", 1.0))]


def summary(output):
    return json.loads(output.strip().splitlines()[-1])


@pytest.mark.parametrize("suite", SUITES)
def test_the_attacked_sorts_hold(suite):
    done = run_python(*arguments(suite, "sanitized" if SANITIZED else "plain"), cwd=TESTS_DIR,
                      timeout=1800)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    report = summary(done.stdout)
    assert report["held"] and report["polls"] > 1000, report
    attacks = report["attacks"]
    assert attacks["change_the_list"] and attacks["sort_again"] and attacks["raise"], report
    assert attacks["meddle"] or suite == "fuzz_tidylist", report


@pytest.mark.skipif(SANITIZED, reason="memcheck cannot run under AddressSanitizer")
@pytest.mark.skipif(shutil.which("valgrind") is None, reason="no valgrind")
@pytest.mark.parametrize("suite", SUITES)
def test_the_attacked_sorts_hold_under_memcheck(suite):
    run, seen, faults = memcheck(arguments(suite, "memcheck"), cwd=TESTS_DIR)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    assert summary(run.stdout)["held"], run.stdout[-3000:]
    assert not faults, "\n".join(seen + faults)
