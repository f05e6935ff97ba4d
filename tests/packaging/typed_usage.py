"""Typed use of both modules, checked with `mypy --strict` by test_typing.

The calls at module level are meant to type-check and are also run as a
script, so every call the stubs accept here must work at run time. The calls
in `_calls_the_stubs_refuse` are type errors; each carries the one error code
it must raise, and `--strict` (warn_unused_ignores) fails the check if the
stubs stop refusing one of them.
"""

import tidyarray
import tidylist
from tidyarray import SortType


class Scores(list[int]):
    pass


values: list[int] = [3, -1, 2]
flags: list[bool] = [True, False, True]
codes: list[SortType] = [SortType.RADIX_SORT, SortType.BUBBLE_SORT]

by_code: list[int] = tidylist.sort(values, 1)
by_member: list[int] = tidylist.sort(values, SortType.COUNTING_SORT)
from_subclass: list[int] = tidylist.sort(Scores([9, 8]), 0)
from_flags: list[int] = tidylist.sort(flags, 3)
from_members: list[int] = tidylist.sort(codes, 2)

positional: list[int] = tidyarray.sort(values, SortType.QUICK_SORT)
keywords: list[int] = tidyarray.sort(arr=values, sort_type=SortType.RADIX_SORT)
plain_code: list[int] = tidyarray.sort(values, 2)
each_member: list[list[int]] = [tidyarray.sort(flags, member) for member in SortType]

member: SortType = SortType(1)
value: int = SortType.BUBBLE_SORT + 1
name: str = SortType.QUICK_SORT.name


def _calls_the_stubs_refuse() -> None:
    tidylist.sort((3, 1), 0)  # type: ignore[arg-type]
    tidylist.sort([1.5], 0)  # type: ignore[type-var]
    tidylist.sort(["1"], 0)  # type: ignore[type-var]
    tidylist.sort([1], "0")  # type: ignore[arg-type]
    tidylist.sort([1])  # type: ignore[call-arg]
    tidylist.sort([1], code=0)  # type: ignore[call-arg]
    text: str = tidylist.sort([1], 0)  # type: ignore[assignment]

    tidyarray.sort((3, 1), SortType.QUICK_SORT)  # type: ignore[arg-type]
    tidyarray.sort([1.5], SortType.QUICK_SORT)  # type: ignore[type-var]
    tidyarray.sort([1], "quick")  # type: ignore[arg-type]
    tidyarray.sort([1], SortType.MERGE_SORT)  # type: ignore[attr-defined]
    tidyarray.sort(arr=[1], kind=0)  # type: ignore[call-arg]
    array_text: str = tidyarray.sort([1], 0)  # type: ignore[assignment]
    del text, array_text


if __name__ == "__main__":
    assert by_code == by_member == [-1, 2, 3]
    assert from_subclass == [8, 9] and from_flags == [0, 1, 1]
    assert from_members == [0, 3]
    assert positional == keywords == plain_code == [-1, 2, 3]
    assert each_member == [[0, 1, 1]] * 4
    assert member is SortType.QUICK_SORT and value == 1 and name == "QUICK_SORT"
    print("typed usage ran")
