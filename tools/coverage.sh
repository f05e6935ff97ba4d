#!/usr/bin/env bash
# Line and branch coverage of the C++ in src/ under the plain test suite.
#
# Usage: tools/coverage.sh [PYTHON]   (or PYTHON=... tools/coverage.sh)
#   PYTHON       the venv's interpreter (default .venv/bin/python)
#   PYTEST_ARGS  extra arguments for pytest (default -q)
#
# Both modules are built by GCC with --coverage at -O0 into a build
# directory of their own, build/coverage/cmake, and installed into
# build/coverage/site, which the suite imports first through PYTHONPATH.
# Every process that imports them, the suite's subprocesses included, adds
# its counts to the .gcda files beside the objects when it exits normally.
# gcovr then writes, under build/coverage/:
#   summary.txt   line and branch coverage per file of src/, with the
#                 lines and branches left unrun
#   html/         the annotated sources (index.html)
#   coverage.json the raw data, for other gcovr reports without a rebuild
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${1:-${PYTHON:-.venv/bin/python}}
PYTEST_ARGS=${PYTEST_ARGS:--q}
OUT=build/coverage
SITE=$PWD/$OUT/site
OBJECTS=$PWD/$OUT/cmake

"$PYTHON" -m pip install --quiet -r tools/requirements-coverage.txt

# Counts from an earlier run would add to this one's.
if [[ -d $OBJECTS ]]; then
    find "$OBJECTS" -name '*.gcda' -delete
fi
rm -rf "$SITE" "$OUT/html" "$OUT/summary.txt" "$OUT/coverage.json"
mkdir -p "$OUT/html"

# gcov reads only what the GCC that compiled the objects wrote, so the
# compiler is named. The bench-only module is left out: its calls into the
# shared headers are no test of them.
"$PYTHON" -m pip install --quiet --no-build-isolation --no-deps --upgrade \
    --target "$SITE" -Cbuild-dir="$OBJECTS" \
    -Ccmake.build-type=Debug \
    -Ccmake.define.CMAKE_CXX_COMPILER=g++ \
    -Ccmake.define.CMAKE_CXX_FLAGS=--coverage \
    -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS=--coverage \
    -Ccmake.define.TIDY_BENCH_MODULE=OFF \
    .

# The counts mean nothing unless the suite ran these very modules.
PYTHONPATH=$SITE "$PYTHON" tools/check_site_build.py "$SITE"

# A failing test still leaves counts worth reading; its status is the
# script's status once the report is written.
status=0
# shellcheck disable=SC2086  # PYTEST_ARGS is a list of words
PYTHONPATH=$SITE "$PYTHON" -m pytest $PYTEST_ARGS || status=$?

# The native test of the kernel header reaches what no Python call reaches
# in a test's time, such as a stop in every loop; its counts, written
# beside its own objects, join the modules' in the report.
NATIVE=$PWD/$OUT/native
rm -rf "$NATIVE" && mkdir -p "$NATIVE"
{ g++ -std=c++20 -O0 --coverage -c tests/kernels/int32_kernels_test.cpp -o "$NATIVE/test.o" &&
    g++ --coverage "$NATIVE/test.o" -o "$NATIVE/int32_kernels_test" &&
    "$NATIVE/int32_kernels_test" > /dev/null; } || status=$?

# Header code is compiled into each translation unit that includes it;
# gcovr merges the counts of every copy, and of every instance of a
# template, into one line per source line.
# Branches the compiler adds for exception paths that our code never takes
# (none of it throws) are left out. The counting sort over the whole int32
# range runs some lines 2^32 times and more, which gcovr would take for the
# overflow bug of old gcov versions unless told otherwise.
"$PYTHON" -m gcovr --root . --object-directory "$OBJECTS" "$OBJECTS/src" "$NATIVE" \
    --filter 'src/' --exclude 'tests/' --exclude 'bench/' \
    --exclude-throw-branches --exclude-unreachable-branches \
    --merge-mode-functions=separate --merge-lines \
    --gcov-suspicious-hits-threshold=0 \
    --json "$OUT/coverage.json" \
    --html-details "$OUT/html/index.html"
{
    echo "== Lines =="
    "$PYTHON" -m gcovr --root . --add-tracefile "$OUT/coverage.json" --merge-lines --txt-metric line
    echo
    echo "== Branches =="
    "$PYTHON" -m gcovr --root . --add-tracefile "$OUT/coverage.json" --merge-lines --txt-metric branch
} > "$OUT/summary.txt"
cat "$OUT/summary.txt"
echo "HTML report: $OUT/html/index.html"
exit "$status"
