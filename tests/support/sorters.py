"""Every algorithm of both modules as one callable `items -> list`.

tidyarray joins the table as soon as it is importable, so each test that
walks `SORTERS` covers both modules.
"""

from dataclasses import dataclass
from typing import Callable

from support.call_paths import has_module
from support.codes import CODES, sort_type_members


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
        for name, code in CODES.items()
    ]


def _array_sorters():
    import tidyarray

    return [
        Sorter("tidyarray", name, lambda items, member=member: tidyarray.sort(items, member))
        for name, member in sort_type_members().items()
    ]


SORTERS = _list_sorters() + (_array_sorters() if has_module("tidyarray") else [])
