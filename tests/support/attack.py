"""The signal net: a SIGINT handler that attacks a running sort at its polls.

The net's test build (`make test-net`: TIDY_POLL_WORK=16 and
TIDY_SIGNAL_EVERY_POLL) polls every 16 units of work, and raises SIGINT at
every poll and at every look for one in the read of a list, so that the
handler installed here runs at each of them while a sort is under way. Each
time it may do nothing, or one of:

- meddle with an array that a stand-in for np kept: free its memory, resize
  it, overwrite it, reshape it, make it read-only (fuzz/meddling.py);
- change the list being sorted: empty it, shrink it, put new int objects in
  the place of its ints (so that the old ones may be freed), add an int or
  an item that is no int, reverse it;
- rebind tidyarray.np: to numpy, to a stand-in that keeps the arrays it
  makes (which later attacks meddle with), or back;
- sort again, re-entrantly: the list being sorted, or a fresh one;
- collect garbage, which runs finalizers;
- raise, which ends the call.

Whatever it did, the sort must not crash, and must return the sorted values
of one of the contents the list had meanwhile, or raise an ordinary
exception where the handler made one possible (it raised, or changed an
array); the list must end as the handler left it. A Watch tells the
harnesses so (fuzz/oracle.py): `history` holds copies of the contents the
list had, `accepts` tells the exceptions the handler made possible.

Run as a script, `python -m support.attack SUITE`, it runs one suite under
the attack, in this process: the rows of the hostile-np table
(tests/tidyarray/test_hostile_numpy.py), or one fuzzer's harness over its
corpus and seeded random inputs. It prints a line per row or failing input,
and last a JSON summary. tests/net/test_attacked_polls.py runs each suite so.
"""

import argparse
import contextlib
import gc
import importlib
import importlib.util
import io
import json
import random
import signal
import sys
import textwrap
import time
import traceback
import warnings
from pathlib import Path

import numpy

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
FUZZ = ROOT / "fuzz"
for folder in (TESTS, FUZZ):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import meddling  # noqa: E402  (fuzz/)
import oracle  # noqa: E402
import tidylist  # noqa: E402
from byte_source import ByteSource  # noqa: E402
from support.stand_ins import NumpyShim  # noqa: E402

try:
    import tidyarray
except ImportError:
    tidyarray = None

SUITES = ("hostile np", "fuzz_tidylist", "fuzz_tidyarray", "fuzz_tidyarray_numpy")
# The most counters the stand-in of rebind_np makes.
MAX_COUNTERS = 2**16
# The most polls of one call under attack: past them the handler raises,
# ending a call that the fuzzers' own budget would skip (a counting sort
# that a stand-in's genuine np.zeros let walk 2^32 counters).
POLL_BUDGET = 100_000


class Attacked(Exception):
    """Raised by the handler: a call under attack may end with it."""


def twin(item):
    """An object of the same type and value as item, new for an exact int, so
    that a copy of the list's contents keeps none of its ints alive."""
    return int(str(item)) if type(item) is int else item


def snapshot(items):
    """Twins of a list's contents, for the history; None for no list."""
    contents = oracle.contents(items)
    return None if contents is None else [twin(x) for x in contents]


class Plan:
    """Where in a call the handler attacks: at the polls from `start` to
    before `stop` (counted from 1, the handler's nested polls not counted),
    each attack with its chance times `intensity`; and whether it raises, at
    poll `raise_at`. The calm plan attacks nowhere: a call under it counts its
    polls, for the plans of the runs after it."""

    def __init__(self, start=0, stop=0, intensity=1.0, raise_at=None):
        self.start = start
        self.stop = stop
        self.intensity = intensity
        self.raise_at = raise_at


CALM = Plan()


class Attack:
    """The handler, and what it does to the call that a Watch watches."""

    # Each attack, and its chance at a poll of the plan's stretch, times the
    # plan's intensity; at most one a poll.
    CHANCES = (("meddle", 0.1), ("change_the_list", 0.1), ("rebind_np", 0.05),
               ("sort_again", 0.03), ("collect_garbage", 0.03))

    def __init__(self):
        self.rng = random.Random()
        self.plan = CALM  # for the next call watched
        self.watch = None  # the call under attack
        self.running = False  # the handler is running: a nested poll does nothing
        self.polls = 0
        self.last_polls = 0  # of the last call watched
        self.done = {name: 0 for name, _ in self.CHANCES} | {"raise": 0}
        self.failures = []  # what went wrong in a sort that the handler made

    def install(self):
        signal.signal(signal.SIGINT, self.handler)

    def handler(self, signum, frame):
        self.polls += 1
        watch = self.watch
        if watch is None or self.running:
            return
        watch.polls += 1
        if watch.polls > POLL_BUDGET:
            raise Attacked("the signal net's budget of polls is spent")
        plan = watch.plan
        if watch.polls == plan.raise_at:
            self.done["raise"] += 1
            raise Attacked("raised by the signal net's handler")
        if not plan.start <= watch.polls < plan.stop:
            return
        self.running = True
        try:
            for name, chance in self.CHANCES:
                if self.rng.random() < chance * plan.intensity and watch.can(name):
                    self.done[name] += 1
                    getattr(self, name)(watch)
                    break
        finally:
            self.running = False

    def source(self):
        return ByteSource(self.rng.randbytes(16))

    def meddle(self, watch):
        if watch.meddle is not None and (not watch.kept or self.rng.random() < 0.5):
            watch.meddle(self.source())
        else:
            meddling.change(self.rng.choice(watch.kept), self.rng.randrange(meddling.CHANGES),
                            self.source())
        watch.meddled = True

    def change_the_list(self, watch):
        items = watch.arg
        rng = self.rng
        kind = rng.randrange(6)
        contents = oracle.contents(items)
        # Another signal's handler may raise in the middle of this one: the
        # change is noted whatever comes.
        try:
            if kind == 0:
                list.clear(items)
            elif kind == 1:
                list.__delitem__(items, slice(1, None))
            elif kind == 2:
                list.__setitem__(items, slice(None), [twin(x) for x in contents])
            elif kind == 3 and contents:
                # Within the list's span, so that a counting sort stays short.
                list.append(items, twin(rng.choice(contents)))
            elif kind == 4:
                list.insert(items, rng.randrange(len(contents) + 1), rng.choice(("x", None)))
            else:
                list.reverse(items)
        finally:
            watch.changed()

    def rebind_np(self, watch):
        """To the np the call began with, or a stand-in that keeps its arrays
        (and, as the fuzzers' stand-in, refuses counters over spans the
        harnesses skip: the write-out walks every counter)."""
        def keeping(name):
            def call(length, dtype=None):
                if name == "zeros" and isinstance(length, int) and length > MAX_COUNTERS:
                    raise MemoryError("more counters than the signal net's budget")
                array = getattr(numpy, name)(length, dtype=dtype)
                watch.kept.append(array)
                return array
            return call
        if self.rng.random() < 0.3:
            tidyarray.np = watch.np
        else:
            tidyarray.np = NumpyShim(array=keeping("array"), zeros=keeping("zeros"),
                                     empty=keeping("empty"))
            watch.meddled = True  # the stand-in may refuse counters

    def sort_again(self, watch):
        rng = self.rng
        module = rng.choice((tidylist, tidyarray) if tidyarray else (tidylist,))
        code = rng.randrange(4)
        own = isinstance(watch.arg, list) and rng.random() < 0.5
        items = watch.arg if own else [rng.randrange(-1000, 1000) for _ in range(rng.randrange(60))]
        before = oracle.contents(items)
        values = [x for x in before if type(x) is int]
        if len(before) > 300:
            code = rng.randrange(1, 4)  # not the bubble sort's n^2 / 2 comparisons
        if code == 2 and values and max(values) - min(values) > MAX_COUNTERS:
            code = 3  # nor a counting sort's walk over a wide span of counters
        try:
            result = module.sort(items, code)
        except SystemError as error:
            self.failures.append(f"{module.__name__}.sort again raised {error!r}")
            return
        except Exception:
            return  # refused: items that are no ints, a hostile np
        after = oracle.contents(items)
        if len(after) != len(before) or any(a is not b for a, b in zip(after, before)):
            self.failures.append(f"{module.__name__}.sort again changed its list")
        plain = all(type(x) is int and -2**31 <= x < 2**31 for x in before)
        if type(result) is not list or any(type(x) is not int for x in result) \
                or result != sorted(result) \
                or (module is tidylist and plain and result != sorted(before)):
            self.failures.append(
                f"{module.__name__}.sort({len(before)} items, {code}) again gave {result!r}")

    def collect_garbage(self, watch):
        gc.collect(0)  # the young objects, quickly: among them any the sort let go of

    def runs(self, run, starts):
        """Runs `run()` calmly, and then attacked from a poll on to its end:
        from one of the last 1, 2, 3, 4 to 7, 8 to 15, ... polls of the calm
        run, for every such stretch of doubling length, drawn within it (so
        that each phase of the call, the last ones included, comes first
        under attack in some run), and from `starts` polls more drawn
        anywhere; and once raising, at a poll drawn. run() returns whether
        its checks held. Returns whether every run held."""
        rng = self.rng
        self.plan = CALM
        held = run()
        polls = self.last_polls
        firsts = [rng.randrange(1, polls + 1) for _ in range(starts if polls else 0)]
        length = 1
        while length <= polls:
            firsts.append(polls + 1 - rng.randrange(length, min(2 * length, polls + 1)))
            length *= 2
        for first in firsts:
            self.plan = Plan(first, sys.maxsize, rng.choice((0.5, 2.0, 8.0)))
            held &= run()
        self.plan = Plan(raise_at=1 + rng.randrange(max(1, polls)))
        held &= run()
        self.plan = CALM
        return held


ATTACK = Attack()


class Watch(oracle.Watch):
    """The watch of one call under attack: from its making until end(), the
    handler attacks this call, as ATTACK.plan says. `meddle(source)`, when
    given, meddles with the arrays of the call's stand-in for np."""

    def __init__(self, arg, meddle=None):
        self.arg = arg
        self.history = [snapshot(arg)]
        self.last = oracle.contents(arg)  # what the list must hold at the end
        self.meddle = meddle
        self.kept = []  # the arrays of the handler's own stand-in for np
        self.np = tidyarray.np if tidyarray else None
        self.meddled = False
        self.plan = ATTACK.plan
        self.polls = 0
        ATTACK.watch = self

    def can(self, attack):
        """Whether the attack has something to act on in this call."""
        if attack == "meddle":
            return self.meddle is not None or bool(self.kept)
        if attack == "change_the_list":
            return isinstance(self.arg, list)
        return attack != "rebind_np" or tidyarray is not None

    def changed(self):
        self.history.append(snapshot(self.arg))
        self.last = oracle.contents(self.arg)

    def held(self):
        return self.last

    def accepts(self, error):
        return isinstance(error, Attacked) or (self.meddled and not isinstance(error, SystemError))

    def end(self):
        if ATTACK.watch is self:
            ATTACK.watch = None
            ATTACK.last_polls = self.polls
        if tidyarray:
            tidyarray.np = self.np


def arrays_of(made):
    """meddle() for the rows of the hostile-np table: meddles with an array of
    the row's `made`."""
    def meddle(source):
        arrays = [a for a in made.values() if isinstance(a, numpy.ndarray)]
        if arrays:
            meddling.change(source.pick(arrays), source.below(meddling.CHANGES), source)
    return meddle


# Put after the table's prelude: the row's watch of the input is the attack's.
HOSTILE_PRELUDE = textwrap.dedent('''
    from support import attack

    def watch(items):
        return attack.Watch(items, attack.arrays_of(made)).history
''')

# The rows' lengths under the attack, which runs Python code at every poll:
# long enough for NumPy to free an array's memory through AddressSanitizer
# (257 elements and more), short enough for the bubble sort's n^2 / 2
# comparisons.
HOSTILE_LENGTHS = {"BUBBLE_SORT": 600}
HOSTILE_LENGTH = 3000


def run_hostile(scale, starts):
    """Every row of the hostile-np table under the attack (Attack.runs). True
    when all held."""
    spec = importlib.util.spec_from_file_location(
        "hostile_numpy", TESTS / "tidyarray" / "test_hostile_numpy.py")
    table = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(table)
    interval = sys.getswitchinterval()
    functions = {name: getattr(numpy, name) for name in ("array", "zeros", "empty")}
    outcomes = {}
    # The rows whose own handler reads the output they kept while the result
    # is built are left out: the net's meddling may have resized that array
    # read-only, which NumPy does not zero-fill, and the read would be of
    # uninitialised memory; the net's own handler meddles with kept arrays at
    # every poll of the build anyway.
    rows = [row for row in table.VARIANTS
            if ("input.data" not in row[0] or table.NUMPY_1)
            and "while the result is built" not in row[0]]
    held = True
    for name, algorithm, n, code, accepted in rows:
        n = max(300, int(min(n, HOSTILE_LENGTHS.get(algorithm, HOSTILE_LENGTH)) * scale))
        source = (table.PRELUDE + HOSTILE_PRELUDE + textwrap.dedent(code)
                  + f"N = {n}\nALGORITHM = {algorithm!r}\n" + table.RUN)

        def run(source=source, name=name, algorithm=algorithm, n=n, accepted=accepted):
            printed = io.StringIO()
            ATTACK.last_polls = 0
            try:
                with contextlib.redirect_stdout(printed):
                    exec(compile(source, "<hostile np row>", "exec"), {"__name__": "__main__"})
                report = json.loads(printed.getvalue().splitlines()[-1])
            finally:
                if ATTACK.watch is not None:
                    ATTACK.watch.end()
                sys.setswitchinterval(interval)
                signal.setitimer(signal.ITIMER_REAL, 0)  # a row may leave its timer running
                for function_name, function in functions.items():
                    setattr(numpy, function_name, function)  # a row may replace NumPy's own
                if tidyarray:
                    tidyarray.np = numpy
            outcome = report["outcome"]
            if outcome == "returned":
                outcome = "sorted" if report["sorted"] else "mixed" if report.get("mixed") \
                    else "ascending" if report["ascending"] else "unsorted"
            # Under attack a row may get any ordinary exception: the handler meddles too.
            fine = report["input unchanged"] and (
                outcome == "sorted" or outcome in accepted
                or outcome not in ("unsorted", "mixed", "ascending", "SystemError"))
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if not fine:
                print(f"FAILED: {algorithm} {name}, n={n}, attacked from poll "
                      f"{ATTACK.plan.start}: {report}", flush=True)
            return fine

        held &= ATTACK.runs(run, starts)
    print(f"{len(rows)} rows: {outcomes}")
    return held


def run_fuzz(harness, inputs, starts, seed):
    """The harness over its corpus and `inputs` random inputs, each under the
    attack (Attack.runs). True when all held."""
    module = importlib.import_module(harness)
    oracle.watch = Watch
    rng = random.Random(seed)
    corpus = [path.read_bytes() for path in sorted((FUZZ / "corpus" / harness).iterdir())]
    held = True
    slowest = (0.0, None)
    drawn = [rng.randbytes(rng.randrange(512)) for _ in range(inputs)]
    for number, data in enumerate(corpus + drawn):
        started = time.monotonic()

        def run(data=data, number=number):
            ATTACK.last_polls = 0
            try:
                module.test_one_input(data)
                return True
            except Exception:
                print(f"FAILED on input {number}, {data.hex()}, attacked from poll "
                      f"{ATTACK.plan.start}:\n{traceback.format_exc()}", flush=True)
                return False
            finally:
                if ATTACK.watch is not None:
                    ATTACK.watch.end()
                if tidyarray:
                    tidyarray.np = numpy

        held &= ATTACK.runs(run, starts)
        slowest = max(slowest, (time.monotonic() - started, number))
    print(f"{len(corpus)} inputs of the corpus, {inputs} drawn; the slowest, input {slowest[1]}: "
          f"{slowest[0]:.1f} s")
    return held


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("suite", choices=SUITES)
    parser.add_argument("--inputs", type=int, default=300,
                        help="random inputs of a fuzzer's harness")
    parser.add_argument("--starts", type=int, default=2,
                        help="drawn polls to attack each call from")
    parser.add_argument("--scale", type=float, default=1.0, help="of the hostile rows' lengths")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    # NumPy's warnings about what the attack does; the harnesses set their own.
    warnings.simplefilter("ignore")
    # The hostile rows import this module as support.attack: the same one.
    sys.modules.setdefault("support.attack", sys.modules[__name__])
    ATTACK.rng.seed(options.seed)
    ATTACK.install()
    if options.suite == "hostile np":
        held = run_hostile(options.scale, options.starts)
    else:
        held = run_fuzz(options.suite, options.inputs, options.starts, options.seed)
    # A row's timer that a daemon thread or a late call restarted must not end
    # the process at its exit, where SIGALRM is back to its default.
    signal.signal(signal.SIGALRM, signal.SIG_IGN)
    signal.setitimer(signal.ITIMER_REAL, 0)
    for failure in ATTACK.failures:
        print(f"FAILED: {failure}")
    print(json.dumps({"held": held and not ATTACK.failures, "polls": ATTACK.polls,
                      "attacks": ATTACK.done}))
    return 0 if held and not ATTACK.failures else 1


def net_build():
    """Whether the modules imported are the net's build: a short bubble sort
    then runs the SIGINT handler at its polls."""
    polls = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: polls.append(signum))
    try:
        tidylist.sort(list(range(100, 0, -1)), 0)
    finally:
        signal.signal(signal.SIGINT, previous)
    return bool(polls)


if __name__ == "__main__":
    sys.exit(main())
