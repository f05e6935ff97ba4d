"""tidylist.sort: results, the input left alone, and what comes back."""

import inspect

import pytest

import tidylist
from support import shapes
from support.codes import CODES
from support.int32 import INT32_MAX, INT32_MIN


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
        [INT32_MAX, INT32_MAX - 2],
        [INT32_MIN + 2, INT32_MIN, INT32_MIN],
    ],
)
def test_sorts_examples(code, items):
    assert tidylist.sort(items, code) == sorted(items)


# More than 2147483647 apart: a span of up to 2^32 values, more than an int32
# difference can hold.
FAR_APART = [
    [5, INT32_MIN, INT32_MAX, 0, -1],
    [INT32_MAX, 5, 0],
    [INT32_MIN, -1],
    [1, -2147483647],
    [INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0],
    [0, -2147483647],
]


@pytest.mark.parametrize("code", [CODES["bubble"], CODES["quick"], CODES["radix"]],
                         ids=["bubble", "quick", "radix"])
@pytest.mark.parametrize("items", FAR_APART)
def test_sorts_values_far_apart(code, items):
    assert tidylist.sort(items, code) == sorted(items)


def test_counting_sort_covers_the_whole_int32_range():
    # 2^32 counters: seconds of counting, so the one case of its kind here.
    items = [INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0]
    assert tidylist.sort(items, CODES["counting"]) == sorted(items)


def shape_cases():
    for name, code in CODES.items():
        for shape in shapes.SHAPES:
            if name != "counting" or shape not in shapes.WIDE:
                yield pytest.param(code, shape, id=f"{name}-{shape}")


@pytest.mark.parametrize("code, shape", list(shape_cases()))
def test_agrees_with_sorted(code, shape):
    # The quick sort is quadratic on sorted and constant input; sizes stay modest.
    for n in shapes.LENGTHS:
        items = shapes.make(shape, n)
        assert tidylist.sort(items, code) == sorted(items), n


@pytest.mark.parametrize("width", range(1, 11))
def test_radix_sort_runs_every_number_of_digit_passes(width):
    items = shapes.keys_of_width(width, 1001)
    assert tidylist.sort(items, CODES["radix"]) == sorted(items)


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
    assert str(inspect.signature(tidylist.sort)) == "(items, code, /)"
    public = {name for name in dir(tidylist) if not name.startswith("__")}
    assert public == {"sort"}
