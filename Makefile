# Set-up and main jobs. Every target creates (or reuses) the virtual
# environment, installs what it needs from PyPI and builds the project first.
#
#   make demo    sample sorts and a short speed table
#   make test    one plain run of the suite
#   make check   every stage: lint, plain, -X dev, sanitized, valgrind, the
#                signal net, the instruction counts, clang with libc++, fuzz,
#                a sample of mutants, the release files, version matrix
#   make lint    clang-format, clang-tidy, ruff and shellcheck
#   make format  clang-format over every C++ file, ruff's import order
#   make mutate  mutation testing of src/ (MUTANTS, JOBS, FILES, SEED)
#   make bench   the benchmark, on CPython 3.10 + NumPy 1.26 and 3.12 + NumPy 2

PYENV_VERSIONS := $(shell pyenv root 2>/dev/null)/versions
PYENV_PYTHON310 := $(lastword $(sort $(wildcard $(PYENV_VERSIONS)/3.10.*/bin/python3.10)))
PYENV_PYTHON312 := $(lastword $(sort $(wildcard $(PYENV_VERSIONS)/3.12.*/bin/python3.12)))
PYTHON ?= $(if $(PYENV_PYTHON310),$(PYENV_PYTHON310),python3.10)
VENV ?= .venv
VPY := $(VENV)/bin/python
BUILD_DIR ?= build/$(notdir $(VENV))

# The build tools live in the venv, so builds skip pip's isolated
# environment and can reuse the CMake build directory.
DEV_REQUIREMENTS := requirements-dev.txt

# Our own builds treat every compiler warning as an error; a user's build
# from the sdist does not (TIDY_WERROR is off by default).
WERROR := -Ccmake.define.TIDY_WERROR=ON

# The same modules built with AddressSanitizer and UndefinedBehaviorSanitizer,
# installed on their own beside the venv; the sanitized suite imports them
# first through PYTHONPATH, under the venv's ordinary release interpreter.
SANITIZED_DIR ?= build/sanitized
SANITIZED_SITE := $(abspath $(SANITIZED_DIR))/site
LIBASAN := $(shell gcc -print-file-name=libasan.so)
# A sanitizer that halts the process takes pytest's capture of stderr with
# it, so AddressSanitizer writes its reports to files, and the sanitized run
# leaves the stderr descriptor uncaptured (--capture=sys) for the
# UndefinedBehaviorSanitizer, which writes there whatever it is told.
SANITIZER_REPORTS := $(abspath $(SANITIZED_DIR))/reports
SANITIZED_ENV := PYTHONPATH=$(SANITIZED_SITE) LD_PRELOAD=$(LIBASAN) PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:log_path=$(SANITIZER_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: demo test check test-plain test-dev test-sanitized build build-sanitized valgrind venv clean

# The stages share .venv and its build directory, so they run one at a time
# even under make -j.
.NOTPARALLEL:

venv: $(VENV)/.installed

$(VENV)/.installed: $(DEV_REQUIREMENTS)
	@echo "== venv: $(VENV) with $(PYTHON)"
	@test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	@echo "== install: pip, the build and test tools and NumPy 1.26 into $(VENV) ($(DEV_REQUIREMENTS))"
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) -m pip install --quiet -r $(DEV_REQUIREMENTS)
	@touch $@

# The test and type-checking tools are listed on their own, for the matrix.
$(VENV)/.installed: requirements-test.txt

build: venv
	@echo "== build: tidylist and tidyarray into $(VENV)"
	$(VPY) -m pip install --quiet --no-build-isolation --no-deps \
		-Cbuild-dir=$(BUILD_DIR) $(WERROR) .

demo: build
	@echo "== demo: sample sorts with every algorithm, then a short speed table (bench/demo.py)"
	$(VPY) -m bench.demo

test: build
	$(VPY) -m pytest

test-plain: test

# What continuous integration runs (.ci/run).
check: lint test test-dev test-sanitized valgrind test-net cost test-clang fuzz mutate-sample dist test-matrix

# Development mode: debug hooks on the memory allocators, warnings shown,
# faulthandler on.
test-dev: build
	$(VPY) -X dev -m pytest -q

build-sanitized: venv
	$(VPY) -m pip install --quiet --no-build-isolation --no-deps --upgrade \
		--target $(SANITIZED_SITE) -Cbuild-dir=$(SANITIZED_DIR)/cmake \
		-Ccmake.build-type=RelWithDebInfo -Ccmake.define.TIDY_SANITIZE=ON $(WERROR) .
	@for module in $(SANITIZED_SITE)/*.so; do \
		nm -D "$$module" | grep -q __asan_report_store4 || \
			{ echo "$$module is not instrumented"; exit 1; }; \
	done

test-sanitized: build-sanitized
	@rm -rf $(SANITIZER_REPORTS) && mkdir -p $(SANITIZER_REPORTS)
	$(SANITIZED_ENV) $(VPY) tools/check_site_build.py $(SANITIZED_SITE) libasan
	$(SANITIZED_ENV) $(VPY) -m pytest -q --capture=sys || { cat $(SANITIZER_REPORTS)/* 2>/dev/null; exit 1; }
	@if ls $(SANITIZER_REPORTS)/* >/dev/null 2>&1; then cat $(SANITIZER_REPORTS)/*; exit 1; fi

# The signal net: both modules built to poll every 16 units of work and to
# raise SIGINT at every poll (and every look for one in a list's read), once
# plainly and once with the sanitizers, each into a site of its own; then
# tests/net, whose harness (tests/support/attack.py) runs the hostile-np
# table and the fuzzers' harnesses with a SIGINT handler that attacks the
# sort at each poll: against the plain build, under valgrind too, and
# against the sanitized build.
NET_DIR ?= build/net
NET_SITE := $(abspath $(NET_DIR))/site
NET_SANITIZED_SITE := $(abspath $(NET_DIR))/sanitized-site
NET_REPORTS := $(abspath $(NET_DIR))/reports
NET_BUILD = $(VPY) -m pip install --quiet --no-build-isolation --no-deps --upgrade \
	-Ccmake.define.TIDY_POLL_WORK=16 -Ccmake.define.TIDY_SIGNAL_EVERY_POLL=ON \
	-Ccmake.define.TIDY_BENCH_MODULE=OFF $(WERROR)
NET_SANITIZED_ENV := PYTHONPATH=$(NET_SANITIZED_SITE) LD_PRELOAD=$(LIBASAN) PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:log_path=$(NET_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: build-net test-net
build-net: venv
	$(NET_BUILD) --target $(NET_SITE) -Cbuild-dir=$(NET_DIR)/cmake .
	$(NET_BUILD) --target $(NET_SANITIZED_SITE) -Cbuild-dir=$(NET_DIR)/sanitized-cmake \
		-Ccmake.build-type=RelWithDebInfo -Ccmake.define.TIDY_SANITIZE=ON .

test-net: build-net
	@command -v valgrind >/dev/null || { apt-get update -qq && apt-get install -y -qq valgrind; }
	PYTHONPATH=$(NET_SITE) $(VPY) tools/check_site_build.py $(NET_SITE)
	PYTHONPATH=$(NET_SITE) $(VPY) -m pytest -q tests/net
	@rm -rf $(NET_REPORTS) && mkdir -p $(NET_REPORTS)
	$(NET_SANITIZED_ENV) $(VPY) tools/check_site_build.py $(NET_SANITIZED_SITE) libasan
	$(NET_SANITIZED_ENV) $(VPY) -m pytest -q --capture=sys tests/net || { cat $(NET_REPORTS)/* 2>/dev/null; exit 1; }
	@if ls $(NET_REPORTS)/* >/dev/null 2>&1; then cat $(NET_REPORTS)/*; exit 1; fi

# Both modules built with Debian's clang and libc++ (installed with apt when
# missing), and the plain suite against that build (tools/test_clang.sh).
.PHONY: test-clang
test-clang: venv
	PYTHON=$(VPY) bash tools/test_clang.sh

# Line and branch coverage of src/ under the plain suite, from a GCC
# --coverage build of its own (build/coverage): a per-file summary is printed
# and kept in build/coverage/summary.txt, the HTML report in build/coverage/html/.
.PHONY: coverage fuzz
coverage: venv
	bash tools/coverage.sh $(VPY)

# Coverage-guided fuzzing of both modules (atheris, with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang build in build/fuzz), FUZZ_SECONDS per
# harness; a crash is kept in fuzz/corpus/<harness>/ and fails the target.
FUZZ_SECONDS ?= 60
fuzz: venv
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/fuzz.sh $(VPY)

# Mutation testing of src/ (python -m tools.mutation): universalmutator's
# mutants of each file, each built and tested in a copy of the tree under
# build/mutation/jobs, stopping at the first failing stage. MUTANTS per file
# (default: every mutant of the kernel headers and a sample of each other
# file; `all` for every one), JOBS at once, each with build folders of its
# own, FILES to pick files of src/, SEED to draw the sample with another seed
# than the one the answers were written for. The report is
# MUTATION_OUT/report.md; the answers to its survivors are
# tools/mutation/answers.txt.
MUTANTS ?=
JOBS ?= 2
FILES ?=
SEED ?=
MUTATION_OUT ?= build/mutation
MUTATION_REQUIREMENTS := tools/requirements-mutation.txt
MUTATE = $(VPY) -m tools.mutation --jobs $(JOBS) --out $(MUTATION_OUT)

.PHONY: mutate mutate-sample
$(VENV)/.mutation-installed: $(MUTATION_REQUIREMENTS) $(VENV)/.installed
	$(VPY) -m pip install --quiet -r $(MUTATION_REQUIREMENTS)
	@touch $@

mutate: build $(VENV)/.mutation-installed
	$(MUTATE) $(if $(MUTANTS),--mutants $(MUTANTS)) $(if $(FILES),--files $(FILES)) \
		$(if $(SEED),--seed $(SEED))

# What make check runs: 20 mutants of the radix sort's kernel header, so
# that the machinery keeps working (about a minute on two cores); its report
# goes to build/mutation-sample.
mutate-sample: MUTATION_OUT = build/mutation-sample
mutate-sample: build $(VENV)/.mutation-installed
	$(MUTATE) --mutants 20 --files src/common/radix_sort.hpp

# The style checks (tools/lint.sh): clang-format's layout over FORMAT_CHECKED,
# clang-tidy over every translation unit, ruff over the Python files,
# shellcheck over tools/*.sh and .ci/run. Debian's LLVM 16 tools and
# shellcheck come from apt-get when missing, ruff from LINT_REQUIREMENTS.
LINT_REQUIREMENTS := tools/requirements-lint.txt
FORMAT_CHECKED ?= all

.PHONY: lint format
$(VENV)/.lint-installed: $(LINT_REQUIREMENTS) $(VENV)/.installed
	$(VPY) -m pip install --quiet -r $(LINT_REQUIREMENTS)
	@touch $@

lint: $(VENV)/.lint-installed
	PYTHON=$(VPY) FORMAT_CHECKED="$(FORMAT_CHECKED)" bash tools/lint.sh

format: $(VENV)/.lint-installed
	PYTHON=$(VPY) bash tools/lint.sh --fix

# valgrind (with its headers) from apt when missing.
NEED_VALGRIND = @command -v valgrind >/dev/null || { apt-get update -qq && apt-get install -y -qq valgrind; }

# Memcheck over a script that walks every call path once and the routes of
# long lists, and over the kernel driver past kPollWork values.
valgrind: build
	$(NEED_VALGRIND)
	$(VPY) tests/reliability/valgrind_check.py

# Instruction counts (callgrind) of each kernel over fixed inputs and of
# tidylist.sort and tidyarray.sort calls, against tools/cost/baseline.json:
# a case costlier than the tolerance fails (tools/cost/check.py; COST_ARGS
# passes options, e.g. COST_ARGS="--runs 5" for the spread of the counts).
# cost-baseline writes the counts as the new baseline, for a commit that
# means to change them.
.PHONY: cost cost-baseline
cost: build
	$(NEED_VALGRIND)
	$(VPY) tools/cost/check.py $(COST_ARGS)

cost-baseline: build
	$(NEED_VALGRIND)
	$(VPY) tools/cost/check.py --write-baseline $(COST_ARGS)

# The benchmark in two environments, each writing bench/results/<environment>/:
# CPython 3.10 with NumPy 1.26 (.venv, built in place like `make build`) and
# CPython 3.12 with the newest NumPy 2 (BENCH312_VENV, built in pip's isolated
# environment against NumPy 2's headers, as `pip install .` does for a user).
# Both install the `bench` extra (matplotlib, for the plot, and polars, a
# peer); the bench-only tidybench extension comes from each build directory.
# Runs are pinned to one CPU (BENCH_CPU, default the last one; empty for no
# pinning), which also gives polars one thread.
# BENCH_ARGS passes options on, e.g. BENCH_ARGS="--sizes 1000,10000 --repeats 3".
BENCH312_PYTHON ?= $(if $(PYENV_PYTHON312),$(PYENV_PYTHON312),python3.12)
BENCH312_VENV ?= .venv-bench312
BENCH312_BUILD_DIR := build/$(notdir $(BENCH312_VENV))
BENCH_CPU ?= $(shell echo $$(( $$(nproc) - 1 )))
BENCH_PIN := $(if $(BENCH_CPU),taskset -c $(BENCH_CPU))

.PHONY: bench bench-numpy1 bench-numpy2

bench: bench-numpy1 bench-numpy2

bench-numpy1: venv
	$(VPY) -m pip install --quiet --no-build-isolation -Cbuild-dir=$(BUILD_DIR) '.[bench]'
	$(BENCH_PIN) $(VPY) -m bench --bench-module-dir $(BUILD_DIR)/bench $(BENCH_ARGS)

# The isolated build environment differs on every install, so its CMake
# build directory is made afresh.
bench-numpy2:
	@test -x $(BENCH312_VENV)/bin/python || $(BENCH312_PYTHON) -m venv $(BENCH312_VENV)
	rm -rf $(BENCH312_BUILD_DIR)
	$(BENCH312_VENV)/bin/python -m pip install --quiet --upgrade -Cbuild-dir=$(BENCH312_BUILD_DIR) \
		'.[bench]' 'numpy>=2,<3'
	$(BENCH_PIN) $(BENCH312_VENV)/bin/python -m bench --bench-module-dir $(BENCH312_BUILD_DIR)/bench $(BENCH_ARGS)

.PHONY: test-matrix dist

# The whole suite on CPython 3.10 to 3.13, each against its repaired
# manylinux wheel in dist/, with NumPy 1.26 and 2.x (tools/test_matrix.sh).
# The wheels are those that `make dist` has just built, once for both.
test-matrix: dist
	WHEEL_DIR=dist bash tools/test_matrix.sh

# What a release ships, in dist/: the sdist and, for each of CPython 3.10 to
# 3.13, the wheel built from it alone and repaired by auditwheel into a
# manylinux_2_17 wheel, all checked (tools/dist.sh, tools/build_dist.sh).
dist:
	bash tools/dist.sh

clean:
	rm -rf build dist $(VENV) $(BENCH312_VENV) .pytest_cache .hypothesis
