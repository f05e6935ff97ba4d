# shellcheck shell=bash
# Sourced by tools/dist.sh and tools/test_matrix.sh: the CPython versions a
# release ships a wheel for, and where this machine keeps each (pyenv).

# shellcheck disable=SC2034  # read by the scripts that source this file
SUPPORTED_CPYTHONS=(3.10 3.11 3.12 3.13)

# The newest installed patch release of CPython $1, e.g. 3.12 -> .../3.12.1.
interpreter_for() {
    local found
    # shellcheck disable=SC2012  # pyenv's version folders have plain names
    found=$(ls -d "$(pyenv root)"/versions/"$1".*/bin/python"$1" 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$found" ]; then
        echo "CPython $1 is not installed under $(pyenv root)/versions" >&2
        return 1
    fi
    echo "$found"
}
