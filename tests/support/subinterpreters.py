"""Imports in new sub-interpreters of this process and in this interpreter,
for scripts that a test runs in a fresh process (support.processes).

Every attempt reports its outcome through a pipe, as one line: "sorted
[1, 2, 3]" when the import and a sort worked, else "Type: message" of the
error. That reads the same on every version, whatever the private module
that creates interpreters does with an error raised in one.
"""

import os
import sys

try:
    import _interpreters as interpreters  # 3.13
except ImportError:
    import _xxsubinterpreters as interpreters  # up to 3.12

ATTEMPT = """
import os
try:
    import {module}
    outcome = "sorted " + repr({module}.sort([3, 1, 2], 1))
except Exception as exc:
    outcome = f"{{type(exc).__name__}}: {{exc}}"
os.write({fd}, outcome.encode())
"""


def _attempt(run, module):
    read_end, write_end = os.pipe()
    try:
        run(ATTEMPT.format(module=module, fd=write_end))
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        return pipe.read().decode()


def new_interpreter(isolated):
    # From 3.12 on a sub-interpreter can be isolated, and is by default:
    # there the import system refuses a single-phase module, or one that
    # does not support several interpreters, before any code of its own runs.
    if sys.version_info >= (3, 13):
        return interpreters.create("isolated" if isolated else "legacy")
    if sys.version_info >= (3, 12):
        return interpreters.create(isolated=isolated)
    return interpreters.create()


def attempt_in_subinterpreter(module, isolated=False, prelude=""):
    """Imports module in a new sub-interpreter and sorts with it; the outcome.
    `prelude` is code that the sub-interpreter runs first."""

    def run(code):
        failure = interpreters.run_string(new_interpreter(isolated), prelude + "\n" + code)
        assert failure is None, failure  # 3.13 returns what went wrong

    return _attempt(run, module)


def attempt_here(module):
    """Imports module in this interpreter and sorts with it; the outcome."""
    return _attempt(lambda code: exec(code, {}), module)
