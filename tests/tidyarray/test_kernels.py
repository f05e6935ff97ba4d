"""The four kernels of tidyarray.sort: their results against sorted(), the
inputs each one finds hard, NumPy running out of memory for the counting
sort, and the interpreter lock during the quick sort."""

import json
import random
import subprocess
import sys
import textwrap
import threading

import pytest
from hypothesis import given, settings, strategies as st

from tidyarray import SortType, sort

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
ALL = list(SortType)
# The counting sort's time and address space grow with max - min, up to
# 2**32 counters (16 GiB of untouched zero pages, several seconds), so its
# cases with far-apart values are kept to the one test that needs them.
NEAR = [SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.RADIX_SORT]


# ---------------------------------------------------------------------------
# Results

EDGE_CASES = [
    [],
    [5],
    [-7],
    [0, 0, 0],
    [-4, -4],
    [3, 1, 2],
    [2, 0, 2],
    [3, -1, 2],
    [-1],
    [-5, -3],
    [1000000000],
    [170, 45, 75, 90, 802, 24, 2, 66],
    [9, 8, 7, 6, 5, 4, 3, 2, 1, 0],
    [1, 1, 0, 0, 1, 0, 1],
    [2147483647],
    [-2147483648, -2147483648],
    [100, -100, 100, -100, 0],
]


@pytest.mark.parametrize("sort_type", ALL)
@pytest.mark.parametrize("items", EDGE_CASES, ids=str)
def test_edge_cases(items, sort_type):
    original = list(items)
    result = sort(items, sort_type)
    assert result == sorted(original)
    assert items == original
    assert result is not items


FAR_APART = [
    [-2147483648, -1, 0, 1, 2147483647],
    [2147483647, 1, 0, -1, -2147483648],
    [2147483647, 0],
    [-2147483647, 0],
    [-1, -2147483648],
    [1, -2147483647],
    [2147483647, -2147483648],
    [0, 2147483647, -2147483648, 2147483647, 0, -2147483648],
]


@pytest.mark.parametrize("sort_type", NEAR)
@pytest.mark.parametrize("items", FAR_APART, ids=str)
def test_values_far_apart(items, sort_type):
    assert sort(items, sort_type) == sorted(items)


def test_counting_sort_covers_the_whole_int32_range():
    items = [2147483647, 5, -2147483648, 0, 2147483647, -1]
    assert sort(items, SortType.COUNTING_SORT) == sorted(items)


def structured(n, seed):
    rng = random.Random(seed)
    shuffled = [rng.randrange(-n, n) for _ in range(n)]
    return {
        "ascending": list(range(n)),
        "descending": list(range(n, 0, -1)),
        "equal": [7] * n,
        "organ-pipe": list(range(n // 2)) + list(range(n - n // 2, 0, -1)),
        "few-distinct": [rng.choice((-3, 0, 3)) for _ in range(n)],
        "random": shuffled,
        "sawtooth": [i % 17 - 8 for i in range(n)],
    }


@pytest.mark.parametrize("sort_type", ALL)
@pytest.mark.parametrize("n", [2, 3, 31, 1000])
@pytest.mark.parametrize("shape", list(structured(1, 0)))
def test_structured_inputs(shape, n, sort_type):
    items = structured(n, seed=n)[shape]
    assert sort(items, sort_type) == sorted(items)


int32s = st.integers(INT32_MIN, INT32_MAX)


@settings(max_examples=200, deadline=None)
@given(items=st.lists(int32s, max_size=300))
@pytest.mark.parametrize("sort_type", NEAR)
def test_matches_sorted_over_the_whole_range(items, sort_type):
    assert sort(items, sort_type) == sorted(items)


# Lists whose values lie within 2**16 of each other, anywhere in the range.
near_lists = st.integers(INT32_MIN, INT32_MAX - 2**16).flatmap(
    lambda low: st.lists(st.integers(low, low + 2**16), max_size=300))


@settings(max_examples=200, deadline=None)
@given(items=near_lists)
@pytest.mark.parametrize("sort_type", ALL)
def test_matches_sorted_for_values_near_each_other(items, sort_type):
    assert sort(items, sort_type) == sorted(items)


# ---------------------------------------------------------------------------
# NumPy running out of memory

@pytest.mark.address_space_limit
def test_count_array_numpy_cannot_allocate_raises_numpys_memory_error():
    pytest.importorskip("resource")
    script = textwrap.dedent("""
        import json, resource, traceback
        import tidyarray
        with open("/proc/self/status") as status:
            size_kb = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        limit = (size_kb + 512 * 1024) * 1024  # 512 MiB more than now, far below 8 GB
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            tidyarray.sort([0, 2000000000], tidyarray.SortType.COUNTING_SORT)
            print(json.dumps(None))
        except MemoryError as e:
            print(json.dumps([type(e).__module__,
                              [[f.name, f.lineno] for f in traceback.extract_tb(e.__traceback__)
                               if f.filename == "<tidyarray>"]]))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    module, entries = json.loads(done.stdout)
    assert module.startswith("numpy")
    assert entries == [["tidyarray.sort", 36], ["tidyarray.counting_sort", 70]]


# ---------------------------------------------------------------------------
# The interpreter lock

# The radix sort holds the lock throughout and shows that the check below
# can fail. (The counting sort cannot serve: NumPy itself lets other threads
# run while it allocates a large zeroed array.)
@pytest.mark.parametrize("sort_type, lets_others_run", [
    (SortType.QUICK_SORT, True),
    (SortType.RADIX_SORT, False),
])
def test_quick_sort_lets_other_threads_run(sort_type, lets_others_run):
    items = list(range(600_000))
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
        result = sort(items, sort_type)
        ran_during_sort = bool(ran)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_sort is lets_others_run
    assert result == sorted(items)


def test_concurrent_quick_sorts_share_nothing():
    # Each call sorts its own array while the others run; every thread gets
    # the lock back before it touches a Python object again.
    results = []

    def work(seed):
        rng = random.Random(seed)
        items = [rng.randrange(-10**9, 10**9) for _ in range(100_000)]
        results.append(sort(items, SortType.QUICK_SORT) == sorted(items))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 4
