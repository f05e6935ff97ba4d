#!/usr/bin/env bash
# The style checks of `make lint`, and the rewrites of `make format` (--fix).
#
#   format:      clang-format's layout (.clang-format) of the C++ files that
#                FORMAT_CHECKED names
#   tidy:        clang-tidy's checks (.clang-tidy) over every translation unit:
#                the modules' and the bench module's with their own flags, from
#                the compile database of a CMake configuration in build/lint;
#                the native kernel test with flags clang-tidy takes from theirs
#   ruff:        ruff's rules (pyproject.toml) over every Python file
#   shell:       shellcheck over tools/*.sh and .ci/run
#
# Every check runs, and the summary names those that failed. Debian's
# clang-format and clang-tidy (LLVM 16) and shellcheck are installed with
# apt-get when missing; ruff comes from tools/requirements-lint.txt, which
# `make lint` installs into the venv.
#
#   PYTHON          the venv's interpreter (required), e.g. .venv/bin/python;
#                   its folder also holds cmake, ninja and ruff
#   FORMAT_CHECKED  the C++ files held to clang-format's layout, or `all`
#                   for every one (default: all)
#   LINT_JOBS       clang-tidy runs at once (default: the CPUs this process
#                   may use)
#
# Usage: PYTHON=.venv/bin/python tools/lint.sh [CHECK...]   (default: all four)
#        PYTHON=.venv/bin/python tools/lint.sh --fix
#   --fix rewrites instead: clang-format over every C++ file, ruff's import
#   order over every Python file.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:?set PYTHON to the venv interpreter that has tools/requirements-lint.txt}
# Absolute, for CMake, which runs its probes in folders of its own; not
# resolved, so that it stays the venv's.
bin=$(cd "$(dirname "$python")" && pwd)
python=$bin/$(basename "$python")
clang_format=clang-format-16
clang_tidy=clang-tidy-16

packages=("$clang_format" "$clang_tidy" shellcheck)
dpkg -s "${packages[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq "${packages[@]}" >/dev/null; }

# Tracked files and new ones not ignored, so that a file is checked before
# its first commit.
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "lint: run it in a git checkout, whose files it checks" >&2; exit 2; }
mapfile -t cxx_files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' | sort -u)

if [ "${1:-}" = --fix ]; then
    "$clang_format" -i "${cxx_files[@]}"
    "$bin/ruff" check --no-cache --quiet --fix --select I .
    exit 0
fi

check_format() {
    local checked=()
    if [ "${FORMAT_CHECKED:-all}" = all ]; then
        checked=("${cxx_files[@]}")
    else
        read -r -a checked <<<"$FORMAT_CHECKED"
    fi
    "$clang_format" --dry-run --Werror "${checked[@]}" ||
        { echo "lint: make format lays them out so" >&2; return 1; }
}

check_tidy() {
    # Debug, so that clang-tidy sees the asserts.
    mkdir -p build/lint
    "$bin/cmake" -S . -B build/lint -G Ninja -DCMAKE_MAKE_PROGRAM="$bin/ninja" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DPython_EXECUTABLE="$python" >build/lint/configure.log 2>&1 ||
        { cat build/lint/configure.log; return 1; }
    # clang-tidy counts the warnings of the system headers that it hides.
    printf '%s\n' "${cxx_files[@]}" | grep '\.cpp$' |
        xargs -r -P "${LINT_JOBS:-$(nproc)}" -n 1 "$clang_tidy" -p build/lint --quiet \
            2> >(grep -v ' generated\.$' >&2)
}

check_ruff() {
    "$bin/ruff" check --no-cache --quiet .
}

check_shell() {
    shellcheck tools/*.sh .ci/run
}

checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(format tidy ruff shell)
failed=()
for check in "${checks[@]}"; do
    case $check in
        format | tidy | ruff | shell) ;;
        *) echo "lint: no check named $check (format, tidy, ruff, shell)" >&2; exit 2 ;;
    esac
    start=$SECONDS
    if "check_$check"; then
        echo "lint: $check passed ($((SECONDS - start)) s)"
    else
        echo "lint: $check FAILED ($((SECONDS - start)) s)"
        failed+=("$check")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "lint: failed: ${failed[*]}" >&2
    exit 1
fi
