"""Every way through a call of the two sort functions, as plain data.

Each `CallPath` knows how to make fresh arguments for one call and which
exception (if any) the call ends with. The leak tests, the sanitizer run and
the valgrind script all walk the same table, so a path added here is checked
by all of them.

Arguments are built from ints above 256 and new containers, so their
reference counts belong to the test alone (small ints and None are shared,
and immortal from 3.12 on).
"""

import importlib.util
import warnings
from dataclasses import dataclass
from typing import Callable, Optional

from support.codes import CODES, sort_type_members
from support.int32 import INT32_MAX, INT32_MIN


def has_module(name):
    # A folder of the tests of that name is no module: it has no origin.
    spec = importlib.util.find_spec(name)
    return spec is not None and spec.origin is not None


@dataclass(frozen=True)
class CallPath:
    name: str
    function: Callable
    make_args: Callable[[], tuple]
    make_kwargs: Callable[[], dict] = dict
    raises: Optional[type] = None

    def call(self, args, kwargs):
        """Runs one call; returns the result, or None when it raised as expected."""
        if self.raises is None:
            return self.function(*args, **kwargs)
        try:
            self.function(*args, **kwargs)
        except self.raises:
            return None
        raise AssertionError(f"{self.name}: no {self.raises.__name__}")


def fresh_ints(n, seed=1):
    """n distinct-object ints spread over a narrow span above 256."""
    return [1000 + (i * 7919 + seed) % 4099 for i in range(n)]


class Overridden(int):
    """An int subclass whose Python-level methods must never be needed."""

    def __index__(self):
        raise AssertionError("__index__ called")

    def __int__(self):
        raise AssertionError("__int__ called")


def list_paths(n=300):
    import tidylist

    sort = tidylist.sort
    paths = [
        CallPath(f"tidylist {name}", sort, lambda code=code: (fresh_ints(n), code))
        for name, code in CODES.items()
    ]
    paths += [
        CallPath("tidylist wide span radix", sort,
                 lambda: ([INT32_MAX, INT32_MIN] + fresh_ints(n), 3)),
        CallPath("tidylist subclasses", sort,
                 lambda: (type("Items", (list,), {})(map(Overridden, fresh_ints(n))), 1)),
        CallPath("tidylist exact ints among subclasses and bools", sort,
                 lambda: ([Overridden(v) if v % 3 else v for v in fresh_ints(n)] + [True, False],
                          3)),
        CallPath("tidylist empty", sort, lambda: ([], 2)),
        CallPath("tidylist bad container", sort, lambda: (tuple(fresh_ints(n)), 0),
                 raises=TypeError),
        CallPath("tidylist bad item", sort, lambda: (fresh_ints(n) + [float(n)], 1),
                 raises=TypeError),
        CallPath("tidylist item out of range", sort,
                 lambda: (fresh_ints(n) + [INT32_MAX + 1], 2), raises=OverflowError),
        CallPath("tidylist huge item", sort, lambda: (fresh_ints(n) + [2**100], 3),
                 raises=OverflowError),
        CallPath("tidylist unknown code", sort, lambda: (fresh_ints(n), 2**20), raises=ValueError),
        CallPath("tidylist code not an int", sort, lambda: (fresh_ints(n), "0"), raises=TypeError),
        CallPath("tidylist code out of range", sort, lambda: (fresh_ints(n), 2**31),
                 raises=OverflowError),
        CallPath("tidylist missing argument", sort, lambda: (fresh_ints(n),), raises=TypeError),
        CallPath("tidylist keyword", sort, lambda: (fresh_ints(n),), lambda: {"code": 1},
                 raises=TypeError),
    ]
    return paths


def array_paths(n=300):
    import numpy

    import tidyarray
    from support.stand_ins import Boom, FailsAt

    sort = tidyarray.sort
    members = sort_type_members()
    paths = [
        CallPath(f"tidyarray {name}", sort, lambda member=member: (fresh_ints(n), member))
        for name, member in members.items()
    ]
    paths += [
        CallPath("tidyarray keywords", sort, tuple,
                 lambda: {"arr": fresh_ints(n), "sort_type": members["radix"]}),
        CallPath("tidyarray negative counting", sort,
                 lambda: ([2**12, -(2**12)] + fresh_ints(n), members["counting"])),
        CallPath("tidyarray empty counting", sort, lambda: ([], members["counting"])),
        CallPath("tidyarray plain int selector", sort, lambda: (fresh_ints(n), 1)),
        CallPath("tidyarray list subclass", sort,
                 lambda: (type("Items", (list,), {})(fresh_ints(n)), members["quick"]),
                 raises=TypeError),
        CallPath("tidyarray tuple", sort, lambda: (tuple(fresh_ints(n)), members["quick"]),
                 raises=TypeError),
        CallPath("tidyarray None", sort, lambda: (None, members["quick"]), raises=TypeError),
        # converted by numpy.array itself, the result still built natively
        CallPath("tidyarray bool and float items", sort,
                 lambda: (fresh_ints(n) + [True, 2.5], members["counting"])),
        CallPath("tidyarray bad item", sort, lambda: (fresh_ints(n) + ["x"], members["radix"]),
                 raises=ValueError),
        CallPath("tidyarray huge item", sort, lambda: (fresh_ints(n) + [2**100], members["bubble"]),
                 raises=OverflowError),
        CallPath("tidyarray two dimensions", sort,
                 lambda: ([fresh_ints(3) for _ in range(n // 3)], members["quick"]),
                 raises=ValueError),
        CallPath("tidyarray unknown selector", sort, lambda: (fresh_ints(n), 2**20),
                 raises=ValueError),
        CallPath("tidyarray raising selector", sort,
                 lambda: (fresh_ints(n), FailsAt(members["bubble"], "eq")), raises=Boom),
        CallPath("tidyarray selector with bad truth", sort,
                 lambda: (fresh_ints(n), FailsAt(members["bubble"], "truth")), raises=Boom),
        CallPath("tidyarray too many arguments", sort, lambda: (fresh_ints(n), 1, 2),
                 raises=TypeError),
        CallPath("tidyarray unexpected keyword", sort, lambda: (fresh_ints(n), 1),
                 lambda: {"kind": 1}, raises=TypeError),
        CallPath("tidyarray multiple values", sort, lambda: (fresh_ints(n), 1), lambda: {"arr": []},
                 raises=TypeError),
    ]
    paths += rebound_np_paths(numpy, tidyarray, members, n)
    return paths


def rebound_np_paths(numpy, tidyarray, members, n):
    """Paths that run with `tidyarray.np` replaced for the length of the call."""
    from support.stand_ins import NumpyShim

    def with_np(replacement, member, raises, name):
        def call(items, selector):
            saved = tidyarray.np
            tidyarray.np = replacement() if callable(replacement) else replacement
            try:
                return tidyarray.sort(items, selector)
            finally:
                tidyarray.np = saved

        return CallPath(f"tidyarray np {name}", call, lambda: (fresh_ints(n), member),
                        raises=raises)

    def short(constructor):
        return lambda *args, **kwargs: constructor(1, dtype=numpy.int32)

    return [
        with_np(None, members["quick"], AttributeError, "is None"),
        with_np(lambda: NumpyShim(array=lambda *a, **k: None), members["quick"], TypeError,
                "array gives None"),
        with_np(lambda: NumpyShim(zeros=lambda *a, **k: [0]), members["counting"], TypeError,
                "zeros gives a list"),
        with_np(lambda: NumpyShim(empty=lambda *a, **k: 5), members["radix"], TypeError,
                "empty gives an int"),
        with_np(lambda: NumpyShim(zeros=lambda *a, **k: numpy.zeros(8)), members["counting"],
                ValueError, "zeros gives floats"),
        with_np(lambda: NumpyShim(empty=short(numpy.empty)), members["counting"], ValueError,
                "empty gives a short array"),
        with_np(lambda: NumpyShim(zeros=short(numpy.zeros)), members["counting"], ValueError,
                "zeros gives a short array"),
        with_np(lambda: NumpyShim(empty=short(numpy.empty)), members["radix"], ValueError,
                "empty gives a short scratch"),
    ]


def all_paths():
    paths = list_paths()
    if has_module("tidyarray"):
        paths += array_paths()
    return paths


def run(path, times):
    """Calls path `times` times on one set of arguments; returns those arguments."""
    args, kwargs = path.make_args(), path.make_kwargs()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(times):
            path.call(args, kwargs)
    return args, kwargs
