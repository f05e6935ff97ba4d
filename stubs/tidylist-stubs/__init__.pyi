"""Bubble, quick, counting and radix sorts of 32-bit integers for plain lists.

Algorithm codes: 0 bubble, 1 quick, 2 counting, 3 radix. ``tidyarray.SortType``
members are ints with the same values and can be passed as codes.
"""

from typing import SupportsIndex, TypeVar

# Any list whose items are ints: list[int], list[bool], a list of IntEnum
# members, or a subclass of list. The items are read as exact ints.
_IntT = TypeVar("_IntT", bound=int)

def sort(items: list[_IntT], code: SupportsIndex, /) -> list[int]:
    """Return a new list with the items of ``items`` in ascending order.

    ``items`` is left unchanged. Every item must be an int from -2**31 to
    2**31 - 1. ``code`` picks the algorithm (0 to 3).
    """
