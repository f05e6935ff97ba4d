"""Memory that cannot be had: a MemoryError, never a crash or another error.

A subprocess lowers its address-space limit step by step, so that each
allocation of a call (working array, scratch, NumPy arrays, the result list
and its ints) is in turn the first one to fail, and sorts with every
algorithm at every step. Each call must either return the sorted list or
raise MemoryError, and the process must go on working afterwards. No C++
exception can escape either: the modules do not even link the means to
throw one.
"""

import glob
import os
import shutil
import subprocess

import pytest

from support.processes import script_output
from support.sorters import SORTERS

SWEEP = """
import gc
from support.memory import address_space_limit
from support.sorters import SORTERS

sorter = [s for s in SORTERS if s.name == {name!r}][0]
n = {n}
items = [(i * 7919) % 65521 - 30000 for i in range(n)]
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


@pytest.mark.address_space_limit
@pytest.mark.parametrize("sorter", SORTERS, ids=lambda s: s.name)
def test_every_allocation_failure_is_a_memory_error(sorter):
    output = script_output(SWEEP.format(name=sorter.name, n=SIZES.get(sorter.algorithm, 200_000)))
    # the sweep starts where nothing can be had and stops once everything can
    assert output.split() == ["MemoryError", "sorted"]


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
