"""Stand-ins for what tidyarray.sort works with: NumPy, whose functions a test
replaces, and selectors that record or fail their comparisons."""

import numpy


class Boom(Exception):
    """An error that only the tests raise: seeing it shows whose error came through."""


class NumpyShim:
    """Stands in for tidyarray.np: numpy, with the attributes given replaced."""

    def __init__(self, **replaced):
        self.__dict__.update(replaced)

    def __getattr__(self, name):
        return getattr(numpy, name)


# The names NumPy's C module goes by: NumPy 2's, and NumPy 1's, which is
# where a module built with NumPy 1's headers finds it.
C_MODULE_NAMES = ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath")


def imported_c_modules():
    """NumPy's C module under each name this NumPy answers, imported first.
    A module built with NumPy 2's headers imports numpy._core._multiarray_umath,
    which NumPy 1.26 answers with a Python module that re-exports the C
    module's objects: imported here first, it is not made by a later import."""
    import importlib
    import warnings

    modules = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name in C_MODULE_NAMES:
            try:
                modules[name] = importlib.import_module(name)
            except ImportError:
                pass
    return modules


def read_only(array):
    array.flags.writeable = False
    return array


class Recorder:
    """A selector that records what it is compared with and equals `target`."""

    def __init__(self, target, seen):
        self.target = target
        self.seen = seen

    def __eq__(self, other):
        self.seen.append(other)
        return other == self.target

    __hash__ = None


class FailingTruth:
    def __bool__(self):
        raise Boom("truth")


class FailsAt:
    """Unequal to the members before `member`; at it, __eq__ raises ("eq") or
    returns an object whose truth test raises ("truth")."""

    def __init__(self, member, how):
        self.member = member
        self.how = how

    def __eq__(self, other):
        if other != self.member:
            return False
        if self.how == "eq":
            raise Boom("eq")
        return FailingTruth()

    __hash__ = None
