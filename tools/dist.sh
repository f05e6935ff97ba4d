#!/usr/bin/env bash
# The release files, as a release ships them: for each supported CPython
# (tools/cpython.sh), tools/build_dist.sh builds the sdist and the wheel
# built from it alone, repairs the wheel for manylinux_2_17 and checks both.
# OUTDIR then holds the sdist and one repaired wheel per CPython, and
# nothing else of tidysort: `pip install --no-index --find-links OUTDIR
# tidysort` picks the running CPython's wheel.
#
#   OUTDIR       where the release files go (default: dist)
#   TIDY_WERROR  ON (default) makes every compiler warning an error
#
# Usage: [OUTDIR=dist] tools/dist.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cpython.sh

outdir=${OUTDIR:-dist}
pythons=()
for version in "${SUPPORTED_CPYTHONS[@]}"; do
    pythons+=("$(interpreter_for "$version")")
done

# Files of an earlier version or build would be offered to pip too.
mkdir -p "$outdir"
rm -f "$outdir"/tidysort-*
# One build after the other: each uses every core. Every build makes an
# sdist from the same tree; the copies differ in their timestamps only.
for python in "${pythons[@]}"; do
    PYTHON=$python OUTDIR=$outdir bash tools/build_dist.sh >/dev/null
done
ls -1 "$outdir"/tidysort-*
