"""Threads: concurrent calls stay correct, and tidyarray's quick sort lets others run.

The scenarios with many threads run in a subprocess with a timeout, so a
deadlock fails the test instead of hanging the suite.
"""

import random
import sys
import threading

import pytest

from support.call_paths import has_module
from support.processes import script_output
from support.sorters import SORTERS

needs_tidyarray = pytest.mark.skipif(not has_module("tidyarray"), reason="tidyarray not built")


def test_eight_threads_sorting_with_every_algorithm_at_once():
    out = script_output(
        """
        import random, threading
        from support.sorters import SORTERS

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


@needs_tidyarray
def test_rebinding_globals_while_other_threads_sort():
    # tidyarray looks np and SortType up afresh at every use; a thread that
    # keeps swapping them must never make a call crash or return a wrong list.
    out = script_output(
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
                time.sleep(1e-4)  # lets the rebinder in: the lock promises it no turn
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


# Only tidyarray's quick sort gives the lock up. tidyarray's counting sort
# is left out: NumPy may give the lock up itself while it allocates the
# zeroed count array (1.26 does, around calloc), and whether another thread
# gets in then is a matter of timing.
LOCK_CASES = [sorter for sorter in SORTERS if sorter.name != "tidyarray.counting"]


@pytest.mark.parametrize("sorter", LOCK_CASES, ids=lambda s: s.name)
def test_only_tidyarray_quick_sort_lets_other_threads_run(sorter):
    items = list(range(2_000 if sorter.algorithm == "bubble" else 600_000))
    random.Random(5).shuffle(items)
    go = threading.Event()
    ran = []
    worker = threading.Thread(target=lambda: (go.wait(), ran.append(True)))
    interval = sys.getswitchinterval()
    # With a switch interval this long, the worker can take the lock only
    # when the main thread gives it up itself.
    sys.setswitchinterval(1000)
    try:
        worker.start()  # runs until it waits for `go`
        go.set()        # wakes it, but it still needs the lock
        result = sorter(items)
        ran_during_sort = bool(ran)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_sort is (sorter.name == "tidyarray.quick")
    assert result == sorted(items)


@needs_tidyarray
def test_concurrent_quick_sorts_share_nothing():
    # Each call sorts its own array while the others run; every thread gets
    # the lock back before it touches a Python object again.
    import tidyarray

    results = []

    def work(seed):
        rng = random.Random(seed)
        items = [rng.randrange(-10**9, 10**9) for _ in range(100_000)]
        results.append(tidyarray.sort(items, tidyarray.SortType.QUICK_SORT) == sorted(items))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 4
