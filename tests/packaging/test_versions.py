"""Behaviour that depends on the CPython version the modules run on.

(What a sub-interpreter of each version makes of the modules is in
tests/reliability/test_subinterpreters.py.)
"""

import pytest

from support.processes import run_python


@pytest.mark.parametrize("module", ["tidylist", "tidyarray"])
def test_import_warns_of_no_version_mismatch(module):
    # Each wheel is built for the interpreter it runs on, so importing must
    # not warn even when every warning is an error.
    done = run_python("-W", "error", "-c", f"import {module}")
    assert done.returncode == 0, done.stderr
