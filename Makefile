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

.PHONY: demo test build venv bench clean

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

test: build
	$(VPY) -m pytest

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
