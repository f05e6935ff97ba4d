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
