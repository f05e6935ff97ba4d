"""A thread the interpreter ends at exit, inside one of our calls, ends quietly.

CPython 3.10 to 3.13 end a daemon thread that asks for the lock back during
finalization with pthread_exit. Its forced unwind runs through our frames:
they must let it pass as C frames do, running no destructor (which would
release references and buffers without the lock) and meeting no noexcept
frame (where the C++ runtime calls std::terminate). Each scenario runs in
fresh processes, RUNS times, because whether the thread is caught at the
fatal moment depends on timing.
"""

import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from support.processes import run_python

pytest.importorskip("tidyarray")

RUNS = 20
PARALLEL = 4
# What a run that exits 0 may still write: a destructor run by the unwind,
# or the C++ runtime's last words before it aborts.
MARKS = ("destructor ran without the lock", "terminate called")

SCENARIOS = {
    # The thread waits in sort_type.__eq__, which sort calls with the lock
    # held and which releases it in time.sleep. Meanwhile sort's reference
    # to np_arr is the last one to an array whose __del__ reports it if our
    # destructors run during the unwind.
    "callback": """
        import os, threading, time
        import numpy, tidyarray

        class Tattletale(numpy.ndarray):
            def __del__(self):
                os.write(2, b"destructor ran without the lock\\n")

        class Numpy:
            int32 = numpy.int32
            def array(self, items, dtype):
                return numpy.array(items, dtype=dtype).view(Tattletale)

        tidyarray.np = Numpy()
        inside = threading.Event()

        class Selector:
            def __eq__(self, other):
                inside.set()
                while True:
                    time.sleep(0.01)
            __hash__ = object.__hash__

        threading.Thread(target=tidyarray.sort, args=([3, 1, 2], Selector()), daemon=True).start()
        inside.wait()
        time.sleep(0.05)
    """,
    # Threads keep running the quick sort, which releases the lock around
    # qsort; a slow __del__ keeps finalization going until each has ended
    # its qsort and asks for the lock back.
    "quick sort": """
        import random, threading, time
        import tidyarray

        class SlowFinalization:
            def __del__(self):
                time.sleep(0.5)

        keeper = SlowFinalization()
        items = [random.randrange(-2**31, 2**31) for _ in range(10**6)]

        def sort_forever():
            while True:
                tidyarray.sort(items, tidyarray.SortType.QUICK_SORT)

        for _ in range(3):
            threading.Thread(target=sort_forever, daemon=True).start()
        time.sleep(0.5)
    """,
}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_thread_ended_at_exit_inside_a_sort(scenario):
    source = textwrap.dedent(SCENARIOS[scenario])
    with ThreadPoolExecutor(PARALLEL) as pool:
        runs = list(pool.map(lambda _: run_python("-c", source), range(RUNS)))
    failures = [(run.returncode, run.stderr.strip()[-300:]) for run in runs
                if run.returncode != 0 or any(mark in run.stderr for mark in MARKS)]
    assert not failures, f"{len(failures)} of {RUNS} runs failed: {failures[:3]}"
