"""The route thresholds of both modules, read from the header they are built with.

src/common/route_thresholds.hpp names every size at which the code changes
route, once, each with a comment that gives its reason. The tests cross each
of them, and the benchmark's memory estimate follows the item route by them,
so neither can disagree with the code. Imported by bench/memory.py too, so
it imports nothing of the test tree.
"""

import ast
import operator
import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "src" / "common" / "route_thresholds.hpp"

# `inline constexpr <type> k<Name> = <integer expression>;`
_CONSTANT = re.compile(r"^inline constexpr ([\w:]+) (k\w+) = (.+);$")
# `#define TIDY_<NAME> <integer expression>`: the default of a value that a
# test build may set (the build's own value is not the header's).
_MACRO = re.compile(r"^#define (TIDY_\w+) (.+)$")
# The widths of the unsigned types, whose values C++ takes modulo 2^width.
_UNSIGNED_BITS = {"size_t": 64, "uint64_t": 64, "uint32_t": 32}
_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
              ast.FloorDiv: operator.floordiv, ast.LShift: operator.lshift,
              ast.RShift: operator.rshift, ast.USub: operator.neg}


def _value(node, known):
    """The value of an integer expression: literals, the constants above
    it, + - * / << >> and parentheses."""
    if isinstance(node, ast.Constant) and type(node.value) is int:
        return node.value
    if isinstance(node, ast.Name) and node.id in known:
        return known[node.id]
    if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_value(node.left, known), _value(node.right, known))
    if isinstance(node, ast.UnaryOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_value(node.operand, known))
    raise ValueError(ast.dump(node))


def read_header(path=HEADER):
    """The value of every constant of the header, by name, as C++ gives it.
    A constant written any other way than as an integer expression, or
    without a comment above it, stops the run: every threshold must be one
    the tests can read and say why it is there."""
    thresholds = {}
    known = {}  # the thresholds and the default values of a test build's macros
    lines = path.read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines):
        macro = _MACRO.match(line)
        if macro:
            known[macro.group(1)] = _evaluate(macro.group(2), known, f"{path}:{number + 1}", line)
            continue
        if "constexpr" not in line:
            continue
        where = f"{path}:{number + 1}"
        match = _CONSTANT.match(line)
        if not match:
            raise ValueError(f"{where}: not a constant the tests can read: {line}")
        type_name, name, expression = match.groups()
        if number == 0 or not lines[number - 1].startswith("//"):
            raise ValueError(f"{where}: {name} has no comment giving its reason")
        value = _evaluate(expression, known, where, line)
        bits = _UNSIGNED_BITS.get(type_name.removeprefix("std::"))
        thresholds[name] = known[name] = value % (1 << bits) if bits else value
    return thresholds


def _evaluate(expression, known, where, line):
    # T{x} is x as a T; C++'s / of these non-negative values is Python's //.
    python = re.sub(r"[\w:]+\{", "(", expression).replace("}", ")").replace("/", "//")
    try:
        return _value(ast.parse(python, mode="eval").body, known)
    except (SyntaxError, ValueError) as error:
        raise ValueError(f"{where}: not an integer expression the tests can read: "
                         f"{line}") from error


THRESHOLDS = read_header()
