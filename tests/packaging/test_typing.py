"""The shipped stubs against type checkers and against the built modules."""

import pathlib

import pytest

from support.processes import run_python

USAGE = pathlib.Path(__file__).with_name("typed_usage.py")


@pytest.fixture(scope="module")
def outside_tree(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    # Run the tools from an empty directory so that they can only find the
    # installed modules and stub packages, never files of the source tree.
    return tmp_path_factory.mktemp("typing")


def test_mypy_strict_accepts_the_typed_usage_and_refuses_the_misuses(outside_tree):
    done = run_python(
        "-m", "mypy", "--strict", "--cache-dir", str(outside_tree / "cache"), str(USAGE),
        cwd=outside_tree,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_typed_usage_runs_as_written(outside_tree):
    done = run_python(str(USAGE), cwd=outside_tree)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip() == "typed usage ran"


# tidyarray.sort is a callable of the module's own type, which stubtest takes
# for a function as it takes a builtin one (a method descriptor), comparing
# the signature it reads from the object with the stub's.
def test_stubtest_finds_stubs_matching_the_modules(outside_tree):
    done = run_python("-m", "mypy.stubtest", "tidylist", "tidyarray", cwd=outside_tree)
    assert done.returncode == 0, done.stdout + done.stderr
