"""No call path keeps a reference or memory that it does not hand back.

Every path of `call_paths` runs thousands of times on one set of arguments
after a warm-up. Reference counts of the arguments, of the items inside them
and of the objects the modules look up (SortType members, np) must not move;
Python memory (tracemalloc) and native memory (RSS) must stay flat.
"""

import gc
import sys
import tracemalloc

import pytest

from support import call_paths
from support.memory import SANITIZED, resident_bytes
from support.processes import script_json
from support.sorters import SORTERS

PATHS = call_paths.all_paths()
WARM_UP = 200
CALLS = 3000  # per reference-count check


def shared(obj):
    """Objects the interpreter caches and hands to everyone."""
    return obj is None or type(obj) is bool or (type(obj) is int and -5 <= obj <= 256)


def watched_objects(args, kwargs):
    """The arguments, and the items of any list among them."""
    objects = list(args) + list(kwargs.values())
    for obj in list(objects):
        if isinstance(obj, list):
            objects.extend(obj)
    return [obj for obj in objects if not shared(obj)]


def module_objects():
    objects = []
    if call_paths.has_module("tidyarray"):
        import numpy

        import tidyarray

        objects += [numpy, tidyarray.SortType, tidyarray.sort, *tidyarray.SortType]
    return objects


def refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


@pytest.mark.parametrize("path", PATHS, ids=lambda p: p.name)
def test_reference_counts_unchanged(path):
    args, kwargs = path.make_args(), path.make_kwargs()
    watched = watched_objects(args, kwargs) + module_objects()
    path.call(args, kwargs)  # first-call caches
    gc.collect()  # garbage of earlier tests may still hold module objects
    before = refcounts(watched)
    for _ in range(CALLS):
        path.call(args, kwargs)
    gc.collect()
    after = refcounts(watched)
    moved = [(repr(obj)[:60], a - b) for obj, b, a in zip(watched, before, after) if a != b]
    assert not moved


# A result is a list like any other: tracked by the collector, so that a
# cycle made through it is freed. Short and long inputs, distinct and
# repeated, in order and not, take every builder of the result.
RESULT_INPUTS = {
    "short": [3, -1, 2],
    "repeated": [5, 1, 5, 1] * 5000,
    "distinct": [(i * 7919) % 65521 - 30000 for i in range(20000)],
    "ascending": list(range(-10000, 10000)),
    "descending": list(range(10000, -10000, -1)),
}


@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_results_are_tracked_by_the_collector(sorter):
    for name, items in RESULT_INPUTS.items():
        if sorter.algorithm == "bubble" and len(items) > 3:
            continue
        assert gc.is_tracked(sorter(items)), name


# A leak of the smallest block a call can lose, one pointer's 8 bytes (the
# item array of a list made with a slot and then given another), shows as
# WINDOW * 8 bytes of traced memory in every window, twice the limit; one
# lost working array (300 ints, 1.2 KB) as megabytes of RSS. A one-off
# growth (a cache or table of the interpreter resizing) shows in one window
# only, so the median of three is judged.
WINDOW = 1500
TRACED_LIMIT = WINDOW * 8 // 2
RSS_LIMIT = 1024 * 1024


@pytest.mark.parametrize("path", PATHS, ids=lambda p: p.name)
def test_memory_flat(path):
    args, kwargs = path.make_args(), path.make_kwargs()
    for _ in range(WARM_UP):
        path.call(args, kwargs)
    traced, rss = [], []
    tracemalloc.start()
    try:
        for _ in range(WARM_UP):
            path.call(args, kwargs)
        for _ in range(3):
            gc.collect()
            traced_before, rss_before = tracemalloc.get_traced_memory()[0], resident_bytes()
            for _ in range(WINDOW):
                path.call(args, kwargs)
            gc.collect()
            traced.append(tracemalloc.get_traced_memory()[0] - traced_before)
            rss.append(resident_bytes() - rss_before)
    finally:
        tracemalloc.stop()
    assert sorted(traced)[1] < TRACED_LIMIT, traced
    if not SANITIZED:  # the sanitizer's quarantine holds freed memory for a while
        assert sorted(rss)[1] < RSS_LIMIT, rss


# tidyarray.sort lives as long as the module namespace, but a caller may
# rebind it; then it gives back every reference it holds and its own memory.
# In a fresh process, traced from before the import.
DROPPED_SORT = """
import json, sys, tracemalloc
import enum, numpy
tracemalloc.start()
import tidyarray
function = tidyarray.sort
held = [function.__name__, function.__qualname__, function.__module__, function.__globals__,
        function.__annotations__, function.__code__]
distinct = list({id(obj): obj for obj in held}.values())
size, where = type(function).__basicsize__, tracemalloc.get_object_traceback(function)

def own_blocks():
    return sum(1 for trace in tracemalloc.take_snapshot().traces
               if trace.size == size and trace.traceback == where)

counts, blocks = [sys.getrefcount(obj) for obj in distinct], own_blocks()
del function
tidyarray.sort = None
after = [sys.getrefcount(obj) for obj in distinct]
# Interned strings are immortal from 3.12 on: their count never moves.
expected = [held.count(obj) if count < 2**30 else 0 for obj, count in zip(distinct, counts)]
print(json.dumps([[b - a for b, a in zip(counts, after)] == expected, where is not None,
                  blocks - own_blocks()]))
"""


@pytest.mark.skipif(not call_paths.has_module("tidyarray"), reason="needs tidyarray")
def test_dropped_tidyarray_sort_releases_what_it_holds_and_its_memory():
    assert script_json(DROPPED_SORT) == [True, True, 1]
