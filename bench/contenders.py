"""What the benchmark times: our sorts, their peers and the conversion floors.

A contender is known by its fields: its kind, the module it comes from and,
for the sorts, the algorithm. Its display label is made from them and is
only ever shown or used as a key, never read back.
"""

from __future__ import annotations

import array
import importlib
import importlib.machinery
import sys
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Callable, Optional

import numpy as np

from bench import ROOT
from bench.shapes import UNIFORM, Shape

# The algorithms of both modules; a name's position is its code, the
# integer tidylist.sort takes and the value of the tidyarray.SortType member.
ALGORITHMS = ("bubble", "quick", "counting", "radix")

SORT = "sort"    # an algorithm of tidylist or tidyarray
PEER = "peer"    # what a user would call instead
FLOOR = "floor"  # converts the list and back, sorting nothing

BUBBLE_MAX_N = 10_000
# Lomuto with the last element as pivot is quadratic on the shapes marked
# lomuto_quadratic; past this size one call there would take minutes.
QUADRATIC_QUICK_MAX_N = 10_000
# Every contender runs on every shape up to FULL_N; above it, only the
# radix sorts and the NumPy round trip, on uniform int32 (LARGE_N_LABELS).
FULL_N = 1_000_000


def always(shape: Shape, n: int) -> bool:
    return True


@dataclass(frozen=True)
class Contender:
    kind: str
    module: str  # "tidylist", "tidyarray", or where a peer comes from
    algorithm: str = ""  # one of ALGORITHMS, or "" for a peer that runs none of them
    detail: str = ""  # a peer's or floor's own name
    # How it runs: call(items, *args). Left out of equality, so that a
    # contender read back from raw results equals the one that ran.
    call: Optional[Callable] = field(default=None, compare=False, repr=False)
    args: tuple = field(default=(), compare=False, repr=False)
    applies: Callable[[Shape, int], bool] = field(default=always, compare=False, repr=False)

    @property
    def label(self) -> str:
        if self.kind == SORT:
            return f"{self.module} {self.algorithm}"
        if self.kind == FLOOR:
            return f"floor: {self.detail}"
        return self.detail

    @property
    def keeps_order(self) -> bool:
        """A floor returns its input as it is, unsorted."""
        return self.kind == FLOOR

    def run(self, items: list) -> list:
        return self.call(items, *self.args)

    def identity(self) -> dict:
        """The fields that say what the contender is, for raw results."""
        return {"kind": self.kind, "module": self.module, "algorithm": self.algorithm,
                "detail": self.detail}


def ours(module: str, algorithm: str) -> Contender:
    return Contender(SORT, module, algorithm)


SORTED = Contender(PEER, "builtins", detail="sorted()")
NUMPY_ROUND_TRIP = Contender(PEER, "numpy", detail="NumPy round trip")
NP_FLOOR = Contender(FLOOR, "numpy", detail="np.array(...).tolist()")
ARRAY_FLOOR = Contender(FLOOR, "array", detail="array.array round trip")
CONVERSION_FLOOR = Contender(FLOOR, "tidybench", detail="tidylist conversion only")
TEXTBOOK_BUBBLE = Contender(PEER, "tidybench", "bubble", "textbook bubble (branchy)")


def numpy_round_trip(items: list) -> list:
    return np.sort(np.array(items, dtype=np.int32)).tolist()


def numpy_conversion(items: list) -> list:
    return np.array(items, dtype=np.int32).tolist()


def array_conversion(items: list) -> list:
    return array.array("i", items).tolist()


def _bubble_sizes(shape: Shape, n: int) -> bool:
    return n <= BUBBLE_MAX_N


def _counting_shapes(shape: Shape, n: int) -> bool:
    return shape.span_fits_counting


def _tidylist_quick_sizes(shape: Shape, n: int) -> bool:
    return not shape.lomuto_quadratic or n <= QUADRATIC_QUICK_MAX_N


def _applies(module: str, algorithm: str) -> Callable[[Shape, int], bool]:
    if algorithm == "bubble":
        return _bubble_sizes
    if algorithm == "counting":
        return _counting_shapes
    if (module, algorithm) == ("tidylist", "quick"):
        return _tidylist_quick_sizes
    return always


LARGE_N_LABELS = frozenset({"tidylist radix", "tidyarray radix", NUMPY_ROUND_TRIP.label})


def _within_large_n_rule(contender: Contender) -> Callable[[Shape, int], bool]:
    applies = contender.applies

    def rule(shape: Shape, n: int) -> bool:
        large_ok = n <= FULL_N or (shape.name == UNIFORM and contender.label in LARGE_N_LABELS)
        return large_ok and applies(shape, n)

    return rule


def load_tidybench(module_dir: Optional[str]):
    """The bench-only extension (bench/tidybench.cpp) for this interpreter,
    from module_dir or the newest build directory that has it; None when it
    has not been built."""
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    candidates = [Path(module_dir)] if module_dir else []
    build_root = ROOT / "build"
    if build_root.is_dir():
        built = [d / "bench" for d in build_root.iterdir()
                 if (d / "bench" / f"tidybench{suffix}").exists()]
        candidates += sorted(built, key=lambda d: (d / f"tidybench{suffix}").stat().st_mtime,
                             reverse=True)
    for directory in candidates:
        if (directory / f"tidybench{suffix}").exists():
            sys.path.insert(0, str(directory))
            try:
                return importlib.import_module("tidybench")
            finally:
                sys.path.pop(0)
    return None


def make_contenders(tidybench) -> list[Contender]:
    """Every contender this environment can run: tidyarray's and tidybench's
    only when they import."""
    import tidylist

    contenders = [replace(ours("tidylist", a), call=tidylist.sort, args=(code,),
                          applies=_applies("tidylist", a))
                  for code, a in enumerate(ALGORITHMS)]
    try:
        import tidyarray
    except ImportError:
        pass
    else:
        contenders += [replace(ours("tidyarray", a), call=tidyarray.sort,
                               args=(tidyarray.SortType(code),), applies=_applies("tidyarray", a))
                       for code, a in enumerate(ALGORITHMS)]
    contenders += [
        replace(SORTED, call=sorted),
        replace(NUMPY_ROUND_TRIP, call=numpy_round_trip),
        replace(NP_FLOOR, call=numpy_conversion),
        replace(ARRAY_FLOOR, call=array_conversion),
    ]
    if tidybench is not None:
        contenders += [
            replace(CONVERSION_FLOOR, call=tidybench.round_trip),
            replace(TEXTBOOK_BUBBLE, call=tidybench.textbook_bubble, applies=_bubble_sizes),
        ]
    return [replace(c, applies=_within_large_n_rule(c)) for c in contenders]
