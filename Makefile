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

clean:
	rm -rf build $(VENV) .pytest_cache .hypothesis
