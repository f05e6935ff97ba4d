#!/usr/bin/env bash
# Installs the repaired manylinux_2_17 wheel of each CPython version into a
# fresh virtual environment for each cell below, smoke-tests it there from
# outside the source tree and runs the whole test suite against the
# installed wheel.
#
# The wheels are those in WHEEL_DIR when it is set (`make test-matrix` sets
# it to dist/, which `make dist` fills just before, so that `make check`
# builds each wheel once). Without it, each CPython's release files are
# built here with tools/build_dist.sh: the sdist, the wheel built from it
# (an isolated build against NumPy 2's headers) and that wheel repaired for
# manylinux_2_17, all checked.
#
# A cell is PYTHON_VERSION/NUMPY_REQUIREMENT. The cp310 wheel runs in two
# cells, on NumPy 1.26 and on NumPy 2, which shows that one build serves both.
# MATRIX_JOBS cells (default 2) run at once, each logging to its own file,
# which is printed when the cell ends.
#
# Usage: [WHEEL_DIR=dist] tools/test_matrix.sh [CELL...]   (WHEEL_DIR relative to the repository root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/cpython.sh

default_cells=(
    "3.10/numpy==1.26.*"
    "3.10/numpy>=2,<3"
    "3.11/numpy>=2,<3"
    "3.12/numpy>=2,<3"
    "3.13/numpy>=2,<3"
)
cells=("$@")
if [ ${#cells[@]} -eq 0 ]; then
    cells=("${default_cells[@]}")
fi
jobs=${MATRIX_JOBS:-2}

work=build/matrix
wheel_dir=${WHEEL_DIR:-}

# The repaired wheel for CPython $1: the one in WHEEL_DIR, or else the one
# this run builds, unless it already has; prints its path.
wheel_for() {
    local version=$1 dir=$work/wheels-$1
    if [ -n "$wheel_dir" ]; then
        local tag=cp${version/./} found
        found=$(ls "$wheel_dir"/tidysort-*-"$tag"-"$tag"-manylinux*.whl 2>/dev/null || true)
        if [ "$(wc -w <<<"$found")" -ne 1 ]; then
            echo "test_matrix: want one $tag wheel in $wheel_dir (make dist), found: ${found:-none}" >&2
            return 1
        fi
        echo "$found"
        return
    fi
    if [ ! -d "$dir" ]; then
        local python
        python=$(interpreter_for "$version")
        echo "== building the release files for CPython $version" >&2
        PYTHON=$python OUTDIR=$dir.tmp bash tools/build_dist.sh >/dev/null
        mv "$dir.tmp" "$dir"
    fi
    ls "$dir"/tidysort-*.whl
}

# Runs cell $2 with its wheel $3 in the new environment $1.
run_cell() {
    local venv=$1 cell=$2 wheel=$3
    local version=${cell%%/*} numpy_requirement=${cell#*/}
    echo "== $cell: $(basename "$wheel")"
    "$(interpreter_for "$version")" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet "$wheel" "$numpy_requirement"
    (cd "$work" && "$root/$venv/bin/python" -I "$root/tools/wheel_smoke.py")
    "$venv/bin/python" -m pip install --quiet -r requirements-test.txt
    "$venv/bin/python" -m pytest -q -p no:cacheprovider
}

rm -rf "$work"
mkdir -p "$work"

# The wheels first, one after the other: each build uses every core.
for cell in "${cells[@]}"; do
    wheel_for "${cell%%/*}" >/dev/null
done

declare -A cell_of_pid=() log_of_pid=()
failed=()
finish_one() {
    local pid
    wait -n -p pid "${!cell_of_pid[@]}" && status=0 || status=$?
    cat "${log_of_pid[$pid]}"
    if [ "$status" -eq 0 ]; then
        echo "passed: ${cell_of_pid[$pid]}"
    else
        echo "FAILED: ${cell_of_pid[$pid]}"
        failed+=("${cell_of_pid[$pid]}")
    fi
    unset "cell_of_pid[$pid]" "log_of_pid[$pid]"
}
for index in "${!cells[@]}"; do
    cell=${cells[$index]}
    venv=$work/venv-$index-${cell%%/*}
    while [ ${#cell_of_pid[@]} -ge "$jobs" ]; do finish_one; done
    run_cell "$venv" "$cell" "$(wheel_for "${cell%%/*}")" >"$venv.log" 2>&1 &
    cell_of_pid[$!]=$cell
    log_of_pid[$!]=$venv.log
done
while [ ${#cell_of_pid[@]} -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
    printf 'test_matrix: failed: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "test_matrix: all ${#cells[@]} cells passed"
