"""The stages that test each file of src/, cheapest first. A mutant goes
through its file's plan until a stage fails or runs past its time limit."""

from __future__ import annotations

import dataclasses
import re

from . import ROOT

# The kernel headers: the umbrella header, every header it includes, and the
# Python-free scan of tidyarray that the native kernel test also runs.
KERNEL_UMBRELLA = "src/common/int32_kernels.hpp"
KERNELS = frozenset(
    [KERNEL_UMBRELLA, "src/tidyarray/zero_fill_scan.hpp"]
    + [f"src/common/{name}" for name in
       re.findall(r'^#include "([\w.]+)"', (ROOT / KERNEL_UMBRELLA).read_text("utf-8"), re.M)])

SANITIZERS = ("-fsanitize=address,undefined", "-fno-sanitize-recover=undefined")


@dataclasses.dataclass(frozen=True)
class Stage:
    name: str
    kind: str                 # "native", "pytest" or "command"
    flags: tuple = ()         # native: compiler flags of the kernel test program
    build: str = "plain"      # pytest, command: the module build it runs against
    tests: tuple = ()         # pytest: paths under tests/, and pytest options
    # command: its arguments, with {python}, {tree}, {site} and {build_dir}
    # replaced by the job's interpreter, tree copy, module folder and CMake
    # folder of `build`; it runs in the tree copy and fails with a status
    # other than 0.
    command: tuple = ()
    # command: files of the tree it needs; where one is missing the stage is
    # skipped, and the report says so.
    needs: tuple = ()


NATIVE = Stage("native test", "native", ("-O1",))
NATIVE_SANITIZED = Stage("native test, sanitized", "native", ("-O1", "-g", *SANITIZERS))

# The instruction-count check against its committed baseline, run on the
# job's plain build: a mutant that only slows a sort fails it. Last in every
# plan, so it runs on the survivors of every other stage alone.
COST_CHECK = "tools/cost/check.py"
COST = Stage("cost", "command", command=("{python}", COST_CHECK, "--site", "{site}"),
             needs=(COST_CHECK,))

# The packaging test of the installed distribution asks for the modules in
# .venv, not a side build's; the benchmark's smoke test and the mutation
# tool's own tests check no behaviour of src/. The native kernel test has
# its own stages.
REST_IGNORED = ("--ignore=tests/packaging/test_metadata.py", "--ignore=tests/bench",
                "--ignore=tests/mutation", "--ignore=tests/kernels")
# Tests that fail now and then on a busy machine by themselves, and so would
# count mutants as caught that they never saw: left out of every stage.
FLAKY = ("tests/tidyarray/test_hostile_numpy.py::test_hostile_np_gets_a_sorted_list_or_a_clean_"
         "exception[quick: a thread rewrites the input during qsort]",)

BOTH = ("tests/tidylist", "tests/tidyarray")


def suite(folders):
    return Stage(" + ".join(folders), "pytest", tests=tuple(folders))


def sanitized(folders):
    return Stage(" + ".join(folders) + ", sanitized", "pytest", build="sanitized",
                 tests=tuple(folders))


def rest(folders):
    ignored = tuple(f"--ignore={folder}" for folder in folders)
    return Stage("rest of the suite", "pytest", tests=("tests", *REST_IGNORED, *ignored))


# Python code that frees what a call reads (a method emptying the list, a
# collector callback) makes a use-after-free that only the sanitizers see:
# the sanitized stage of every module file runs these tests too.
REENTRANCY = "tests/reliability/test_reentrancy.py"


def module_plan(folders):
    return [suite(folders), sanitized((*folders, REENTRANCY)), rest(folders), COST]


def plan_for(path: str, against=None) -> list[Stage]:
    """The stages that test a file of src/, cheapest first; with `against`
    (paths under tests/), one stage of those tests instead."""
    if against:
        return [suite(tuple(against))]
    if path in KERNELS:
        # The native test, plain and sanitized, reaches every loop and stop;
        # the module suites see what it cannot, the loops' use by the modules.
        return [NATIVE, NATIVE_SANITIZED, suite(BOTH), COST]
    if path.startswith("src/common/"):
        return module_plan(BOTH)
    if path.startswith("src/tidylist/"):
        return module_plan(("tests/tidylist",))
    if path.startswith("src/tidyarray/"):
        return module_plan(("tests/tidyarray",))
    raise SystemExit(f"no test plan for {path}")


def source_files() -> list[str]:
    """The files of src/ that have a plan, the kernel headers first."""
    files = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "src").rglob("*")
                   if p.suffix in (".hpp", ".cpp"))
    return sorted(files, key=lambda f: (f not in KERNELS, f))
