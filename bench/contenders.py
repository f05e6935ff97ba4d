"""What the benchmark times: our sorts, their peers and the conversion floors.

A contender is known by its fields: its kind, the module it comes from and,
for the sorts, the algorithm. Its display label is made from them and is
only ever shown or used as a key, never read back.
"""

from __future__ import annotations

import array
import importlib
import importlib.machinery
import re
import sys
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Callable, Optional

import numpy as np

from bench import ROOT
from bench.shapes import UNIFORM, Shape

ALGORITHMS_HEADER = ROOT / "src" / "common" / "algorithms.hpp"


def read_algorithms(path: Path = ALGORITHMS_HEADER) -> tuple[str, ...]:
    """The algorithms of both modules, as the header's `enum class Algorithm`
    names them, in the order of their codes: a name's position is its code,
    the integer tidylist.sort takes and the value of the tidyarray.SortType
    member."""
    enum = re.search(r"enum class Algorithm\b[^{]*\{(.*?)\};", path.read_text("utf-8"), re.S)
    if enum is None:
        raise LookupError(f"{path} defines no enum class Algorithm")
    codes = {name: int(code) for name, code in re.findall(r"(\w+)\s*=\s*(\d+)", enum.group(1))}
    names = tuple(sorted(codes, key=codes.__getitem__))
    if [codes[name] for name in names] != list(range(len(names))):
        raise LookupError(f"{path}: the codes of enum class Algorithm are not 0, 1, 2, ...")
    return names


ALGORITHMS = read_algorithms()

SORT = "sort"    # an algorithm of tidylist or tidyarray
PEER = "peer"    # what a user would call instead
FLOOR = "floor"  # converts the list and back, sorting nothing

# Bubble sorts are quadratic whatever the input: up to 10^4 items on uniform
# int32, where their goals are, and up to 10^3 on the other shapes.
BUBBLE_MAX_N = 10_000
BUBBLE_MAX_N_ELSEWHERE = 1_000
# Lomuto with the last element as pivot is quadratic on the shapes marked
# lomuto_quadratic; past this size one call there would take minutes.
QUADRATIC_QUICK_MAX_N = 10_000
# Every contender runs on every shape up to FULL_N; above it, only the
# radix sorts and the round trips of NumPy and polars, on uniform int32
# (LARGE_N_LABELS).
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
    def members(self) -> tuple["Contender", ...]:
        """What a goal or ratio against this peer takes the fastest of: itself."""
        return (self,)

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


@dataclass(frozen=True)
class FastestOf:
    """A peer that is, input by input and run by run, the fastest of several
    contenders: what a user who tried each of them would keep."""
    label: str
    members: tuple[Contender, ...]


def ours(module: str, algorithm: str) -> Contender:
    return Contender(SORT, module, algorithm)


SORTED = Contender(PEER, "builtins", detail="sorted()")
NP_ARRAY_ROUND_TRIP = Contender(PEER, "numpy", detail="NumPy round trip (np.array)")
NP_FROMITER_ROUND_TRIP = Contender(PEER, "numpy", detail="NumPy round trip (np.fromiter)")
POLARS_ROUND_TRIP = Contender(PEER, "polars", detail="polars round trip")
# "The NumPy round trip" of the goals and tables: the faster way into an
# int32 array and back.
NUMPY_ROUND_TRIP = FastestOf("NumPy round trip", (NP_ARRAY_ROUND_TRIP, NP_FROMITER_ROUND_TRIP))
# What a user could call instead of our sorts, the fastest of them.
FASTEST_PEER = FastestOf("fastest peer", (SORTED, NP_ARRAY_ROUND_TRIP, NP_FROMITER_ROUND_TRIP,
                                          POLARS_ROUND_TRIP))
# Peers from the bench extra's requirements rather than from the package's
# own: an environment without one names it as absent.
OPTIONAL_PEERS = (POLARS_ROUND_TRIP,)
NP_FLOOR = Contender(FLOOR, "numpy", detail="np.array(...).tolist()")
ARRAY_FLOOR = Contender(FLOOR, "array", detail="array.array round trip")
CONVERSION_FLOOR = Contender(FLOOR, "tidybench", detail="tidylist conversion only")
TEXTBOOK_BUBBLE = Contender(PEER, "tidybench", "bubble", "textbook bubble (branchy)")


def numpy_round_trip(items: list) -> list:
    return np.sort(np.array(items, dtype=np.int32)).tolist()


def numpy_fromiter_round_trip(items: list) -> list:
    return np.sort(np.fromiter(items, np.int32, count=len(items))).tolist()


def polars_round_trip_of(pl) -> Callable[[list], list]:
    """The round trip a polars user writes: a Series of int32, sorted, back to a list."""

    def polars_round_trip(items: list) -> list:
        return pl.Series(items, dtype=pl.Int32).sort().to_list()

    return polars_round_trip


def numpy_conversion(items: list) -> list:
    return np.array(items, dtype=np.int32).tolist()


def array_conversion(items: list) -> list:
    return array.array("i", items).tolist()


def _bubble_sizes(shape: Shape, n: int) -> bool:
    return n <= (BUBBLE_MAX_N if shape.name == UNIFORM else BUBBLE_MAX_N_ELSEWHERE)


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


LARGE_N_LABELS = frozenset({"tidylist radix", "tidyarray radix", NP_ARRAY_ROUND_TRIP.label,
                            NP_FROMITER_ROUND_TRIP.label, POLARS_ROUND_TRIP.label})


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
    """Every contender this environment can run: tidyarray's, tidybench's and
    the optional peers' only when they import."""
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
        replace(NP_ARRAY_ROUND_TRIP, call=numpy_round_trip),
        replace(NP_FROMITER_ROUND_TRIP, call=numpy_fromiter_round_trip),
    ]
    try:
        import polars
    except ImportError:
        pass
    else:
        contenders.append(replace(POLARS_ROUND_TRIP, call=polars_round_trip_of(polars)))
    contenders += [
        replace(NP_FLOOR, call=numpy_conversion),
        replace(ARRAY_FLOOR, call=array_conversion),
    ]
    if tidybench is not None:
        contenders += [
            replace(CONVERSION_FLOOR, call=tidybench.round_trip),
            replace(TEXTBOOK_BUBBLE, call=tidybench.textbook_bubble, applies=_bubble_sizes),
        ]
    return [replace(c, applies=_within_large_n_rule(c)) for c in contenders]
