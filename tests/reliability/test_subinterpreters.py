"""tidyarray lives in one interpreter per process: a second one is refused.

Each scenario runs in a fresh process (the owning interpreter is recorded
once per process). The sub-interpreter reports what happened through a pipe,
so the scenario reads the same on every version, whichever private module
creates interpreters there.
"""

import subprocess
import sys
import textwrap

import pytest

from tests.support.call_paths import has_module

pytestmark = pytest.mark.skipif(not has_module("tidyarray"), reason="tidyarray not built")

REFUSAL = ("ImportError: Interpreter change detected - this module can only be loaded "
           "into one interpreter per process.")

PRELUDE = textwrap.dedent(
    '''
    import os, sys
    import numpy   # NumPy cannot be imported in the main interpreter after a sub-interpreter did
    try:
        import _interpreters as interpreters          # 3.13
    except ImportError:
        import _xxsubinterpreters as interpreters     # up to 3.12

    read_end, write_end = os.pipe()
    IMPORT = f"""
    import os
    try:
        import tidyarray
        outcome = "imported"
    except Exception as exc:
        outcome = f"{{type(exc).__name__}}: {{exc}}"
    os.write({write_end}, outcome.encode() + b"\\\\n")
    """

    def new_interpreter(isolated):
        # From 3.12 on new interpreters are isolated by default: there the
        # import system refuses the module before its own check can run.
        if sys.version_info >= (3, 13):
            return interpreters.create("isolated" if isolated else "legacy")
        if sys.version_info >= (3, 12):
            return interpreters.create(isolated=isolated)
        return interpreters.create()

    def import_in_subinterpreter(isolated=False):
        interp = new_interpreter(isolated)
        failure = interpreters.run_string(interp, IMPORT)   # 3.13 returns what went wrong
        assert failure is None, failure
        return os.read(read_end, 4096).decode().strip()

    def import_here():
        try:
            import tidyarray
        except Exception as exc:
            return f"{type(exc).__name__}: {exc}"
        return "imported"

    def main_still_works():
        import tidylist
        assert tidylist.sort([3, 1, 2], 1) == [1, 2, 3]
        assert numpy.sort(numpy.array([3, 1, 2])).tolist() == [1, 2, 3]
        if "tidyarray" in sys.modules:
            assert sys.modules["tidyarray"].sort([3, 1, 2], 1) == [1, 2, 3]
        return "main works"
    '''
)

# Each scenario prints one line per step. ANY stands for the first
# sub-interpreter's own import, which NumPy may or may not allow there; either
# way that interpreter has become the module's owner.
ANY = object()
SCENARIOS = {
    "main first": (
        "print(import_here()); print(import_in_subinterpreter()); print(main_still_works())",
        ["imported", REFUSAL, "main works"],
    ),
    "subinterpreter first": (
        "print(import_in_subinterpreter()); print(import_here()); print(main_still_works())",
        [ANY, REFUSAL, "main works"],
    ),
    "two subinterpreters": (
        "print(import_in_subinterpreter()); print(import_in_subinterpreter()); print(import_here());"
        " print(main_still_works())",
        [ANY, REFUSAL, REFUSAL, "main works"],
    ),
}

ISOLATED_REFUSAL = "ImportError: module tidyarray does not support loading in subinterpreters"
if sys.version_info >= (3, 12):
    SCENARIOS["isolated subinterpreter"] = (
        "print(import_in_subinterpreter(isolated=True)); print(import_here());"
        " print(import_in_subinterpreter()); print(main_still_works())",
        [ISOLATED_REFUSAL, "imported", REFUSAL, "main works"],
    )


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_second_interpreter_is_refused(scenario):
    body, expected = SCENARIOS[scenario]
    result = subprocess.run([sys.executable, "-c", PRELUDE + body + "\n"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    lines = result.stdout.splitlines()
    assert len(lines) == len(expected)
    for line, wanted in zip(lines, expected):
        if wanted is ANY:
            assert line == "imported" or line.startswith("ImportError: ")
        else:
            assert line == wanted
