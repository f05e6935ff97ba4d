"""Bubble, quick, counting and radix sorts of 32-bit integers through NumPy.

The list is converted with ``numpy.array(arr, dtype=numpy.int32)``, sorted as
an int32 array and returned as a new list of ints.
"""

from enum import IntEnum as IntEnum
from typing import SupportsIndex, TypeVar

# Items NumPy turns into int32 exactly: ints, bools, NumPy integer scalars.
_IndexT = TypeVar("_IndexT", bound=SupportsIndex)

# Collected by doctest; always empty.
__test__: dict[str, object]

class SortType(IntEnum):
    BUBBLE_SORT = 0
    QUICK_SORT = 1
    COUNTING_SORT = 2
    RADIX_SORT = 3

def sort(arr: list[_IndexT], sort_type: SortType | int) -> list[int]:
    """Return a new list with the items of ``arr`` in ascending order.

    ``arr`` must be exactly a list and is left unchanged. An instance of a
    list subclass type-checks here (no annotation can refuse subclasses) but
    raises ``TypeError`` at run time: pass ``list(arr)``, or use
    ``tidylist.sort``, which takes subclasses. ``sort_type`` is a
    ``SortType`` member or the equal plain int.
    """
