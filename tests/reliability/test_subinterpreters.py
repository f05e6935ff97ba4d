"""tidyarray lives in one interpreter per process: once an import has
succeeded, another interpreter is refused for the life of the process; a
failed import leaves no claim behind. tidylist is single-phase and
stateless: it loads wherever the interpreter allows single-phase modules.

Each scenario runs in a fresh process (the owning interpreter is recorded
once per process) and prints the outcome of each step, through the
attempts of support.subinterpreters.
"""

import re
import sys

import pytest

from support.messages import NUMPY_IMPORT_FAILED
from support.processes import script_output

ISOLATION = sys.version_info >= (3, 12)  # sub-interpreters can be isolated from 3.12 on

SORTED = "sorted [1, 2, 3]"
REFUSAL = ("ImportError: Interpreter change detected - this module can only be loaded "
           "into one interpreter per process.")
# NumPy missing, as tidyarray's import reports it.
NUMPY_MISSING = re.compile("ImportError: " + NUMPY_IMPORT_FAILED)
# Any failed import other than the refusal.
FAILED = re.compile(r"ImportError: (?!Interpreter change detected).*")


def isolated_refusal(module):
    return f"ImportError: module {module} does not support loading in subinterpreters"


def here(module):
    return f"attempt_here({module!r})"


def sub(module, prelude=""):
    return f"attempt_in_subinterpreter({module!r}, prelude={prelude!r})"


def isolated(module):
    return f"attempt_in_subinterpreter({module!r}, isolated=True)"


# Each scenario: the script's set-up, then its steps, each a call and the
# line it prints (a string, or a pattern that the whole line matches), or a
# statement and None.
# NumPy cannot be imported in the main interpreter after a sub-interpreter
# did, so the set-up imports it first.
NUMPY_FIRST = "import numpy"
NO_NUMPY = "import sys; sys.modules['numpy'] = None"
NUMPY_SHADOWED = "from support.processes import shadow_numpy\nrestore_numpy = shadow_numpy()"

SCENARIOS = {
    # A successful import binds the module to its interpreter, even once
    # sys.modules has let go of it: a new import there gives it back.
    "main first": (NUMPY_FIRST, [
        (here("tidyarray"), SORTED),
        (sub("tidyarray"), REFUSAL),
        *([(isolated("tidyarray"), isolated_refusal("tidyarray"))] if ISOLATION else []),
        ("del sys.modules['tidyarray']", None),
        (sub("tidyarray"), REFUSAL),
        (here("tidyarray"), SORTED),
    ]),
    # A failed import in a sub-interpreter gives its claim up again, whatever
    # makes it fail: here NumPy is missing from the sub-interpreter (NumPy 2
    # imports in a legacy sub-interpreter, NumPy 1.26 does not).
    "subinterpreter first": (NUMPY_FIRST, [
        (sub("tidyarray", prelude=NO_NUMPY), FAILED),
        (here("tidyarray"), SORTED),
        (sub("tidyarray"), REFUSAL),
    ]),
    "two subinterpreters": (NUMPY_FIRST, [
        (sub("tidyarray", prelude=NO_NUMPY), FAILED),
        (sub("tidyarray", prelude=NO_NUMPY), FAILED),
        (here("tidyarray"), SORTED),
    ]),
    # A retry in main succeeds once the cause is gone.
    "failed import in main": (NUMPY_SHADOWED, [
        (here("tidyarray"), NUMPY_MISSING),
        *([(isolated("tidyarray"), isolated_refusal("tidyarray"))] if ISOLATION else []),
        ("restore_numpy()", None),
        (here("tidyarray"), SORTED),
        (sub("tidyarray"), REFUSAL),
    ]),
    "tidylist": (NUMPY_FIRST, [
        (here("tidylist"), SORTED),
        (sub("tidylist"), SORTED),
        *([(isolated("tidylist"), isolated_refusal("tidylist"))] if ISOLATION else []),
    ]),
}
if ISOLATION:
    # An isolated sub-interpreter is refused before the module's own code
    # runs, so it does not become the owner.
    SCENARIOS["isolated subinterpreter first"] = (NUMPY_FIRST, [
        (isolated("tidyarray"), isolated_refusal("tidyarray")),
        (here("tidyarray"), SORTED),
        (sub("tidyarray"), REFUSAL),
    ])

# The main interpreter goes on working, whatever the steps did.
MAIN_STILL_WORKS = """
import numpy, tidylist
assert tidylist.sort([3, 1, 2], 1) == [1, 2, 3]
assert numpy.sort(numpy.array([3, 1, 2])).tolist() == [1, 2, 3]
if "tidyarray" in sys.modules:
    assert sys.modules["tidyarray"].sort([3, 1, 2], 1) == [1, 2, 3]
print("main works")
"""


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_one_interpreter_per_process(scenario):
    setup, steps = SCENARIOS[scenario]
    script = "\n".join([
        setup,
        "from support.subinterpreters import attempt_here, attempt_in_subinterpreter",
        *(code if wanted is None else f"print({code})" for code, wanted in steps),
        MAIN_STILL_WORKS,
    ])
    lines = script_output(script).splitlines()
    printing = [(code, wanted) for code, wanted in steps if wanted is not None]
    assert len(lines) == len(printing) + 1, lines
    for (call, wanted), line in zip(printing, lines):
        if isinstance(wanted, str):
            assert line == wanted, call
        else:
            assert wanted.fullmatch(line), (call, line)
    assert lines[-1] == "main works"
