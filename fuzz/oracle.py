"""What a harness expects of one call, and the check of what the call did.

An expectation is either the sorted list of values or `Raises`. The check
also asserts that the list passed in holds the very same objects after the
call as before it.

A call is watched (`watch`) while it runs. Here that only notes the list's
contents before the call; the signal net's tests (tests/support/attack.py)
put in a watch whose signal handler, run at every poll of the sort, changes
the list, meddles with the arrays a stand-in for np handed out, rebinds np,
sorts again or raises. The call must then do what is expected for one of
the contents the list had meanwhile (its history), or raise where the
handler made it, and leave the list as the handler left it.
"""


def contents(arg):
    """The objects a list holds, read without its methods; None for any
    other argument."""
    return list(list.__iter__(arg)) if isinstance(arg, list) else None


class Watch:
    """The watch of one call: the list's contents before it. `meddle`, the
    stand-in's function that meddles with its arrays, is for the net's
    watch."""

    def __init__(self, arg, meddle=None):
        self.history = [contents(arg)]

    def held(self):
        """The objects the list must hold when the call has returned."""
        return self.history[0]

    def accepts(self, error):
        """Whether the watch made the call raise `error`."""
        return False

    def end(self):
        """Stops watching, once the call has returned."""


watch = Watch


class Raises:
    def __init__(self, kind, message=None):
        self.kind = kind
        self.message = message  # None: any message

    def __repr__(self):
        return f"Raises({self.kind.__name__}, {self.message!r})"


def check_unchanged(arg, watch):
    """The list holds the objects it held when the call began, or when the
    watch last changed it."""
    held = watch.held()
    if held is not None:
        after = contents(arg)
        assert len(after) == len(held) and all(a is b for a, b in zip(after, held)), \
            "the input list changed"


def expectations(arg, watch, expect):
    """expect(arg) with arg holding each of the contents of the watch's
    history in turn; arg is left holding the last."""
    if watch.history[-1] is None:
        return [expect(arg)]
    outcomes = []
    for items in watch.history:
        list.__setitem__(arg, slice(None), items)
        outcomes.append(expect(arg))
    return outcomes


def matches(outcome, expected):
    """Whether a call's result (a list) or exception meets one expectation."""
    if isinstance(expected, Raises):
        return isinstance(outcome, BaseException) and type(outcome) is expected.kind and (
            expected.message is None or str(outcome) == expected.message)
    return not isinstance(outcome, BaseException) and outcome == expected


def check_call(call, arg, expect, may_fail=lambda error: False):
    """Runs call() and compares its outcome with expect(arg), the expected
    outcome for the list's contents; may_fail(error) says which exceptions
    are allowed although a list was expected."""
    watching = watch(arg)
    try:
        outcome = call()
    except Exception as error:  # compared with what was expected below
        outcome = error
    finally:
        watching.end()
    check_unchanged(arg, watching)
    expected = expectations(arg, watching, expect)
    if isinstance(outcome, Exception):
        if watching.accepts(outcome) or (any(isinstance(e, list) for e in expected)
                                         and may_fail(outcome)):
            return
        assert any(matches(outcome, e) for e in expected), \
            f"raised {outcome!r}, expected {expected!r}"
    else:
        assert type(outcome) is list and outcome is not arg
        assert all(type(x) is int for x in outcome)
        assert any(matches(outcome, e) for e in expected), \
            f"returned {outcome!r}, expected {expected!r}"
