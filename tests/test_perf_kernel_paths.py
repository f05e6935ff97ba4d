"""The fast paths inside the sorting loops, checked against sorted().

The kernels pick between several loops by the input: the quick sort's
branch-free and block-skipping partitions, the radix sort's two-ended
placement with skipped and odd numbers of digit passes, the counting sort's
store-ahead write-out. Each case below steers into one of those paths, at
lengths around the loops' block sizes and both parities.
"""

import random

import pytest

import tidylist

try:
    import tidyarray
except ImportError:
    tidyarray = None

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

SORTERS = {
    "tidylist quick": lambda items: tidylist.sort(items, 1),
    "tidylist counting": lambda items: tidylist.sort(items, 2),
    "tidylist radix": lambda items: tidylist.sort(items, 3),
}
if tidyarray is not None:
    SORTERS.update({
        "tidyarray quick": lambda items: tidyarray.sort(items, tidyarray.SortType.QUICK_SORT),
        "tidyarray counting": lambda items: tidyarray.sort(items, tidyarray.SortType.COUNTING_SORT),
        "tidyarray radix": lambda items: tidyarray.sort(items, tidyarray.SortType.RADIX_SORT),
    })

LENGTHS = [2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1001, 4096]


def shared_middle_digits(n, rng):
    # Every key has the digits 5 and 0 at positions 1 and 2: those passes are
    # skipped and the sort ends in its scratch array after an odd number of passes.
    return [rng.randrange(100) * 1000 + 50 + rng.randrange(10) for _ in range(n)]


def shifted_negative(n, rng):
    return [rng.randint(INT32_MIN, INT32_MIN + 10**6) for _ in range(n)] + [INT32_MIN + 10**6]


def equal_runs_then_smaller(n, rng):
    # Long runs of one value with a few smaller ones: the block-skipping partition.
    items = [7] * n
    for _ in range(max(1, n // 50)):
        items[rng.randrange(n)] = rng.randint(-3, 6)
    return items


def ascending_broken(n, rng):
    # Presorted stretches where a larger element interrupts the all-smaller run.
    items = list(range(n))
    for _ in range(max(1, n // 100)):
        items[rng.randrange(n)] = rng.randrange(n)
    return items


def descending(n, rng):
    return list(range(n, 0, -1))


def few_values_repeated(n, rng):
    # Counts of 0, 1 and many next to each other: the counting sort's write-out.
    return [rng.choice([-5, -5, -5, -3, 0, 1, 1, 9]) for _ in range(n)]


def sparse_with_gaps(n, rng):
    return [rng.randrange(0, 3 * n) for _ in range(n)]


def extremes_mixed(n, rng):
    return [rng.choice([INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX]) for _ in range(n)]


CASES = {
    "shared middle digits": shared_middle_digits,
    "near int32 minimum": shifted_negative,
    "equal runs, then smaller": equal_runs_then_smaller,
    "ascending, broken": ascending_broken,
    "descending": descending,
    "few values repeated": few_values_repeated,
    "sparse with gaps": sparse_with_gaps,
    "int32 extremes": extremes_mixed,
}
# A span of 2^32 values is the counting sort's slow case, covered elsewhere.
WIDE_SPAN = {"int32 extremes"}


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("sorter", SORTERS)
def test_fast_paths_agree_with_sorted(sorter, case, n):
    if "counting" in sorter and case in WIDE_SPAN:
        pytest.skip("counting over the whole int32 span")
    items = CASES[case](n, random.Random(f"{case}/{n}"))
    assert SORTERS[sorter](items) == sorted(items)


@pytest.mark.parametrize("sorter", SORTERS)
@pytest.mark.parametrize("width", range(1, 11))
def test_every_number_of_radix_passes(sorter, width):
    """Keys up to 10**width - 1 run `width` digit passes; ten when width is 10."""
    rng = random.Random(width)
    top = min(10**width - 1, INT32_MAX)
    items = [rng.randint(0, top) for _ in range(999)] + [top, 0]
    if "counting" in sorter and width > 7:
        pytest.skip("counting sort span beyond what this test should allocate")
    assert SORTERS[sorter](items) == sorted(items)
