"""The mutants of a file of src/: universalmutator's output as records that
say where each stands, and the sample that a seed draws from them."""

from __future__ import annotations

import dataclasses
import hashlib
import re
import shutil
import subprocess
import sys
from pathlib import Path

from . import ROOT
from .cpp_text import code_tokens, conditional_lines, line_scopes, without_comments

BIN = Path(sys.executable).parent


@dataclasses.dataclass
class Mutant:
    file: str
    line: int            # 1-based number of the first original line
    old: list            # the original lines (with newlines)
    new: list            # what replaces them
    scope: str           # the function or type around it (cpp_text.line_scopes)
    occurrence: int = 1  # among mutants of equal file, scope and code, counted from the top
    draw_id: str = ""    # what the sample draws by (draw_ids)
    conditional: bool = False  # all its lines between an #if and its #endif

    @property
    def original_code(self):
        return code_tokens(self.old)

    @property
    def mutant_code(self):
        return code_tokens(self.new)

    @property
    def key(self):
        """What an answer names: no file and no line number, so that moving
        the function, within its file or to another, keeps the answer."""
        return (self.scope, self.original_code, self.mutant_code, self.occurrence)

    @property
    def ident(self):
        return self.draw_id

    def apply(self, lines):
        i = self.line - 1
        return "".join(lines[:i] + self.new + lines[i + len(self.old):])

    def diff(self, lines, context=2):
        i = self.line - 1
        start = max(0, i - context)
        end = min(len(lines), i + len(self.old) + context)
        out = [f"@@ {self.file}:{self.line} @@"]
        out += ["  " + line.rstrip("\n") for line in lines[start:i]]
        out += ["- " + line.rstrip("\n") for line in self.old]
        out += ["+ " + line.rstrip("\n") for line in self.new]
        out += ["  " + line.rstrip("\n") for line in lines[i + len(self.old):end]]
        return "\n".join(out)


def number_occurrences(mutants, key):
    """Sets each mutant's occurrence: its place, from the top, among the
    mutants with an equal `key`."""
    counts = {}
    for m in sorted(mutants, key=lambda m: m.line):
        counts[key(m)] = counts.get(key(m), 0) + 1
        m.occurrence = counts[key(m)]


# ---------------------------------------------------------------------------
# The draw. The sample of a seed orders the mutants by a hash of the seed and
# each mutant's draw id, so that an edit elsewhere in the file leaves the
# choice of the others alone. The id is made as it was when the answers were
# written (the file, the line at column 0 above that opens a declaration, the
# stripped text), so that the default seed keeps drawing the sample they
# answer.

_DECLARATION_START = re.compile(r"^[A-Za-z_]")
_NOT_DECLARATIONS = ("namespace", "#", "public:", "private:", "protected:")


def declaration_above(lines, index):
    for j in range(index - 1, -1, -1):
        line = lines[j]
        if _DECLARATION_START.match(line) and not line.startswith(_NOT_DECLARATIONS):
            return line.strip()
    return ""


def draw_ids(mutants, lines):
    """Sets each mutant's draw id."""
    def stripped(m):
        above = declaration_above(lines, m.line - 1)
        return (m.file, above, "\n".join(line.strip() for line in m.old),
                "\n".join(line.strip() for line in m.new))

    counts = {}
    for m in sorted(mutants, key=lambda m: m.line):
        base = stripped(m)
        counts[base] = counts.get(base, 0) + 1
        text = "\0".join(map(str, (*base, counts[base])))
        m.draw_id = hashlib.sha256(text.encode()).hexdigest()[:12]


def sample(mutants, n, seed):
    """n mutants (all with n None) drawn by the seed, in line order."""
    ordered = sorted(mutants, key=lambda m: hashlib.sha256(
        f"{seed}\0{m.draw_id}".encode()).hexdigest())
    chosen = ordered if n is None else ordered[:n]
    return sorted(chosen, key=lambda m: m.line)


# ---------------------------------------------------------------------------
# Generation

def folded_code(text):
    """The code of a C++ source with comments removed and white space folded,
    to tell a mutant that changed only a comment."""
    return " ".join(without_comments(text).split())


def universalmutator_output(path: str, source: str, cache: Path) -> list:
    """The mutant files universalmutator writes for `path`, in its order;
    kept in `cache` by the source's hash."""
    digest = hashlib.sha256(source.encode()).hexdigest()[:16]
    where = cache / f"{Path(path).name}-{digest}"
    if not (where / "done").exists():
        shutil.rmtree(where, ignore_errors=True)
        (where / "mutants").mkdir(parents=True)
        (where / Path(path).name).write_text(source)
        ran = subprocess.run([str(BIN / "mutate"), Path(path).name, "cpp", "--noCheck",
                              "--mutantDir", "mutants"],
                             cwd=where, capture_output=True, text=True)
        if ran.returncode != 0:
            raise SystemExit(f"universalmutator failed on {path}:\n"
                             f"{ran.stdout[-2000:]}{ran.stderr}")
        (where / "done").write_text("")
    number = re.compile(r"\.mutant\.(\d+)\.")
    return sorted((where / "mutants").iterdir(), key=lambda p: int(number.search(p.name).group(1)))


def changed_lines(lines, new_lines):
    """(first index, old lines, new lines) of the one place where a mutant
    differs: between the common head and tail."""
    head = 0
    while head < min(len(lines), len(new_lines)) and lines[head] == new_lines[head]:
        head += 1
    tail = 0
    longest_tail = min(len(lines), len(new_lines)) - head
    while tail < longest_tail and lines[-1 - tail] == new_lines[-1 - tail]:
        tail += 1
    old, new = lines[head:len(lines) - tail], new_lines[head:len(new_lines) - tail]
    if old:
        return head, old, new
    # A statement added after a line: that line, then the new one.
    if head == 0:
        return 0, lines[:1], new + lines[:1]
    return head - 1, lines[head - 1:head], lines[head - 1:head] + new


def generate(path: str, cache: Path, source: str | None = None):
    """Every mutant of `path` (read from the tree unless `source` is given),
    its lines, and the count of those dropped: only a comment changed, or the
    same code as an earlier mutant."""
    source = (ROOT / path).read_text() if source is None else source
    lines = source.splitlines(keepends=True)
    code = folded_code(source)
    scopes, conditional = line_scopes(source), conditional_lines(source)
    mutants, seen, dropped = [], set(), {"comment only": 0, "duplicate": 0}
    for mutant_file in universalmutator_output(path, source, cache):
        text = mutant_file.read_text()
        folded = folded_code(text)
        if folded == code or folded in seen:
            dropped["comment only" if folded == code else "duplicate"] += 1
            continue
        seen.add(folded)
        first, old, new = changed_lines(lines, text.splitlines(keepends=True))
        mutants.append(Mutant(path, first + 1, old, new, scopes[first], conditional=all(
            n in conditional for n in range(first + 1, first + 1 + len(old)))))
    number_occurrences(mutants, lambda m: m.key[:3])
    draw_ids(mutants, lines)
    return mutants, lines, dropped
