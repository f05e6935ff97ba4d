"""The little of C++ that answers are keyed by: the function or type around
a line, and a line's code as tokens.

An answer names its mutant by the scope around it and the code of the line,
not by the file or the layout, so that moving a function to another file,
or formatting it again, keeps its answers. The scope is read from braces and
the declaration before each, never from inside a function body.
"""

from __future__ import annotations

import re

TOP_LEVEL = "(top level)"

# Comments, string and character literals, and preprocessor lines (with their
# continuations) are blanked before the braces are read; newlines stay, so
# that positions keep their line.
_BLANKED = re.compile(
    r"//[^\n]*|/\*.*?(?:\*/|\Z)|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"
    r"|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*",
    re.DOTALL | re.MULTILINE)


def _blank(match):
    text = match.group()
    if text[0] in "\"'":  # keep the quotes, so that extern "C" still reads as one
        return text[0] + " " * (len(text) - 2) + text[-1]
    return re.sub(r"[^\n]", " ", text)


def blank_non_code(source: str) -> str:
    return _BLANKED.sub(_blank, source)


_COMMENT_OR_LITERAL = re.compile(
    r"//[^\n]*|/\*.*?(?:\*/|\Z)|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.DOTALL)
_TOKEN = re.compile(r"\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'|\w+|\S")


def without_comments(text: str) -> str:
    """C++ text with each comment made one space; literals stay."""
    return _COMMENT_OR_LITERAL.sub(lambda m: " " if m.group().startswith("/") else m.group(), text)


def code_tokens(lines) -> str:
    """The code of some lines as tokens parted by one space: comments gone,
    and the same for any spacing or line breaks."""
    return " ".join(_TOKEN.findall(without_comments("\n".join(lines))))


_QUALIFIERS = re.compile(
    r"(?:\s*(?:const|noexcept\s*(?:\([^()]*\))?|override|final|mutable|volatile|&&|&))*\s*"
    r"(?:->.*|:.*)?", re.DOTALL)
_TYPE_HEAD = re.compile(
    r"(?:typedef\s+)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\b\s*"
    r"(?:alignas\s*\([^()]*\)\s*)?(\w+)?")
_NAME_BEFORE_PAREN = re.compile(
    r"(operator\s*(?:\(\s*\)|\[\s*\]|[^\s\w(]+|\w+)|~?\w+(?:\s*::\s*~?\w+)*)\s*(?:<[^(){};]*>)?\s*$")


def _without_template_prefix(head: str) -> str:
    while head.startswith("template"):
        rest = head[len("template"):].lstrip()
        if not rest.startswith("<"):
            break
        depth = 0
        for i, ch in enumerate(rest):
            depth += ch == "<"
            depth -= ch == ">"
            if depth == 0:
                head = rest[i + 1:].lstrip()
                break
        else:
            break
    return head


def _parameter_parens(head: str):
    """(start, end) of the parameter list of a function head, or None."""
    operator_call = re.search(r"\boperator\s*\(\s*\)", head)
    start = head.find("(", operator_call.end() if operator_call else 0)
    if start < 0 or "=" in head[:operator_call.start() if operator_call else start].replace(
            "==", "").replace("operator=", ""):
        return None
    depth = 0
    for i in range(start, len(head)):
        depth += head[i] == "("
        depth -= head[i] == ")"
        if depth == 0:
            return start, i
    return None


def classify(head: str):
    """What a brace at namespace or class level opens, from the declaration
    before it: ('transparent' | 'type' | 'function' | 'member init' | 'init', name)."""
    head = " ".join(head.split())
    if re.match(r"(?:inline\s+)?namespace\b", head) or re.fullmatch(r'extern\s*"\s*"', head):
        return "transparent", None
    head = _without_template_prefix(head)
    type_head = _TYPE_HEAD.match(head)
    if type_head and "=" not in head and "(" not in head[:type_head.end()]:
        return "type", type_head.group(1) or "(anonymous)"
    parens = _parameter_parens(head)
    if parens is None:
        return "init", None
    after = head[parens[1] + 1:]
    name = _NAME_BEFORE_PAREN.search(head[:parens[0]])
    if not name or not _QUALIFIERS.fullmatch(after):
        return "init", None
    if re.search(r"(?<!:):(?!:)", after) and re.search(r"[\w>]$", head):
        return "member init", None  # a constructor's `member_{...}`, before its body
    return "function", re.sub(r"\s*::\s*", "::", " ".join(name.group(1).split()))


def line_scopes(source: str) -> list[str]:
    """The scope of each line of `source`: the names of the types and the
    function around it joined by '::' (namespaces left out), or TOP_LEVEL.
    A line that opens a function, or a line of its head, is in that function."""
    code = blank_non_code(source)
    line_starts = [0] + [m.end() for m in re.finditer("\n", code)]
    scopes: list[tuple] = [()] * len(line_starts)
    stack: list[tuple] = []   # (kind, name)
    path: tuple = ()
    head_start = None
    line = 0

    def note(at_line, names):
        if len(names) > len(scopes[at_line]):
            scopes[at_line] = names

    for pos, ch in enumerate(code):
        if ch == "\n":
            line += 1
            note(line, path)
            continue
        in_function = any(kind == "function" for kind, _ in stack)
        in_init = bool(stack) and stack[-1][0] in ("init", "member init")
        if ch == "{":
            if in_function or in_init:
                stack.append(("block" if in_function else "init", None))
                continue
            kind, name = classify(code[head_start:pos] if head_start is not None else "")
            stack.append((kind, name))
            if kind in ("type", "function"):
                path = path + (name,)
                first = line if head_start is None else code.count("\n", 0, head_start)
                for at in range(first, line + 1):
                    note(at, path)
            if kind not in ("init", "member init"):
                head_start = None
        elif ch == "}":
            kind, _ = stack.pop() if stack else ("transparent", None)
            if kind in ("type", "function"):
                path = path[:-1]
            if kind not in ("init", "member init", "block"):
                head_start = None
        elif ch == ";" and not in_function and not in_init:
            head_start = None
        elif (ch == ":" and not in_function and not in_init and head_start is not None
              and code[head_start:pos].strip() in ("public", "private", "protected")):
            head_start = None
        elif not ch.isspace() and head_start is None and not in_function:
            head_start = pos
        if not ch.isspace():
            note(line, path)
    return ["::".join(names) if names else TOP_LEVEL for names in scopes]


_DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b")


def conditional_lines(source: str) -> set:
    """The numbers (from 1) of the lines from each #if to its #endif, both
    included: code that the preprocessor may leave out of a build."""
    inside, depth = set(), 0
    for number, line in enumerate(source.splitlines(), 1):
        directive = _DIRECTIVE.match(line)
        if directive and directive.group(1).startswith("if"):
            depth += 1
        if depth:
            inside.add(number)
        if directive and directive.group(1) == "endif":
            depth = max(0, depth - 1)
    return inside
