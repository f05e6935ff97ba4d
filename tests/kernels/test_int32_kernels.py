"""Builds and runs the native test of src/common/int32_kernels.hpp.

The program (int32_kernels_test.cpp, next to this file) needs no Python: it
sorts its own inputs with every loop of the header and compares each result
with std::sort, and crosses the route thresholds of route_thresholds.hpp that
support/route_crossings.py leaves to it, which it names. It is built once
optimised with warnings as errors, and once under AddressSanitizer and
UndefinedBehaviorSanitizer when the compiler can build that.
"""

import os
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from support.route_crossings import CROSSINGS

SOURCE = Path(__file__).with_name("int32_kernels_test.cpp")
STRICT = ["-std=c++20", "-Wall", "-Wextra", "-Werror"]
SANITIZERS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined"]
BUILDS = {
    "optimised": ["-O2"],
    "sanitized": ["-O1", "-g", *SANITIZERS],
}


def compiler() -> list[str]:
    """$CXX, else c++, as an argument list; skips when neither exists."""
    command = shlex.split(os.environ.get("CXX", "")) or ["c++"]
    if shutil.which(command[0]) is None:
        pytest.skip(f"no C++ compiler ({command[0]} not found)")
    return command


def child_environment() -> dict[str, str]:
    """The environment without the sanitizer settings of a sanitized test run,
    which preload the runtime and send reports to files; the program reports
    on stderr and stops at the first finding."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


def sanitizers_available(cxx: list[str], tmp_path: Path) -> bool:
    probe = tmp_path / "probe.cpp"
    probe.write_text("int main() { return 0; }\n")
    built = subprocess.run([*cxx, *SANITIZERS, str(probe), "-o", str(tmp_path / "probe")],
                           capture_output=True, env=child_environment())
    return built.returncode == 0


@pytest.mark.parametrize("build", BUILDS)
def test_kernel_header_sorts_like_std_sort(build, tmp_path):
    cxx = compiler()
    if build == "sanitized" and not sanitizers_available(cxx, tmp_path):
        pytest.skip(f"{cxx[0]} cannot build with {' '.join(SANITIZERS)}")
    program = tmp_path / "int32_kernels_test"
    built = subprocess.run([*cxx, *STRICT, *BUILDS[build], str(SOURCE), "-o", str(program)],
                           capture_output=True, text=True, env=child_environment())
    assert built.returncode == 0, built.stderr

    ran = subprocess.run([str(program)], capture_output=True, text=True, timeout=120,
                         env=child_environment())
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert ran.stdout.strip().endswith(" passed, 0 failed"), ran.stdout
    crossed = next(line for line in ran.stdout.splitlines() if line.startswith("crossed:"))
    left_to_it = sorted(name for name, crossing in CROSSINGS.items() if crossing.kernel)
    assert sorted(crossed.split()[1:]) == left_to_it
