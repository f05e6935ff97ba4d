"""Ctrl-C stops a long sort within a fraction of a second.

A child process starts one long call and gets SIGINT DELAY seconds into it
(or the case's own delay); the call must end with KeyboardInterrupt within
LATENCY seconds of the signal (a late stop gets another run or two, against
load spikes), leave its input list as it was, hold no reference to it, and
leave both modules working. The calls are the long loops that run with the
lock held: the bubble sorts, tidylist's Lomuto quick sort on sorted input
(quadratic), the counting sorts over the whole int32 span (tidyarray's
zero-fill check of its counters, tidylist's write-out), and tidylist's radix
sort of a list whose conversion takes less than DELAY; the read of a long
list in both modules; and the building of the result list, in both modules'
radix sorts of a long list in order. tidylist's quick and radix sorts of
mostly distinct values, which hold the input's own ints, also meet signal
handlers that change the list and do not raise; so does the read; and the
quick sort's first polls look for SIGINT alone, running another signal's
handler only after the call, but once one has found SIGINT every poll after
it runs the signal handlers. The second test stops
tidyarray's kernels from a signal that comes after the kernel's last call
into np. tidyarray's quick sort runs qsort without the lock and cannot be
interrupted, so no case expects it to stop.
"""

import gc
import json
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import tidylist
from support.codes import CODES
from support.memory import SANITIZED
from support.processes import script_json
from support.traceback_lines import CALL, KERNELS, SORT, VIEW

# GCC's --coverage build (tools/coverage.sh) names in each module the .gcda
# file that its counts go to.
COVERAGE_BUILD = b".gcda" in Path(tidylist.__file__).read_bytes()

DELAY = 0.5
# The -O0 --coverage build runs every loop several times slower, and with it
# the stretches between two polls of a loop and the steps that are not
# polled at all (the release of a big list): a stop there has been seen up
# to 1.46 s after the signal on a busy machine, against 0.13 s at most for
# the plain build. The bound of that build stays below the 2 s and more that
# its radix sort would take to run to its end unstopped.
LATENCY = 1.0 if COVERAGE_BUILD else 0.3
# Runs of one case before a stop later than LATENCY fails it.
ATTEMPTS = 3
# How long a call that ignores the signal is given before the case fails.
GIVE_UP = 5.0


# AddressSanitizer's allocator spends about two seconds each on mapping and on
# unmapping the shadow of 16 GiB of counters, outside any loop of ours.
WHOLE_SPAN = pytest.mark.skipif(SANITIZED,
                                reason="the sanitizer's allocator takes seconds over 16 GiB")

WIDE_VALUES = ("import random; random.seed(1); "
               "items = [random.randrange(-2**31, 2**31) for _ in range({n})]")
LONG_IN_ORDER = "items = list(range(3 * 10**7))"
WIDE_SAMPLE = "import random; random.seed(1); items = random.sample(range(-2**31, 2**31), 10**6)"
# The signal comes while the items are read: code 9 would raise ValueError
# once they had all been read.
EARLY = 0.05
SOON = 0.2
CALLS = [
    pytest.param(WIDE_VALUES.format(n=10**5), "tidylist.sort(items, 0)",
                 id="tidylist bubble sort of 10**5"),
    pytest.param("items = list(range(10**6))", "tidylist.sort(items, 1)",
                 id="tidylist quick sort of sorted 10**6"),
    pytest.param("items = list(range(0, 2 * 10**6, 2))", "tidylist.sort(items, 1)",
                 id="tidylist quick sort of sorted 10**6, distinct (their own ints)"),
    # Out of order and longer than the arrays sorted by insertion: ordered or
    # short input would be taken without counting.
    pytest.param("items = [2**31 - 1, -2**31, 0] * 100", "tidylist.sort(items, 2)",
                 id="tidylist counting sort over the int32 span", marks=WHOLE_SPAN),
    # Each value on a page of counters of its own: the count's first touches
    # of the pages, not its steps, take the time.
    pytest.param(WIDE_SAMPLE, "tidylist.sort(items, 2)",
                 id="tidylist counting sort of 10**6 values over the int32 span", marks=WHOLE_SPAN),
    pytest.param(WIDE_SAMPLE, "tidyarray.sort(items, tidyarray.SortType.COUNTING_SORT)",
                 id="tidyarray counting sort of 10**6 values over the int32 span",
                 marks=WHOLE_SPAN),
    # The sort takes about 0.4 s once read, so the signal comes early enough
    # to find it running, not returned.
    pytest.param(WIDE_VALUES.format(n=4096) + "; items *= 3 * 10**7 // len(items)",
                 "tidylist.sort(items, 3)", SOON, id="tidylist radix sort of 3 * 10**7"),
    pytest.param(WIDE_VALUES.format(n=10**5),
                 "tidyarray.sort(items, tidyarray.SortType.BUBBLE_SORT)",
                 id="tidyarray bubble sort of 10**5"),
    pytest.param("items = [2**31 - 1, -2**31, 0] * 100",
                 "tidyarray.sort(items, tidyarray.SortType.COUNTING_SORT)",
                 id="tidyarray counting sort over the int32 span", marks=WHOLE_SPAN),
    pytest.param(LONG_IN_ORDER, "tidylist.sort(items, 9)", EARLY,
                 id="tidylist's read of 3 * 10**7 items"),
    pytest.param(LONG_IN_ORDER, "tidyarray.sort(items, 9)", EARLY,
                 id="tidyarray's read of 3 * 10**7 items"),
    # Found in order by the radix sorts, so that building the result list
    # of new ints is most of the call (tidylist's result would hold the
    # items themselves, but for the bool among them).
    pytest.param(LONG_IN_ORDER + "; items[0] = False", "tidylist.sort(items, 3)",
                 id="tidylist radix sort of 3 * 10**7 in order, its result built"),
    pytest.param(LONG_IN_ORDER, "tidyarray.sort(items, tidyarray.SortType.RADIX_SORT)",
                 id="tidyarray radix sort of 3 * 10**7 in order, its result built"),
]

CHILD = textwrap.dedent('''
    import json, signal, sys, time
    # A process started in the background by a shell without job control
    # inherits SIGINT ignored, and Python then leaves it so.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import tidylist
    try:
        import tidyarray
    except ImportError:
        tidyarray = None
    {setup}
    before = list(items)
    references = sys.getrefcount(items)
    print("calling", flush=True)
    try:
        {call}
        report = {{"outcome": "returned"}}
    except KeyboardInterrupt:
        report = {{"outcome": "interrupted"}}
    except MemoryError:
        report = {{"outcome": "MemoryError"}}
    report["at"] = time.monotonic()
    report["input unchanged"] = items == before
    report["references kept"] = sys.getrefcount(items) - references
    report["still works"] = tidylist.sort([3, 1, 2], 1) == [1, 2, 3] and (
        tidyarray is None or tidyarray.sort([3, 1, 2], 2) == [1, 2, 3])
    print(json.dumps(report), flush=True)
''')


def interrupt_a_long_call(setup, call, delay=DELAY):
    """Runs call in a child, sends it SIGINT `delay` seconds in, and returns
    the child's report with the seconds from the signal to its except clause
    as "latency"."""
    # The signal's timing matters, so this child is started by hand.
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(setup=setup, call=call)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "calling", child.communicate()[1][-2000:]
    time.sleep(delay)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=GIVE_UP)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        out = None
    assert out is not None, f"still running {GIVE_UP} s after SIGINT"
    assert child.returncode == 0, err[-3000:]
    report = json.loads(out.splitlines()[-1])
    report["latency"] = report["at"] - sent
    return report


@pytest.mark.parametrize("setup, call, delay", [
    pytest.param(*case.values, *([DELAY] * (3 - len(case.values))), id=case.id, marks=case.marks)
    for case in CALLS])
def test_sigint_stops_a_long_call(setup, call, delay):
    if "tidyarray" in call:
        pytest.importorskip("tidyarray")
    # A call that never polls overruns LATENCY every time; on a shared
    # machine a call that does may overrun it once, when another process
    # takes the core or the memory bus for a moment. So a late stop is tried
    # again, up to ATTEMPTS times in all; every other check holds on each.
    latencies = []
    for _ in range(ATTEMPTS):
        report = interrupt_a_long_call(setup, call, delay)
        if report["outcome"] == "MemoryError":
            pytest.skip("the machine cannot map the counters of the whole int32 span")
        assert report["outcome"] == "interrupted"
        assert report["input unchanged"]
        assert report["references kept"] == 0
        assert report["still works"]
        latencies.append(round(report["latency"], 2))
        if report["latency"] <= LATENCY:
            return
    pytest.fail(f"KeyboardInterrupt {latencies} s after SIGINT, each over {LATENCY} s")


# A SIGINT handler that returns, run while the list is read, has the list
# read again as it left it: here shrunk to its first five items, reversed.
HANDLER_RETURNS = textwrap.dedent('''
    import json, signal
    import tidylist
    try:
        import tidyarray
    except ImportError:
        tidyarray = None
    items = list(range(3 * 10**7))
    calls = []

    def shrinking(signum, frame):
        calls.append(len(items))
        del items[5:]
        items.reverse()

    signal.signal(signal.SIGINT, shrinking)
    print("calling", flush=True)
    result = {call}
    print(json.dumps({{"result": result, "calls": calls}}), flush=True)
''')


@pytest.mark.parametrize("call, code", [("tidylist.sort(items, {code})", code) for code in (2, 3)]
                         + [("tidyarray.sort(items, {code})", code) for code in (2, 3)])
def test_a_sigint_handler_that_returns_during_the_read_has_the_list_read_again(call, code):
    if "tidyarray" in call:
        pytest.importorskip("tidyarray")
    child = subprocess.Popen([sys.executable, "-c",
                              HANDLER_RETURNS.format(call=call.format(code=code))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "calling", child.communicate()[1][-2000:]
    time.sleep(EARLY)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err[-3000:]
    report = json.loads(out.splitlines()[-1])
    assert report == {"result": [0, 1, 2, 3, 4], "calls": [3 * 10**7]}


# A stream of SIGINTs whose handler returns, one every STORM_EVERY seconds
# while the call runs: nearly every look for one in the read finds one. The
# list is read again a few times, then to its end, and the call returns the
# sorted list, the handler running at its polls meanwhile, long before the
# sender gives up.
STORM_EVERY = 0.002
SIGINT_STORM = '''
    import json, os, signal
    import tidylist
    try:
        import tidyarray
    except ImportError:
        tidyarray = None
    items = list(range(3 * 2**20, 0, -1))
    calls = []
    signal.signal(signal.SIGINT, lambda signum, frame: calls.append(len(items)))
    print("calling", flush=True)
    result = {call}
    print(json.dumps({{"sorted": result == sorted(items), "unchanged": items[0] == 3 * 2**20,
                      "calls": len(calls)}}), flush=True)
    os._exit(0)  # before the exit restores SIGINT's default, which a late signal would meet
'''


@pytest.mark.parametrize("call", [f"{module}.sort(items, {code})"
                                  for module in ("tidylist", "tidyarray") for code in (2, 3)])
def test_a_stream_of_sigints_whose_handler_returns_lets_the_call_end(call):
    if "tidyarray" in call:
        pytest.importorskip("tidyarray")
    child = subprocess.Popen([sys.executable, "-c",
                              textwrap.dedent(SIGINT_STORM.format(call=call))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "calling", child.communicate()[1][-2000:]
    give_up = time.monotonic() + GIVE_UP * 4
    while child.poll() is None and time.monotonic() < give_up:
        child.send_signal(signal.SIGINT)
        time.sleep(STORM_EVERY)
    ended_in_the_storm = child.poll() is not None
    out, err = child.communicate(timeout=60)
    assert ended_in_the_storm, "the call ended only when the signals stopped"
    assert child.returncode == 0, err[-3000:]
    report = json.loads(out.splitlines()[-1])
    assert report["sorted"] and report["unchanged"]
    assert report["calls"] > 3


# A signal handler that raises in a poll of a kernel's loops, which run
# between two calls into np or after the last one: the counting sort's
# search for the smallest and largest value (after np.array), its loops over
# counters that np keeps (after np.empty; its heap counters are polled, the
# scan of np's array is not), and the radix sort (after np.empty). That call
# starts a timer; the handler raises only when it runs in a poll, which it
# tells from the frame it runs on (the caller of sort), and starts the timer
# again while Python code runs.
FROM_A_POLL = textwrap.dedent('''
    import json, signal
    import numpy
    import tidyarray
    from tidyarray import SortType
    from support.stand_ins import NumpyShim
    from support.traceback_lines import entries

    def handler(signum, frame):
        if frame.f_code.co_name == "<module>":
            raise KeyboardInterrupt
        signal.setitimer(signal.ITIMER_REAL, 1e-5)
    signal.signal(signal.SIGALRM, handler)

    kept = []
    def keeping(argument, dtype):
        kept.append(numpy.zeros(argument, dtype=dtype))
        return kept[-1]

    def starting_the_timer(argument, dtype):
        made = getattr(numpy, {starter!r})(argument, dtype=dtype)
        signal.setitimer(signal.ITIMER_REAL, 1e-5)
        return made

    items = {items}
    before = list(items)
    tidyarray.np = NumpyShim(**{{{starter!r}: starting_the_timer}}, **({replaced}))
    try:
        tidyarray.sort(items, SortType.{member})
        report = {{"entries": None}}
    except KeyboardInterrupt as exc:
        report = {{"entries": entries(exc.__traceback__)}}
    signal.setitimer(signal.ITIMER_REAL, 0)
    tidyarray.np = numpy
    report["input unchanged"] = items == before
    report["still works"] = tidyarray.sort([3, 1, 2], SortType.{member}) == [1, 2, 3]
    print(json.dumps(report))
''')


@pytest.mark.parametrize("member, starter, items, replaced", [
    ("COUNTING_SORT", "array", "list(range(2**21))", "{}"),
    ("COUNTING_SORT", "empty", "[0, 2**24, 1] * 100", "{'zeros': keeping}"),
    ("RADIX_SORT", "empty", "list(range(2**21, 0, -1))", "{}"),
], ids=["counting sort's min and max", "counting sort over counters np keeps", "radix sort"])
def test_signal_handler_raising_in_a_poll_ends_the_kernel(member, starter, items, replaced):
    pytest.importorskip("tidyarray")
    report = script_json(FROM_A_POLL.format(member=member, starter=starter, items=items,
                                            replaced=replaced))
    code = CODES[member.split("_")[0].lower()]
    assert report["entries"] == [[SORT, CALL[code]], [KERNELS[code], VIEW[code]]]
    assert report["input unchanged"]
    assert report["still works"]


# Neither module's read of the list runs Python's signal handlers (it watches
# for SIGINT alone), so another signal that comes meanwhile is handled at the
# first poll of the sort after it: for the counting sort, that of its search
# for the smallest and largest value. tidyarray, with NumPy's own functions,
# reads the items into memory of its own, and its failure there names the
# step of its Python source that the search stands for.
@pytest.mark.parametrize("module, call, expected", [
    ("tidylist", "tidylist.sort(items, 2)", []),
    ("tidyarray", "tidyarray.sort(items, tidyarray.SortType.COUNTING_SORT)",
     [[SORT, CALL[CODES["counting"]]], [KERNELS[CODES["counting"]], VIEW[CODES["counting"]]]]),
], ids=["tidylist", "tidyarray"])
def test_signal_during_the_list_read_stops_the_sort_at_its_first_poll(module, call, expected):
    pytest.importorskip(module)
    report = script_json(f'''
        import json, signal
        import {module}
        from support.traceback_lines import entries

        def handler(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        items = list(range(2**23))
        signal.setitimer(signal.ITIMER_REAL, 0.001)
        try:
            {call}
            print(json.dumps("returned"))
        except KeyboardInterrupt as exc:
            print(json.dumps(entries(exc.__traceback__)))
    ''')
    assert report == expected


# Signal handlers that change the list under a running sort and return.
def emptied(items):
    items.clear()
    gc.collect()


def replaced(items):
    items[:] = [int(str(7 + i)) for i in range(len(items))]


def shrunk(items):
    del items[1:]


# Sorts of distinct values long enough to poll many times:
# quick sort on sorted input (quadratic) and radix sort over ten digits.
# Each int exists only in the list, so a sort that held no reference of its
# own would put freed objects into its result.
LONG_SORTS = {
    "quick": (1, lambda: [int(str(2 * i)) for i in range(20000)]),
    "radix": (3, lambda: [int(str((i * 2654435761) % 2**32 - 2**31)) for i in range(3 * 2**20)]),
}


@pytest.mark.parametrize("change", [emptied, replaced, shrunk], ids=lambda f: f.__name__)
@pytest.mark.parametrize("code, make", LONG_SORTS.values(), ids=LONG_SORTS.keys())
def test_a_signal_handler_changing_the_list_changes_no_result(code, make, change):
    def sort_under_a_changing_handler():
        items = make()
        expected = sorted(int(x) for x in items)
        calls = []

        def handler(signum, frame):
            calls.append(len(items))
            change(items)

        previous = signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.001)  # runs at the sort's first poll
            result = tidylist.sort(items, code)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        return expected, calls, result

    # A process held off the CPU for the timer's millisecond before the call
    # sorts the changed list, which tells nothing: that run is made again.
    for _ in range(3):
        expected, calls, result = sort_under_a_changing_handler()
        if result == expected:
            break
    assert calls == [len(expected)], "the handler ran before the sort read the list"
    assert result == expected and all(type(x) is int for x in result)
    references = [sys.getrefcount(x) for x in result[-1000::7]]  # beyond the small ints
    copy = list(result)
    del result
    # The result alone owned the ints, once each.
    assert [sys.getrefcount(x) for x in copy[-1000::7]] == references


# The first polls of tidylist's quick sort of distinct values (its result
# holds the input's own ints) look for SIGINT alone, and run no Python code:
# the handler of another signal that comes meanwhile runs once the call has
# returned. One that finds SIGINT runs the handlers there, and every poll
# after it runs them too. The SIGINT, or a timer of a millisecond of CPU
# time, is started just before the call, with no Python code in between
# (map calls them all from C); the SIGINT's handler returns after starting
# that timer. The timer's handler raises: after a SIGINT, the sort's next
# poll must run it, long before the sort ends.
@pytest.mark.parametrize("first, ran", [
    ("SIGINT", ["SIGINT", "timer"]),
    ("timer", ["returned", "timer"]),
])
def test_the_first_polls_of_the_item_route_run_the_handlers_only_after_a_sigint(first, ran):
    report = script_json('''
        import _thread, functools, json, operator, random, signal, sys
        import tidylist

        class Stopped(Exception):
            pass

        start_timer = functools.partial(signal.setitimer, signal.ITIMER_VIRTUAL, 0.001)

        def on_sigint(signum, frame):
            ran.append("SIGINT")
            start_timer()

        def on_timer(signum, frame):
            ran.append("timer")
            raise Stopped

        random.seed(1)
        items = random.sample(range(-2**31, 2**31), 2**19)  # some 15 polls of sorting
        before = list(items)
        ran = []
        signal.signal(signal.SIGINT, on_sigint)
        signal.signal(signal.SIGVTALRM, on_timer)
        steps = [_thread.interrupt_main if sys.argv[1] == "SIGINT" else start_timer,
                 functools.partial(tidylist.sort, items, 1),
                 functools.partial(ran.append, "returned")]
        try:
            list(map(operator.methodcaller("__call__"), steps))
        except Stopped:
            pass
        print(json.dumps({"ran": ran, "input unchanged": items == before}))
    ''', first)
    assert report == {"ran": ran, "input unchanged": True}
