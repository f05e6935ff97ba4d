"""What a harness expects of one call, and the check of what the call did.

An expectation is either the sorted list of values or `Raises`. The check
also asserts that the list passed in holds the very same objects after the
call as before it.
"""


class Raises:
    def __init__(self, kind, message=None):
        self.kind = kind
        self.message = message  # None: any message

    def __repr__(self):
        return f"Raises({self.kind.__name__}, {self.message!r})"


def check_call(call, arg, expected, may_fail=lambda error: False):
    """Runs call() and compares its outcome with expected; may_fail(error)
    says which exceptions are allowed although a list was expected."""
    before = list(list.__iter__(arg)) if isinstance(arg, list) else None
    try:
        result = call()
    except Exception as error:  # compared with what was expected below
        if isinstance(expected, list) and may_fail(error):
            return
        assert isinstance(expected, Raises), f"raised {error!r}, expected {expected!r}"
        assert type(error) is expected.kind, f"raised {error!r}, expected {expected!r}"
        assert expected.message is None or str(error) == expected.message, \
            f"raised {error!r}, expected {expected!r}"
    else:
        assert not isinstance(expected, Raises), f"returned {result!r}, expected {expected!r}"
        assert type(result) is list and result is not arg
        assert result == expected, f"returned {result!r}, expected {expected!r}"
        assert all(type(x) is int for x in result)
    if before is not None:
        after = list(list.__iter__(arg))
        assert len(after) == len(before) and all(a is b for a, b in zip(after, before)), \
            "the input list changed"
