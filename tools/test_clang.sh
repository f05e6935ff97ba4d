#!/usr/bin/env bash
# Builds both modules with Debian's clang and libc++ into a site folder of
# their own, checks that they link libc++ and not libstdc++, and runs the
# plain test suite against them: PYTHONPATH puts that folder before the
# interpreter's own site-packages, and tools/check_site_build.py refuses to
# go on unless the modules are imported from there.
#
#   PYTHON       an interpreter with the dev requirements (required), e.g. .venv/bin/python
#   CLANG_DIR    the build's folder (default: build/clang)
#   TIDY_WERROR  ON (default) makes every compiler warning an error
#
# Usage: PYTHON=.venv/bin/python tools/test_clang.sh [PYTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:?set PYTHON to an interpreter that has the dev requirements}
dir=${CLANG_DIR:-build/clang}
site=$(realpath -m "$dir/site")

packages=(clang libc++-dev libc++abi-dev)
dpkg -s "${packages[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq "${packages[@]}"; }

"$python" -m pip install --quiet --no-build-isolation --no-deps --upgrade \
    --target "$site" -Cbuild-dir="$dir/cmake" \
    -Ccmake.define.TIDY_WERROR="${TIDY_WERROR:-ON}" \
    -Ccmake.define.CMAKE_CXX_COMPILER=clang++ \
    -Ccmake.define.CMAKE_CXX_FLAGS=-stdlib=libc++ \
    -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS=-stdlib=libc++ .

for module in "$site"/*.so; do
    needed=$(readelf --dynamic "$module" | grep NEEDED)
    if ! grep -q 'libc++\.so' <<<"$needed" || grep -q 'libstdc++' <<<"$needed"; then
        printf '%s should link libc++ alone; it needs:\n%s\n' "$module" "$needed" >&2
        exit 1
    fi
done

PYTHONPATH=$site "$python" tools/check_site_build.py "$site" libc++
PYTHONPATH=$site "$python" -m pytest -q "$@"
