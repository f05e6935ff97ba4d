"""Every algorithm of both modules as one callable `items -> list`.

tidyarray joins the table as soon as it is importable, so each reliability
test that walks `SORTERS` covers both modules.
"""

from dataclasses import dataclass
from typing import Callable

from tests.support.call_paths import LIST_CODES, has_module


@dataclass(frozen=True)
class Sorter:
    module: str
    algorithm: str
    sort: Callable

    @property
    def name(self):
        return f"{self.module}.{self.algorithm}"

    def __call__(self, items):
        return self.sort(items)


def _list_sorters():
    import tidylist

    return [
        Sorter("tidylist", name, lambda items, code=code: tidylist.sort(items, code))
        for name, code in LIST_CODES.items()
    ]


def _array_sorters():
    import tidyarray

    members = {
        "bubble": tidyarray.SortType.BUBBLE_SORT,
        "quick": tidyarray.SortType.QUICK_SORT,
        "counting": tidyarray.SortType.COUNTING_SORT,
        "radix": tidyarray.SortType.RADIX_SORT,
    }
    return [
        Sorter("tidyarray", name, lambda items, member=member: tidyarray.sort(items, member))
        for name, member in members.items()
    ]


SORTERS = _list_sorters() + (_array_sorters() if has_module("tidyarray") else [])
