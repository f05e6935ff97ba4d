"""tidyarray.sort with np rebound to variants that fight the sort.

The README invites users to rebind tidyarray.np. Whatever the rebound np, its
arrays or other threads do, the sort must touch only live memory: each row
below either gets a sorted list back or a clean exception, and the caller's
list stays as it was. Every row runs in a child process, so a memory fault
fails its case instead of ending pytest; under the sanitizer stage the child
inherits the environment and imports the instrumented modules.

The variants reach the sort's arrays the ways Python code can: np.array,
np.zeros and np.empty hand back arrays they keep; np.zeros and np.empty run
while the sort holds views of earlier arrays; ndarray.__setstate__ (and, on
NumPy 1.x, assigning ndarray.data) frees an array's memory although a buffer
export is held; another thread runs while the quick sort has released the
lock; a signal handler runs wherever the sort checks for signals.
"""

import textwrap

import numpy
import pytest

from support.processes import script_json

pytest.importorskip("tidyarray")

NUMPY_1 = int(numpy.__version__.split(".")[0]) == 1


# Run before each row's own code. `made` collects what the variants keep;
# `handed_out` is set once np.array has handed its array out.
PRELUDE = textwrap.dedent('''
    import contextlib, json, signal, sys, threading, weakref
    import numpy
    import tidyarray
    from tidyarray import SortType
    from support.stand_ins import NumpyShim as fake_np

    made = {}
    handed_out = threading.Event()
    meddle = None   # a row may set a function that another thread runs
    copy_length = 0   # for a thread that copies into the input: the length of each copy
    selector = None   # sort's second argument, when a row gives its own

    def watch(items):
        """The contents the input had while the sort ran: here, as it was. The
        signal net (tests/support/attack.py) puts in its own watch."""
        return [list(items)]

    def keeping(name, then=None, view=False):
        """numpy.<name> that keeps the array it makes in made[name], after running then();
        with view, it hands out (and keeps) a view of that array instead, made[name + " view"]."""
        def call(*args, **kwargs):
            if then is not None:
                then()
            made[name] = made_array = getattr(numpy, name)(*args, **kwargs)
            if view:
                made[name + " view"] = made_array = made_array[:]
            if name == "array":
                handed_out.set()
            return made_array
        return call

    def free_memory(array):
        """Replaces the array's memory by one element; the old block is freed."""
        array.__setstate__((1, (1,), numpy.dtype(numpy.int32), False, b"\\0\\0\\0\\0"))
        # Takes the freed block, should the allocator hand it straight back.
        made["decoy"] = numpy.ones(1 << 16, numpy.int32)

    def to_bytes_memory(array):
        """Hands the array's memory over to a bytes object of its size, which
        NumPy reads in place (it copies short ones only): memory that no
        ndarray owns, and that the array holds no export of."""
        array.__setstate__((1, array.shape, array.dtype, False, bytes(array.nbytes)))

    def dropped_then(name, then):
        """numpy.<name> whose array, when the sort lets go of it, runs then()."""
        def call(*args, **kwargs):
            made_array = getattr(numpy, name)(*args, **kwargs)
            weakref.finalize(made_array, then)
            return made_array
        return call
''')

RUN = textwrap.dedent('''
    items = [(i * 7919) % 2001 - 1000 for i in range(N)]
    history = watch(items)
    tidyarray.np = np_variant
    if meddle is not None:
        # With a switch interval this long, the thread gets the lock only
        # where this one gives it up itself (see QSORT_STARTED).
        sys.setswitchinterval(1000)
        threading.Thread(target=meddle, daemon=True).start()
    report = {}
    try:
        result = tidyarray.sort(items, selector or SortType[ALGORITHM])
        report["outcome"] = "returned"
        report["sorted"] = any(result == sorted(items) for items in history)
        report["ascending"] = (len(result) <= N and all(type(x) is int for x in result)
                               and all(a <= b for a, b in zip(result, result[1:])))
        if copy_length and not report["sorted"] and len(result) == N:
            differ = [i for i, (x, y) in enumerate(zip(result, sorted(history[0]))) if x != y]
            report["places that differ"] = [differ[0], differ[-1], len(differ)]
            report["mixed"] = differ[0] // copy_length == differ[-1] // copy_length
    except Exception as exc:
        report["outcome"] = type(exc).__name__
        report["message"] = str(exc)
    tidyarray.np = numpy
    signal.setitimer(signal.ITIMER_REAL, 0)
    report["input unchanged"] = items == history[-1]
    print(json.dumps(report))
''')

# The thread of a quick-sort row waits until np.array has handed the array
# out, and then for the lock, which the sort first gives up for qsort, once
# it has taken its heap copy.
QSORT_STARTED = "handed_out.wait()"

SORTED = "sorted"          # returned sorted(input)
ASCENDING = "ascending"    # returned an ascending list, of values another party wrote
MIXED = "mixed"            # returned sorted(input) but in the places of one of a thread's copies
# Where another thread or a signal handler races the sort, more than one
# outcome is right: the sort may notice the array's change, or finish first.

# (name, algorithm, n, code defining np_variant (and maybe meddle), accepted outcomes)
VARIANTS = [
    ("np.empty refills the counters with 10**6", "COUNTING_SORT", 10_000, """
        def refill():
            made["zeros"][:] = 10**6
        np_variant = fake_np(zeros=keeping("zeros"), empty=keeping("empty", then=refill))
     """, {"ValueError"}),
    ("np.empty refills the counters with -10**6", "COUNTING_SORT", 10_000, """
        def refill():
            made["zeros"][:] = -10**6
        np_variant = fake_np(zeros=keeping("zeros"), empty=keeping("empty", then=refill))
     """, {"ValueError"}),
    # An input that np still holds is counted from a private copy, taken
    # before the first call into np: what np does to it later cannot matter.
    ("np.zeros writes 2**31 - 1 into the input", "COUNTING_SORT", 10_000, """
        def write_max():
            made["array"][0] = 2**31 - 1
        np_variant = fake_np(array=keeping("array"), zeros=keeping("zeros", then=write_max))
     """, {SORTED}),
    ("np.empty frees the input", "COUNTING_SORT", 10_000, """
        np_variant = fake_np(array=keeping("array"),
                             empty=keeping("empty", then=lambda: free_memory(made["array"])))
     """, {SORTED}),
    ("np.empty frees the counters", "COUNTING_SORT", 10_000, """
        np_variant = fake_np(zeros=keeping("zeros"),
                             empty=keeping("empty", then=lambda: free_memory(made["zeros"])))
     """, {"ValueError"}),
    ("np.empty frees the input", "RADIX_SORT", 10_000, """
        np_variant = fake_np(array=keeping("array"),
                             empty=keeping("empty", then=lambda: free_memory(made["array"])))
     """, {"ValueError"}),
    ("np.empty resizes the input, refcheck=False", "RADIX_SORT", 10_000, """
        np_variant = fake_np(array=keeping("array"), empty=keeping(
            "empty", then=lambda: made["array"].resize(3 * N, refcheck=False)))
     """, {"ValueError"}),
    ("np.empty reshapes the input to (1, n)", "RADIX_SORT", 10_000, """
        def reshape():
            made["array"].shape = (1, N)
        np_variant = fake_np(array=keeping("array"), empty=keeping("empty", then=reshape))
     """, {"ValueError"}),
    # NumPy lets the memory of a view go with its base. The base grows past
    # what the heap gives from its own blocks, so that its memory is meant
    # to move; should the allocator still grow it in place, the view's
    # memory is live and the sort may write its result back there.
    ("np.array hands out a view, np.empty resizes its base", "RADIX_SORT", 10_000, """
        np_variant = fake_np(array=keeping("array", view=True), empty=keeping(
            "empty", then=lambda: made["array"].resize(10**7, refcheck=False)))
     """, {"ValueError", SORTED}),
    ("np.zeros hands out a view, np.empty frees its base", "COUNTING_SORT", 10_000, """
        np_variant = fake_np(zeros=keeping("zeros", view=True),
                             empty=keeping("empty", then=lambda: free_memory(made["zeros"])))
     """, {"ValueError"}),
    # What a kept input's sorted values are written back into must still be
    # the array they came from, in the same type, byte order, layout and
    # writability.
] + [
    (f"np.empty {change}", "RADIX_SORT", 10_000, f"""
        def change():
            {statement}
        np_variant = fake_np(array=keeping("array"), empty=keeping("empty", then=change))
     """, {"ValueError"})
    for change, statement in [
        ("retypes the input to uint32", 'made["array"].dtype = numpy.uint32'),
        ("byte-swaps the input's dtype",
         'made["array"].dtype = made["array"].dtype.newbyteorder()'),
        ("gives the input a zero stride", 'made["array"].strides = (0,)'),
        ("makes the input read-only", 'made["array"].flags.writeable = False'),
    ]
] + [
    ("np.empty assigns input.data", "RADIX_SORT", 10_000, """
        def replace_data():
            made["array"].data = numpy.zeros(len(made["array"]), numpy.int32).data
            made["decoy"] = numpy.ones(1 << 16, numpy.int32)
        np_variant = fake_np(array=keeping("array"), empty=keeping("empty", then=replace_data))
     """, {"ValueError"}),
    ("a thread frees the input during qsort", "QUICK_SORT", 2_000_000, f"""
        np_variant = fake_np(array=keeping("array"))
        def meddle():
            {QSORT_STARTED}
            free_memory(made["array"])
     """, {"ValueError", ASCENDING}),
    ("a thread frees the input through a weak reference during qsort", "QUICK_SORT", 2_000_000, f"""
        def array(*args, **kwargs):
            made_array = numpy.array(*args, **kwargs)
            made["weak"] = weakref.ref(made_array)
            handed_out.set()
            return made_array
        np_variant = fake_np(array=array)
        def meddle():
            {QSORT_STARTED}
            free_memory(made["weak"]())
     """, {"ValueError", ASCENDING}),
    ("a thread reshapes the input to (1, n) during qsort", "QUICK_SORT", 2_000_000, f"""
        np_variant = fake_np(array=keeping("array"))
        def meddle():
            {QSORT_STARTED}
            made["array"].shape = (1, N)
     """, {"ValueError"}),
    # NumPy copies even a short slice without the lock, byte by byte as far
    # as another thread can tell. The slice the thread is copying when qsort
    # returns may land after the sort's write-back and before tolist has read
    # it, so its places may hold the thread's values, or one value's bytes
    # mixed with the other's; the README allows it. The sort holds the lock
    # from its write-back until tolist is done, so every other place must
    # hold the sorted input.
    ("a thread rewrites the input during qsort", "QUICK_SORT", 2_000_000, f"""
        np_variant = fake_np(array=keeping("array"))
        copy_length = 256
        def meddle():
            {QSORT_STARTED}
            descending = numpy.arange(N, 0, -1, dtype=numpy.int32)
            for _ in range(3):
                for start in range(0, N, copy_length):
                    made["array"][start:start + copy_length] = descending[start:start + copy_length]
     """, {SORTED, MIXED}),
    # A sort that checks for signals while it runs must not be sorting
    # memory the handler can free. The handler acts on the first signal that
    # reaches it from the sort's own checks, which run under the script's
    # frame; one that comes while np.array still runs is let pass.
    ("a signal handler frees the input during the bubble sort", "BUBBLE_SORT", 20_000, """
        def handler(signum, frame):
            if frame.f_code.co_name == "<module>":
                signal.setitimer(signal.ITIMER_REAL, 0)
                free_memory(made["array"])
        signal.signal(signal.SIGALRM, handler)
        def start_timer():
            signal.setitimer(signal.ITIMER_REAL, 0.05, 0.005)
        np_variant = fake_np(array=keeping("array", then=start_timer))
     """, {"ValueError", SORTED}),
    ("a signal handler reshapes the input during the bubble sort", "BUBBLE_SORT", 20_000, """
        def handler(signum, frame):
            if frame.f_code.co_name == "<module>":
                signal.setitimer(signal.ITIMER_REAL, 0)
                made["array"].shape = (1, N)
        signal.signal(signal.SIGALRM, handler)
        def start_timer():
            signal.setitimer(signal.ITIMER_REAL, 0.05, 0.005)
        np_variant = fake_np(array=keeping("array", then=start_timer))
     """, {"ValueError", SORTED}),
    # An output that np keeps is written only after the loops, which poll,
    # once it has been checked to be still there.
    # The result list is built natively from an output that np keeps only
    # once it has been copied to memory of the call's own: the build polls,
    # and the handler then acts on the kept array, once the sorted values
    # are in it (the array is zero-filled as it is made, so that the handler
    # reads no uninitialised memory). np is the genuine module with its empty
    # replaced, or np rebound when sort compares the selector, after np.array.
] + [
    (f"a signal handler {attack} the output np {keeps} while the result is built",
     "COUNTING_SORT", 3_000_000, f"""
        genuine_empty = numpy.empty
        def kept_empty(*args, **kwargs):
            array = genuine_empty(*args, **kwargs)
            array[...] = 0  # before the handler, whose timer may run already, can see it
            made["empty"] = array
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
            return array
        def handler(signum, frame):
            kept = made.get("empty")
            if kept is not None and kept.size and kept.flat[-1] != 0:
                signal.setitimer(signal.ITIMER_REAL, 0)
                with contextlib.suppress(ValueError):  # the signal net may have made it a view
                    {statement}
        signal.signal(signal.SIGALRM, handler)
        {stand_in}
     """, accepted)
    for attack, statement, accepted in [
        ("resizes", 'made["empty"].resize(0, refcheck=False)', {"ValueError", SORTED}),
        ("overwrites", 'made["empty"][:] = -7', {SORTED}),
    ]
    for keeps, stand_in in [
        ("keeps as numpy.empty", """numpy.empty = kept_empty
        np_variant = numpy"""),
        ("rebound from the selector's __eq__ keeps", """class Selector:
            def __eq__(self, other):
                tidyarray.np = fake_np(empty=kept_empty)
                return other == SortType.COUNTING_SORT
            __hash__ = None
        selector = Selector()
        np_variant = numpy"""),
    ]
] + [
    ("a signal handler frees the output during the counting sort", "COUNTING_SORT", 2_200_000, """
        def handler(signum, frame):
            if "empty" in made:
                signal.setitimer(signal.ITIMER_REAL, 0)
                free_memory(made["empty"])
        signal.signal(signal.SIGALRM, handler)
        def start_timer():   # np.empty is the last call into np: the loops come next
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        np_variant = fake_np(empty=keeping("empty", then=start_timer))
     """, {"ValueError", SORTED}),
] + [
    # The drop of a work array that is not the result comes after the last
    # check of the array that is, and may run Python code: the listing finds
    # that array in memory that no ndarray owns, and refuses to read it.
    ("dropping the scratch moves the input into bytes", "RADIX_SORT", 10_000, """
        np_variant = fake_np(array=keeping("array"), empty=dropped_then(
            "empty", lambda: to_bytes_memory(made["array"])))
     """, {"ValueError"}),
    ("dropping the counters moves the output into bytes", "COUNTING_SORT", 10_000, """
        np_variant = fake_np(empty=keeping("empty"), zeros=dropped_then(
            "zeros", lambda: to_bytes_memory(made["empty"])))
     """, {"ValueError"}),
] + [
    # A variant that only keeps what it makes must not cost the sort its result.
    ("np keeps every array it makes", algorithm, 10_000, """
        np_variant = fake_np(array=keeping("array"), zeros=keeping("zeros"), empty=keeping("empty"))
     """, {SORTED})
    for algorithm in ("BUBBLE_SORT", "QUICK_SORT", "COUNTING_SORT", "RADIX_SORT")
]


def variant_id(row):
    name, algorithm = row[0], row[1]
    return f"{algorithm.split('_')[0].lower()}: {name}"


@pytest.mark.parametrize("name, algorithm, n, code, accepted", VARIANTS,
                         ids=[variant_id(row) for row in VARIANTS])
def test_hostile_np_gets_a_sorted_list_or_a_clean_exception(name, algorithm, n, code, accepted):
    if "input.data" in name and not NUMPY_1:
        pytest.skip("NumPy 2 refuses to assign ndarray.data")
    source = (PRELUDE + textwrap.dedent(code)
              + f"N = {n}\nALGORITHM = {algorithm!r}\n" + RUN)
    report = script_json(source)
    assert report["input unchanged"]
    if report["outcome"] == "returned":
        outcome = (SORTED if report["sorted"] else MIXED if report.get("mixed")
                   else ASCENDING if report["ascending"] else "unsorted")
    else:
        outcome = report["outcome"]
    assert outcome in accepted, report
