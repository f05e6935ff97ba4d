"""tidyarray leaves the conversion of the items to NumPy's int32 dtype, and
NumPy 1.x and 2.x convert some items differently; one build serves both."""

import warnings

import numpy
import pytest

import tidyarray
from tidyarray import SortType

NUMPY_MAJOR = int(numpy.__version__.split(".")[0])

WRAPS = "wraps with a DeprecationWarning"
RAISES_OVERFLOW = "OverflowError"
RAISES_VALUE = "ValueError"

# item, what NumPy 1.x does with it, what NumPy 2.x does, the int32 value
# when the item is converted.
CONVERSIONS = [
    (2**31, WRAPS, RAISES_OVERFLOW, -(2**31)),
    (-(2**31) - 1, WRAPS, RAISES_OVERFLOW, 2**31 - 1),
    (2**32 + 5, WRAPS, RAISES_OVERFLOW, 5),
    (2**63, RAISES_OVERFLOW, RAISES_OVERFLOW, None),
    (2**31 - 1, "converts", "converts", 2**31 - 1),
    (-(2**31), "converts", "converts", -(2**31)),
    (True, "converts", "converts", 1),
    (7.9, "converts", "converts", 7),
    (-7.9, "converts", "converts", -7),
    ("12", "converts", "converts", 12),
    ("twelve", RAISES_VALUE, RAISES_VALUE, None),
    (float("nan"), RAISES_VALUE, RAISES_VALUE, None),
]


@pytest.mark.parametrize("item, on_numpy1, on_numpy2, converted", CONVERSIONS, ids=repr)
def test_item_conversion_follows_the_running_numpy(item, on_numpy1, on_numpy2, converted):
    outcome = on_numpy1 if NUMPY_MAJOR == 1 else on_numpy2
    items = [item, 0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if outcome == RAISES_OVERFLOW:
            with pytest.raises(OverflowError):
                tidyarray.sort(items, SortType.RADIX_SORT)
        elif outcome == RAISES_VALUE:
            with pytest.raises(ValueError):
                tidyarray.sort(items, SortType.RADIX_SORT)
        else:
            assert tidyarray.sort(items, SortType.RADIX_SORT) == sorted([converted, 0])
    deprecations = [w for w in caught if issubclass(w.category, DeprecationWarning)]
    assert bool(deprecations) == (outcome == WRAPS)
    assert items == [item, 0]


def test_numpy_is_the_one_the_module_imported():
    assert tidyarray.np is numpy
