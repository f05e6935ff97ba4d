"""tidylist.sort: results, the input left alone, and what comes back."""

import random

import pytest

import tidylist

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
CODES = {"bubble": 0, "quick": 1, "counting": 2, "radix": 3}


@pytest.fixture(params=CODES.values(), ids=CODES.keys())
def code(request):
    return request.param


@pytest.mark.parametrize(
    "items",
    [
        [],
        [5],
        [2, 1],
        [1, 2],
        [3, 3, 3],
        [3, -1, 2, -1],
        [4, 1, 3, 1],
        [0, -5, 3],
        [170, 45, 75, 90, 802, 24, 2, 66],
        [-3, -1, -2],
        [-4, -4],
        [0, 0],
        [5, INT32_MIN, INT32_MAX, 0, -1],
        [INT32_MAX, 5, 0],
        [INT32_MIN, -1],
        # more than 2147483647 apart: a span of up to 2^32 values
        [1, -2147483647],
        [INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0],
        [0, -2147483647],
    ],
)
def test_sorts_examples(code, items):
    assert tidylist.sort(items, code) == sorted(items)


def shapes(n, rng):
    full = [rng.randint(INT32_MIN, INT32_MAX) for _ in range(n)]
    return {
        "random full range": full,
        "few distinct": [rng.choice([-7, 0, 7, 1000]) for _ in range(n)],
        "ascending": list(range(-n // 2, n - n // 2)),
        "descending": list(range(n, 0, -1)),
        "all equal": [-42] * n,
        "organ pipe": list(range(n // 2)) + list(range(n - n // 2, 0, -1)),
        "int32 extremes": [rng.choice([INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1]) for _ in range(n)],
        "narrow span": [rng.randint(-500, 500) for _ in range(n)],
        "one outlier": [rng.randint(0, 9) for _ in range(n - 1)] + [INT32_MIN],
    }


WIDE_SHAPES = {"random full range", "int32 extremes"}


@pytest.mark.parametrize("shape", list(shapes(1, random.Random(0))))
def test_agrees_with_sorted(code, shape):
    if code == CODES["counting"] and shape in WIDE_SHAPES:
        # a span of 2^32 values costs seconds of counting; the examples cover it
        pytest.skip("counting sort over the whole int32 span")
    # The quick sort is quadratic on sorted and constant input; sizes stay modest.
    n = 600 if code == CODES["bubble"] else 5000
    items = shapes(n, random.Random(shape))[shape]
    assert tidylist.sort(items, code) == sorted(items)


def test_result_is_new_list_of_plain_ints_and_input_unchanged(code):
    class Big(int):
        pass

    items = [3, True, Big(-1), False, 2, -1, 10**6]
    before = list(items)
    before_types = [type(x) for x in items]
    result = tidylist.sort(items, code)
    assert result == [-1, -1, 0, 1, 2, 3, 10**6]
    assert type(result) is list
    assert all(type(x) is int for x in result)
    assert result is not items
    assert items == before and [type(x) for x in items] == before_types


def test_calls_give_independent_results(code):
    items = [3, 1, 2]
    first = tidylist.sort(items, code)
    first.append(99)
    assert tidylist.sort(items, code) == [1, 2, 3]


def test_selector_true_is_quick_sort_code():
    assert tidylist.sort([2, 1], True) == [1, 2]


def test_accepts_sort_type_members_as_codes():
    import enum

    class Code(enum.IntEnum):
        RADIX_SORT = 3

    assert tidylist.sort([9, -9, 0], Code.RADIX_SORT) == [-9, 0, 9]


def test_module_surface():
    assert tidylist.__name__ == "tidylist"
    assert tidylist.__doc__ == "用 C++ 实现的排序算法模块"
    assert tidylist.sort.__doc__ == "执行排序算法"
    public = {name for name in dir(tidylist) if not name.startswith("__")}
    assert public == {"sort"}
