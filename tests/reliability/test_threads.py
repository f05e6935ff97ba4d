"""Threads: concurrent calls stay correct, and tidyarray's quick sort lets others run.

Each scenario runs in a subprocess with a timeout, so a deadlock fails the
test instead of hanging the suite.
"""

import os
import subprocess
import sys
import textwrap

import pytest

from tests.support.call_paths import has_module

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_scenario(source, timeout=180):
    script = f"import sys\nsys.path[:0] = [{REPO_ROOT!r}]\n" + textwrap.dedent(source)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout


def test_eight_threads_sorting_with_every_algorithm_at_once():
    out = run_scenario(
        """
        import random, threading
        from tests.support.sorters import SORTERS

        THREADS, ROUNDS = 8, 3
        start = threading.Barrier(THREADS)
        failures, calls = [], [0] * THREADS

        def work(index):
            rng = random.Random(index)
            start.wait()
            for round_ in range(ROUNDS):
                for sorter in SORTERS:
                    n = 300 if sorter.algorithm == "bubble" else 10_000
                    low = rng.randrange(-2**31, 2**31 - 2**20)
                    items = [rng.randrange(low, low + 2**20) for _ in range(n)]
                    before = list(items)
                    if sorter(items) != sorted(before) or items != before:
                        failures.append((index, sorter.name))
                    calls[index] += 1

        threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures
        assert sum(calls) == THREADS * ROUNDS * len(SORTERS)
        print("ok")
        """
    )
    assert out.strip() == "ok"


@pytest.mark.skipif(not has_module("tidyarray"), reason="tidyarray not built")
def test_rebinding_globals_while_other_threads_sort():
    # tidyarray looks np and SortType up afresh at every use; a thread that
    # keeps swapping them must never make a call crash or return a wrong list.
    out = run_scenario(
        """
        import random, threading, time
        import numpy, tidyarray

        class YieldingNumpy:
            # Python-level stand-ins that give the lock away on every call
            int32 = numpy.int32
            def array(self, items, dtype):
                time.sleep(0)
                return numpy.array(items, dtype=dtype)
            def zeros(self, n, dtype):
                time.sleep(0)
                return numpy.zeros(n, dtype=dtype)
            def empty(self, n, dtype):
                time.sleep(0)
                return numpy.empty(n, dtype=dtype)

        SortType = tidyarray.SortType
        stop = threading.Event()
        failures, outcomes = [], {"sorted": 0, "refused": 0}

        def rebind():
            rng = random.Random(0)
            while not stop.is_set():
                choice = rng.randrange(4)
                if choice == 0:
                    tidyarray.np = YieldingNumpy()
                elif choice == 1:
                    tidyarray.np = numpy
                elif choice == 2:
                    tidyarray.__dict__.pop("SortType", None)
                else:
                    tidyarray.SortType = SortType
                time.sleep(0)

        def work(seed):
            rng = random.Random(seed)
            for _ in range(150):
                items = [rng.randrange(-1000, 1000) for _ in range(rng.randrange(0, 400))]
                member = rng.choice(list(SortType))
                try:
                    result = tidyarray.sort(items, member)
                except (NameError, AttributeError):
                    outcomes["refused"] += 1
                    continue
                if result != sorted(items):
                    failures.append(member)
                outcomes["sorted"] += 1

        rebinder = threading.Thread(target=rebind)
        workers = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        rebinder.start()
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        stop.set()
        rebinder.join()
        tidyarray.np, tidyarray.SortType = numpy, SortType
        assert not failures, failures
        assert outcomes["sorted"] > 0, outcomes
        assert tidyarray.sort([3, 1, 2], 2) == [1, 2, 3]
        print("ok")
        """
    )
    assert out.strip() == "ok"


# The largest gap between two beats of a heartbeat thread, taken over the
# length of one sort call and divided by that length: near 1 when the call
# holds the interpreter lock throughout, small when it lets go.
HEARTBEAT = """
import threading, time, random
import tidyarray, tidylist

def largest_gap_ratio(call):
    beats, stop = [], threading.Event()

    def heartbeat():
        while not stop.is_set():
            beats.append(time.perf_counter())
            time.sleep(0.0005)

    beater = threading.Thread(target=heartbeat)
    beater.start()
    time.sleep(0.05)
    begin = time.perf_counter()
    call()
    end = time.perf_counter()
    stop.set()
    beater.join()
    inside = [begin] + [b for b in beats if begin < b < end] + [end]
    gap = max(b - a for a, b in zip(inside, inside[1:]))
    return gap / (end - begin)

rng = random.Random(5)
items = [rng.randrange(-2**31, 2**31) for _ in range({n})]
ratios = [largest_gap_ratio(lambda: {call}) for _ in range(3)]
print(sorted(ratios)[1])
"""


needs_tidyarray = pytest.mark.skipif(not has_module("tidyarray"), reason="tidyarray not built")


@needs_tidyarray
@pytest.mark.parametrize(
    "call, lets_others_run",
    [
        ("tidyarray.sort(items, tidyarray.SortType.QUICK_SORT)", True),
        # controls: the same work with the lock held throughout
        ("tidyarray.sort(items, tidyarray.SortType.RADIX_SORT)", False),
        ("tidylist.sort(items, 1)", False),
    ],
    ids=["tidyarray quick", "tidyarray radix", "tidylist quick"],
)
def test_quick_sort_releases_the_lock(call, lets_others_run):
    ratio = float(run_scenario(HEARTBEAT.format(n=1_000_000, call=call)))
    if lets_others_run:
        assert ratio < 0.35
    else:
        assert ratio > 0.65
