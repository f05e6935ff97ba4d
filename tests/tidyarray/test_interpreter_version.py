"""tidyarray on an interpreter of another version than it was compiled for.

The interpreter's tag in the file name normally keeps another CPython from
loading the module, but every CPython also loads a plain `tidyarray.so`. The
import then warns first thing, before it uses anything that differs between
versions; with that warning made an error, the import fails cleanly."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tidyarray

# A module built for 3.12 or later links C API functions that older
# interpreters lack, and one built for 3.11 some that 3.10 lacks, so the
# loader of the other interpreter may refuse it before any of its code runs.
# A 3.10 build loads into its neighbours and reaches the version check.
pytestmark = pytest.mark.skipif(sys.version_info[:2] != (3, 10),
                                reason="only a 3.10 build loads into another CPython")


def other_interpreter():
    """The CPython installed beside this one (pyenv's layout) whose minor
    version is nearest to ours and not ours, or None."""
    here = sys.version_info[:2]
    found = []
    for python in Path(sys.base_prefix).parent.glob("3.*/bin/python3.*"):
        version = python.name.removeprefix("python")
        if not version.replace(".", "").isdigit():
            continue
        major, minor = map(int, version.split("."))
        if (major, minor) != here:
            found.append((abs(minor - here[1]), minor, python))
    return min(found)[2] if found else None


PROBE = """
import sys
sys.path.insert(0, ".")  # isolated mode leaves the working directory out
try:
    import tidyarray
except RuntimeWarning as warning:
    print(warning)
print("tidyarray" in sys.modules)
"""


def test_import_on_another_version_warns_and_the_warning_can_stop_it(tmp_path):
    python = other_interpreter()
    if python is None:
        pytest.skip("no CPython of another version beside this one")
    shutil.copy(tidyarray.__file__, tmp_path / "tidyarray.so")
    done = subprocess.run([python, "-I", "-W", "error::RuntimeWarning", "-c", PROBE],
                          cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    built = f"{sys.version_info.major}.{sys.version_info.minor}"
    running = python.name.removeprefix("python")
    assert done.stdout.splitlines() == [
        f"compile time Python version {built} of module 'tidyarray' does not match runtime "
        f"version {running}",
        "False",
    ]
