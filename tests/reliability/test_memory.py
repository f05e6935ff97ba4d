"""Memory that cannot be had: a MemoryError, never a crash or another error.

A subprocess lowers its address-space limit step by step, so that each
allocation of a call (working array, scratch, NumPy arrays, the result list
and its ints) is in turn the first one to fail, and sorts with every
algorithm at every step. Each call must either return the sorted list or
raise MemoryError, and the process must go on working afterwards. The small
allocations of the interpreter's allocators (objects, strings, the lists and
tuples a call makes, the import's own) fail one at a time too, through the
allocator hooks of CPython's _testcapi: every call path, and tidyarray's
import, must then end as it would have, or with MemoryError. No C++
exception can escape either: the modules do not even link the means to
throw one.
"""

import glob
import os
import shutil
import struct
import subprocess
import sys

import pytest

from support.call_paths import has_module
from support.processes import script_json, script_output
from support.route_thresholds import THRESHOLDS
from support.sorters import SORTERS

SWEEP = """
import gc
from support.memory import address_space_limit
from support.sorters import SORTERS

sorter = [s for s in SORTERS if s.name == {name!r}][0]
n = {n}
items = {items}
expected = sorted(items)
# Warm up on a short list: NumPy and the caches get loaded, but no free
# memory of the full call's size is left behind for the sweep to reuse.
assert sorter(items[:100]) == sorted(items[:100])
outcomes = set()
extra = 64 * 1024
while "sorted" not in outcomes and extra < 1024 * 2**20:
    gc.collect()
    try:
        with address_space_limit(extra):
            result = sorter(items)
    except MemoryError:
        result = None
    if result is None:
        outcomes.add("MemoryError")
    else:
        assert result == expected, "wrong result under a memory limit"
        outcomes.add("sorted")
    extra = extra * 5 // 4
assert sorter([3, -1, 2]) == [-1, 2, 3]
print(" ".join(sorted(outcomes)))
"""

# Big enough that each call needs new mappings, not just free heap space.
SIZES = {"bubble": 15_000}


SCATTERED = "[(i * 7919) % 65521 - 30000 for i in range(n)]"
# Distinct values in order, which the radix and counting sorts answer with
# a result of the list's own ints, built without their passes.
IN_ORDER = {"ascending": "list(range(-n, n, 2))", "descending": "list(range(n, -n, -2))"}
# Distinct values over a span wider than the list, out of order, which the
# quick and radix sorts take by their positions into a result of the
# list's own ints (the item route), with scratch of its own.
SPREAD = "[(i * 7919) % 1_000_003 - 500_000 for i in range(n)]"
CASES = [pytest.param(sorter, SCATTERED, id=sorter.name) for sorter in SORTERS] + [
    pytest.param(sorter, items, id=f"{sorter.name}, {order}")
    for sorter in SORTERS if sorter.algorithm in ("counting", "radix")
    for order, items in IN_ORDER.items()] + [
    pytest.param(sorter, SPREAD, id=f"{sorter.name}, distinct over a wide span")
    for sorter in SORTERS if sorter.algorithm in ("quick", "radix")]


@pytest.mark.address_space_limit
@pytest.mark.parametrize("sorter, items", CASES)
def test_every_allocation_failure_is_a_memory_error(sorter, items):
    output = script_output(SWEEP.format(name=sorter.name, items=items,
                                        n=SIZES.get(sorter.algorithm, 200_000)))
    # the sweep starts where nothing can be had and stops once everything can
    assert output.split() == ["MemoryError", "sorted"]


# Fails the k-th allocation of the interpreter's allocators after the hooks
# are set, for k = 0, 1, ... until a call whose failing allocation comes after
# its end: one that ends normally that many times in a row.
FAILING_ALLOCATION = """
import _testcapi, json, warnings
from support.call_paths import array_paths, has_module, list_paths

paths = list_paths(12) + (array_paths(12) if has_module("tidyarray") else [])
wrong = []
for path in paths:
    ended_normally = k = 0
    while ended_normally < 30:
        args, kwargs = path.make_args(), path.make_kwargs()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _testcapi.set_nomemory(k, k + 1)
            try:
                path.call(args, kwargs)
                ended_normally += 1
            except MemoryError:
                ended_normally = 0
            except BaseException as error:
                wrong.append([path.name, k, f"{type(error).__name__}: {error}"])
            finally:
                _testcapi.remove_mem_hooks()
        k += 1
    path.call(path.make_args(), path.make_kwargs())
print(json.dumps(wrong))
"""


# CPython 3.11 and later mishandle some failed allocations of their own: a
# Python function returns NULL without an exception (3.11), PyFunction_New
# crashes (3.12.1), enum reports a TypeError. The sweeps run on 3.10.
ALLOCATOR_HOOKS = pytest.mark.skipif(
    not has_module("_testcapi") or sys.version_info >= (3, 11),
    reason="needs CPython 3.10's _testcapi")


@ALLOCATOR_HOOKS
def test_every_failing_small_allocation_of_a_call_is_a_memory_error():
    assert script_json(FAILING_ALLOCATION) == []


# Whichever allocation of a call fails, its MemoryError leaves nothing of
# the call behind: what it had built of its result, the list and the new
# ints pushed into it, is released. Every 100th allocation of each sort of
# 2000 values that repeat over a narrow span (a result of new ints) fails in
# turn, and the interpreter's allocated blocks must come back to their count
# before the call, but for a few taken by its free lists.
FAILED_CALL_BLOCKS = """
import _testcapi, gc, json, sys
from support.sorters import SORTERS

items = [1000 + (i * 7919) % 1500 for i in range(2000)]
grown = {}
for sorter in SORTERS:
    failed = 0
    for k in range(0, 3000, 100):
        gc.collect()
        before = sys.getallocatedblocks()
        _testcapi.set_nomemory(k, k + 1)
        try:
            sorter(items)
        except MemoryError:
            failed += 1
        finally:
            _testcapi.remove_mem_hooks()
        gc.collect()
        grown[f"{sorter.name}, allocation {k}"] = sys.getallocatedblocks() - before
    assert failed > 1, sorter.name
print(json.dumps({call: blocks for call, blocks in grown.items() if blocks > 20}))
"""


@ALLOCATOR_HOOKS
def test_a_call_failing_for_memory_releases_what_it_built():
    assert script_json(FAILED_CALL_BLOCKS) == {}


# One process imports tidyarray with its k-th allocation failing, k+1-th, ...
# until an import succeeds (a retry after a failed import must work); the
# next process starts after that allocation, since the module cannot be
# imported twice. Done once a process succeeds at once, ten times in a row.
# NumPy is imported first; marked as still initialising, it is imported again
# by tidyarray, as in a circular import.
FAILING_IMPORT = """
import _testcapi, importlib.util, json, sys
import enum, numpy

spec = importlib.util.find_spec("tidyarray")
k, initialising, wrong = int(sys.argv[1]), sys.argv[2] == "True", []
while True:
    module = importlib.util.module_from_spec(spec)
    numpy.__spec__._initializing = initialising
    _testcapi.set_nomemory(k, k + 1)
    try:
        spec.loader.exec_module(module)
        break
    except MemoryError:
        pass
    except (ImportError, RuntimeError) as error:
        # How NumPy's import of its C API, and the import system's module
        # lock, report an allocation that failed.
        if "numpy" not in str(error) and "allocate lock" not in str(error):
            wrong.append([k, f"{type(error).__name__}: {error}"])
    except BaseException as error:
        wrong.append([k, f"{type(error).__name__}: {error}"])
    finally:
        _testcapi.remove_mem_hooks()
        numpy.__spec__._initializing = False
    k += 1
assert module.sort([3, 1, 2], module.SortType.RADIX_SORT) == [1, 2, 3]
print(json.dumps([k, wrong]))
"""


@ALLOCATOR_HOOKS
@pytest.mark.skipif(not has_module("tidyarray"), reason="needs tidyarray")
@pytest.mark.parametrize("numpy_initialising", [False, True],
                         ids=["numpy imported", "numpy still initialising"])
def test_every_failing_small_allocation_of_the_import_is_a_memory_error(numpy_initialising):
    k, at_once, wrong = 0, 0, []
    while at_once < 10:
        succeeded_at, wrong_here = script_json(FAILING_IMPORT, str(k), str(numpy_initialising))
        wrong += wrong_here
        at_once = at_once + 1 if succeeded_at == k else 0
        k = succeeded_at + 1
    assert wrong == []


# The same for the create step alone (the loader's create_module, which
# the import sweep runs before setting the hooks), k = 0, 1, ... until it
# succeeds ten times in a row.
FAILING_CREATE = """
import _testcapi, importlib.util, json

spec = importlib.util.find_spec("tidyarray")
k = at_once = 0
wrong = []
while at_once < 10:
    _testcapi.set_nomemory(k, k + 1)
    try:
        module = spec.loader.create_module(spec)
        at_once += 1
    except MemoryError:
        at_once = 0
    except BaseException as error:
        wrong.append([k, f"{type(error).__name__}: {error}"])
    finally:
        _testcapi.remove_mem_hooks()
    k += 1
print(json.dumps([module.__file__ == spec.origin, wrong]))
"""


@ALLOCATOR_HOOKS
@pytest.mark.skipif(not has_module("tidyarray"), reason="needs tidyarray")
def test_every_failing_small_allocation_of_the_create_step_is_a_memory_error():
    assert script_json(FAILING_CREATE) == [True, []]


FORBIDDEN_IMPORTS = ("__cxa_throw", "_Znwm", "_Znam", "__cxa_allocate_exception")


def extension_modules():
    import tidylist

    folder = os.path.dirname(tidylist.__file__)
    return sorted(glob.glob(os.path.join(folder, "tidy*.so")))


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
@pytest.mark.parametrize("module", extension_modules(), ids=os.path.basename)
def test_modules_cannot_throw(module):
    # Throwing operator new and the library's __throw_* helpers are the ways
    # a C++ exception could start; a module that imports none of them has no
    # exception to let escape. (new(std::nothrow) is _ZnwmRKSt9nothrow_t.)
    listing = subprocess.run(["nm", "-D", "--undefined-only", module],
                             capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}
    throwing = sorted(s for s in symbols if s in FORBIDDEN_IMPORTS or "__throw_" in s)
    assert not throwing


# Work arrays of 4 MiB and more, and nothing else, are advised huge pages
# (VmFlags "hg" in /proc/self/smaps), as NumPy advises its own: seen from a
# signal handler that a timer brings in at a poll of a long radix sort, in a
# process that has made no such array before. Repeated values, so that the
# sort takes int32 values and a scratch array of 16 MiB each: one to four
# mappings (AddressSanitizer's allocator maps them in more pieces), not the
# dozens around them.
HUGE_PAGES = """
import json, signal
import tidylist

def advised():
    with open("/proc/self/smaps") as smaps:
        return sum(" hg" in line for line in smaps if line.startswith("VmFlags:"))

seen = []

def at_a_poll(*_):
    signal.setitimer(signal.ITIMER_REAL, 0)  # once: the read below must not be interrupted
    if not seen:  # a second signal may already be pending on a busy machine
        seen.append(advised())

signal.signal(signal.SIGALRM, at_a_poll)
items = [(i * 7919) % 1000003 for i in range(2**22)]
before = advised()
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
result = tidylist.sort(items, 3)
signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps([before, seen, result == sorted(items)]))
"""


@pytest.mark.skipif(not os.path.exists("/sys/kernel/mm/transparent_hugepage"),
                    reason="needs Linux with transparent huge pages")
def test_large_work_arrays_are_advised_huge_pages():
    before, seen, sorted_ = script_json(HUGE_PAGES)
    assert before == 0 and sorted_
    assert len(seen) == 1 and 1 <= seen[0] <= 4


# So is the storage of a result list of 4 MiB and more, and not a shorter
# one's, whatever builds it (of the input's own ints, or of new ints): the
# page after the storage's first, read through the list's item pointer, lies
# in a mapping with VmFlags "hg". One process for each list, which makes no
# other array of that size whose freed memory the result could reuse.
RESULT_PAGES = """
import ctypes, json, re, sys
import tidyarray, tidylist

n, values, call = int(sys.argv[1]), sys.argv[2], sys.argv[3]
items = ([(i * 7919) % 1000003 for i in range(n)] if values == "distinct"
         else [i % 1000 for i in range(n)])
result = eval(call)
storage = ctypes.c_void_p.from_address(id(result) + 3 * ctypes.sizeof(ctypes.c_void_p)).value
page = storage + 4096
flags, within = None, False
with open("/proc/self/smaps") as smaps:
    for line in smaps:
        bounds = re.match("([0-9a-f]+)-([0-9a-f]+) ", line)
        if bounds:
            within = int(bounds[1], 16) <= page < int(bounds[2], 16)
        elif within and line.startswith("VmFlags:"):
            flags = line.split()[1:]
print(json.dumps([flags is not None and "hg" in flags, result == sorted(items)]))
"""


@pytest.mark.skipif(not os.path.exists("/sys/kernel/mm/transparent_hugepage"),
                    reason="needs Linux with transparent huge pages")
@pytest.mark.parametrize("values, call", [
    ("distinct", "tidylist.sort(items, 1)"),  # the input's own ints
    ("repeated", "tidylist.sort(items, 3)"),  # new ints
    ("distinct", "tidyarray.sort(items, tidyarray.SortType.RADIX_SORT)"),
    ("repeated", "tidyarray.sort(items, tidyarray.SortType.COUNTING_SORT)"),
])
def test_large_result_lists_are_advised_huge_pages(values, call):
    from_items = THRESHOLDS["kHugePagesFrom"] // struct.calcsize("P")
    for n, advised in ((from_items - 1, False), (from_items, True)):
        assert script_json(RESULT_PAGES, str(n), values, call) == [advised, True], n
