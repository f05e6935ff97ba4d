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


# tidyarray.sort is a callable of the module's own type rather than a Python
# function, which stubtest reports; it still compares the signature it reads
# from the object with the stub's, and any mismatch there is a second error.
EXPECTED_STUBTEST_NOTES = {"tidyarray.sort is not a function"}


def stubtest_errors(output: str) -> list[str]:
    return [line[len("error: "):] for line in output.splitlines() if line.startswith("error: ")]


def test_stubtest_finds_stubs_matching_the_modules(outside_tree):
    done = run_python("-m", "mypy.stubtest", "tidylist", "tidyarray", cwd=outside_tree)
    errors = stubtest_errors(done.stdout)
    assert set(errors) <= EXPECTED_STUBTEST_NOTES, done.stdout + done.stderr
    assert done.returncode == (1 if errors else 0), done.stdout + done.stderr
