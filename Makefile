# Set-up and main jobs. Every target creates (or reuses) the virtual
# environment, installs what it needs from PyPI and builds the project first.

PYENV_PYTHON310 := $(lastword $(sort $(wildcard $(shell pyenv root 2>/dev/null)/versions/3.10.*/bin/python3.10)))
PYTHON ?= $(if $(PYENV_PYTHON310),$(PYENV_PYTHON310),python3.10)
VENV ?= .venv
VPY := $(VENV)/bin/python
BUILD_DIR ?= build/$(notdir $(VENV))

# The build tools live in the venv, so builds skip pip's isolated
# environment and can reuse the CMake build directory.
DEV_REQUIREMENTS := requirements-dev.txt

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

.PHONY: demo test test-plain test-dev test-sanitized build build-sanitized valgrind venv bench clean

venv: $(VENV)/.installed

$(VENV)/.installed: $(DEV_REQUIREMENTS)
	@test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) -m pip install --quiet -r $(DEV_REQUIREMENTS)
	@touch $@

# The test and type-checking tools are listed on their own, for the matrix.
$(VENV)/.installed: requirements-test.txt

build: venv
	$(VPY) -m pip install --quiet --no-build-isolation --no-deps \
		-Cbuild-dir=$(BUILD_DIR) .

demo: build
	$(VPY) bench/demo.py

test: test-plain test-dev test-sanitized valgrind

test-plain: build
	$(VPY) -m pytest

# Development mode: debug hooks on the memory allocators, warnings shown,
# faulthandler on.
test-dev: build
	$(VPY) -X dev -m pytest -q

build-sanitized: venv
	$(VPY) -m pip install --quiet --no-build-isolation --no-deps --upgrade \
		--target $(SANITIZED_SITE) -Cbuild-dir=$(SANITIZED_DIR)/cmake \
		-Ccmake.build-type=RelWithDebInfo -Ccmake.define.TIDY_SANITIZE=ON .
	@for module in $(SANITIZED_SITE)/*.so; do \
		nm -D "$$module" | grep -q __asan_report_store4 || \
			{ echo "$$module is not instrumented"; exit 1; }; \
	done

test-sanitized: build-sanitized
	@rm -rf $(SANITIZER_REPORTS) && mkdir -p $(SANITIZER_REPORTS)
	$(SANITIZED_ENV) $(VPY) tests/reliability/check_instrumented.py $(SANITIZED_SITE)
	$(SANITIZED_ENV) $(VPY) -m pytest -q --capture=sys || { cat $(SANITIZER_REPORTS)/* 2>/dev/null; exit 1; }
	@if ls $(SANITIZER_REPORTS)/* >/dev/null 2>&1; then cat $(SANITIZER_REPORTS)/*; exit 1; fi

# Memcheck over a script that walks every call path once.
valgrind: build
	@command -v valgrind >/dev/null || { apt-get update -qq && apt-get install -y -qq valgrind; }
	$(VPY) tests/reliability/valgrind_check.py

# Builds and installs the package with its `bench` extra (matplotlib, for the
# plot), then runs the suite; the bench-only tidybench extension comes from the
# same build directory. BENCH_ARGS passes options on, e.g. BENCH_ARGS="--sizes 1000,10000".
bench: venv
	$(VPY) -m pip install --quiet --no-build-isolation -Cbuild-dir=$(BUILD_DIR) '.[bench]'
	$(VPY) bench/run.py --bench-module-dir $(BUILD_DIR)/bench $(BENCH_ARGS)

.PHONY: test-matrix dist

# The whole suite on CPython 3.10 to 3.13, each against the wheel that
# `pip wheel .` builds for it, with NumPy 1.26 and 2.x (tools/test_matrix.sh).
test-matrix: venv
	SDIST_PYTHON=$(VPY) bash tools/test_matrix.sh

# The sdist and the wheel built from it, as a release would ship them.
dist: venv
	$(VPY) -m build --outdir dist .

clean:
	rm -rf build dist $(VENV) .pytest_cache .hypothesis
