"""Smoke test of an installed tidysort wheel, run outside the source tree.

Imports both modules, sorts one list with every algorithm of each, and checks
that the stub packages sit next to the modules. Exits non-zero on the first
failure; prints one line naming the interpreter and NumPy it ran on.
"""

import importlib.util
import pathlib
import sys

import numpy

import tidyarray
import tidylist

VALUES = [5, -2147483648, 3, 2147483647, 0, 3, -1]
EXPECTED = sorted(VALUES)


def main() -> None:
    for code in range(4):
        result = tidylist.sort(VALUES, code)
        assert result == EXPECTED, ("tidylist", code, result)
    for member in tidyarray.SortType:
        result = tidyarray.sort(VALUES, member)
        assert result == EXPECTED, ("tidyarray", member, result)
        assert all(type(v) is int for v in result), ("tidyarray", member)

    for module in (tidylist, tidyarray):
        site = pathlib.Path(module.__file__).parent
        stub = site / f"{module.__name__}-stubs" / "__init__.pyi"
        assert stub.is_file(), f"missing {stub}"
        assert importlib.util.find_spec(module.__name__).origin == module.__file__

    print(
        f"smoke ok: Python {sys.version.split()[0]}, NumPy {numpy.__version__}, "
        f"{pathlib.Path(tidyarray.__file__).name}"
    )


if __name__ == "__main__":
    main()
