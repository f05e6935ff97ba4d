"""Behaviour that depends on the CPython version the modules run on."""

import subprocess
import sys

import pytest

PY312_OR_LATER = sys.version_info >= (3, 12)


def run_python(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, *args], capture_output=True, text=True, check=False, timeout=120
    )


@pytest.mark.parametrize("module", ["tidylist", "tidyarray"])
def test_import_warns_of_no_version_mismatch(module):
    # Each wheel is built for the interpreter it runs on, so importing must
    # not warn even when every warning is an error.
    done = run_python("-W", "error", "-c", f"import {module}")
    assert done.returncode == 0, done.stderr


# Runs `import MODULE` and one sort in a new sub-interpreter after the main
# interpreter has imported both modules, and prints what happened there. The
# sub-interpreter writes its outcome into a pipe, which works the same on every
# version whatever the sub-interpreter API does with exceptions.
SUBINTERPRETER_SCRIPT = """
import os, sys
import tidyarray, tidylist
if sys.version_info >= (3, 13):
    import _interpreters as interpreters
else:
    import _xxsubinterpreters as interpreters
module = sys.argv[1]
read_end, write_end = os.pipe()
code = (
    "import os\\n"
    "try:\\n"
    f"    import {module}\\n"
    f"    outcome = 'sorted ' + repr({module}.sort([3, 1, 2], 1))\\n"
    "except ImportError as error:\\n"
    "    outcome = 'ImportError: ' + str(error)\\n"
    f"os.write({write_end}, outcome.encode())\\n"
)
interp = interpreters.create()
try:
    interpreters.run_string(interp, code)
finally:
    interpreters.destroy(interp)
os.close(write_end)
print(os.read(read_end, 1000).decode())
"""


def refused_by_the_interpreter(module: str) -> str:
    return f"ImportError: module {module} does not support loading in subinterpreters"


@pytest.mark.parametrize(
    "module, expected",
    [
        # Declared not to support several interpreters: from 3.12 on the
        # interpreter refuses it before the module is created; before 3.12 the
        # module's own create step does.
        (
            "tidyarray",
            refused_by_the_interpreter("tidyarray")
            if PY312_OR_LATER
            else "ImportError: Interpreter change detected - this module can only be "
            "loaded into one interpreter per process.",
        ),
        # Single-phase and stateless: loads where the sub-interpreter allows
        # single-phase modules (before 3.12); 3.12+ isolated ones refuse.
        (
            "tidylist",
            refused_by_the_interpreter("tidylist") if PY312_OR_LATER else "sorted [1, 2, 3]",
        ),
    ],
)
def test_subinterpreter_import(module, expected):
    done = run_python("-c", SUBINTERPRETER_SCRIPT, module)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected
