#!/usr/bin/env bash
# Coverage-guided fuzzing of both modules with atheris (libFuzzer), under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Usage: tools/fuzz.sh [PYTHON] [HARNESS...]   (or PYTHON=... tools/fuzz.sh)
#   PYTHON          the venv's interpreter (default .venv/bin/python)
#   HARNESS         names of fuzz/fuzz_*.py without the suffix (default all)
#   FUZZ_SECONDS    time per harness (default 60)
#   FUZZ_ARTIFACTS  where a crashing input is written (default the harness's
#                   corpus folder, fuzz/corpus/<harness>/, so that the
#                   suite replays it from then on)
#   FUZZ_OPTIONS    more libFuzzer options, e.g. -seed=1
#
# Both modules are built by clang with -fsanitize=fuzzer-no-link,address,
# undefined into build/fuzz/site (the CMake build is incremental, so an
# unchanged tree rebuilds in seconds). Each harness starts from its seed
# corpus in fuzz/corpus/<harness>/ and from what earlier runs found, kept in
# build/fuzz/corpus/<harness>/. Exits non-zero when any harness crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${1:-${PYTHON:-.venv/bin/python}}
shift || true
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
OUT=build/fuzz
SITE=$PWD/$OUT/site

# Debian's clang, and its sanitizer runtimes, which clang only recommends:
# the modules link AddressSanitizer's static part.
if ! command -v clang++ >/dev/null ||
        [[ ! -e $(clang++ -print-file-name=libclang_rt.asan_static-x86_64.a) ]]; then
    apt-get update -qq && apt-get install -y -qq clang libclang-rt-dev
fi
"$PYTHON" -m pip install --quiet -r fuzz/requirements.txt

# UndefinedBehaviorSanitizer's vptr and function checks need its C++
# runtime, which atheris's combined runtime leaves out.
SANITIZE=-fsanitize=fuzzer-no-link,address,undefined
"$PYTHON" -m pip install --quiet --no-build-isolation --no-deps --upgrade \
    --target "$SITE" -Cbuild-dir="$OUT/cmake" \
    -Ccmake.build-type=Debug \
    -Ccmake.define.CMAKE_CXX_COMPILER=clang++ \
    "-Ccmake.define.CMAKE_CXX_FLAGS=$SANITIZE -fno-sanitize=vptr,function -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1" \
    "-Ccmake.define.CMAKE_MODULE_LINKER_FLAGS=$SANITIZE" \
    -Ccmake.define.TIDY_BENCH_MODULE=OFF \
    .
for module in "$SITE"/*.so; do
    symbols=$(nm -D "$module")
    if ! grep -q __asan_report_store4 <<<"$symbols" ||
        ! grep -q __sanitizer_cov_8bit_counters_init <<<"$symbols"; then
        echo "$module is not instrumented"
        exit 1
    fi
done

# atheris's runtime holds libFuzzer and the sanitizers' runtime in one
# library, preloaded so that the interpreter's allocations go through it too.
RUNTIME=$("$PYTHON" -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))')
# The counting sorts ask for large arrays; a failed allocation must come
# back as null (a MemoryError) rather than end the run.
FUZZ_ENV=(env PYTHONPATH="$SITE" LD_PRELOAD="$RUNTIME" PYTHONMALLOC=malloc
          ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
"${FUZZ_ENV[@]}" "$PYTHON" tools/check_site_build.py "$SITE"

if [[ $# -gt 0 ]]; then
    harnesses=("$@")
else
    harnesses=()
    for path in fuzz/fuzz_*.py; do
        harnesses+=("$(basename "$path" .py)")
    done
fi

mkdir -p "$OUT/logs"
failed=()
summary=()
for harness in "${harnesses[@]}"; do
    seeds=fuzz/corpus/$harness
    found=$OUT/corpus/$harness
    if [[ -n ${FUZZ_ARTIFACTS:-} ]]; then
        artifacts=${FUZZ_ARTIFACTS%/}/$harness
    else
        artifacts=$seeds
    fi
    mkdir -p "$seeds" "$found" "$artifacts"
    log=$OUT/logs/$harness.log
    echo "== $harness: ${FUZZ_SECONDS}s, log in $log"
    status=0
    start=$SECONDS
    # shellcheck disable=SC2086  # FUZZ_OPTIONS is a list of words
    "${FUZZ_ENV[@]}" "$PYTHON" "fuzz/$harness.py" \
        -max_total_time="$FUZZ_SECONDS" -max_len=512 -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_OPTIONS:-} \
        "$found" "$seeds" >"$log" 2>&1 || status=$?
    elapsed=$((SECONDS - start))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    summary+=("$harness: ${runs:-?} executions in ${elapsed}s (${rate:-?}/s), exit $status")
    if [[ $status -ne 0 ]]; then
        failed+=("$harness")
        # The report's first frames, past the interpreter's own.
        grep -E -A14 'ERROR: AddressSanitizer|runtime error:|Uncaught Python exception|ERROR: libFuzzer' "$log" \
            | grep -v -E 'python-build|/atheris/|pybind11|FuzzerLoop|FuzzerDriver' | cut -c1-300 \
            || tail -n 30 "$log"
        grep -E '^SUMMARY|Test unit written to' "$log" || true
    fi
done

printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "crashed: ${failed[*]}"
    exit 1
fi
