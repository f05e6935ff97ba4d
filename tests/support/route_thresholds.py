"""The route thresholds of both modules, read from the header they are built with.

src/common/route_thresholds.hpp names every size at which the code changes
route, once, each with a comment that gives its reason. The tests cross each
of them, and the benchmark's memory estimate follows the item route by them,
so neither can disagree with the code. Imported by bench/memory.py too, so
it imports nothing of the test tree.
"""

import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "src" / "common" / "route_thresholds.hpp"

# `inline constexpr <type> k<Name> = <number>;` or `= <type>{<number>} << <shift>;`
_CONSTANT = re.compile(
    r"^inline constexpr [\w:]+ (k\w+) = (?:(\d+)|[\w:]+\{(\d+)\} << (\d+));$")


def read_header(path=HEADER):
    """The value of every constant of the header, by name. A constant written
    any other way, or without a comment above it, stops the run: every
    threshold must be one the tests can read and say why it is there."""
    thresholds = {}
    lines = path.read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines):
        if "constexpr" not in line:
            continue
        match = _CONSTANT.match(line)
        if not match:
            raise ValueError(f"{path}:{number + 1}: not a constant the tests can read: {line}")
        if number == 0 or not lines[number - 1].startswith("//"):
            raise ValueError(f"{path}:{number + 1}: {match[1]} has no comment giving its reason")
        name, plain, base, shift = match.groups()
        thresholds[name] = int(plain) if plain else int(base) << int(shift)
    return thresholds


THRESHOLDS = read_header()
