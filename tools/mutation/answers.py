"""The answers to survivors (tools/mutation/answers.txt) and how each finds
its mutant. The format is described at the head of answers.txt."""

from __future__ import annotations

import dataclasses
from pathlib import Path

from . import ROOT
from .cpp_text import code_tokens

ANSWERS = ROOT / "tools" / "mutation" / "answers.txt"

# The seed whose samples the answers were written for. Samples of any other
# seed are held out: their survivors show what answering did not tune.
ANSWERED_SEED = 20260101

# TEST: a test catches the mutant. EQUIVALENT: no input, memory fault or
# timing can tell it from the original; it leaves the score. UNTESTABLE: a
# real fault that no test can reach; it stays in the score as a miss.
VERDICTS = ("TEST", "EQUIVALENT", "UNTESTABLE")
NOT_CAUGHT = ("EQUIVALENT", "UNTESTABLE")


@dataclasses.dataclass
class Answer:
    file: str         # where the mutant stood when it was answered
    scope: str
    original: str     # code tokens (cpp_text.code_tokens)
    mutant: str
    occurrence: int
    verdict: str
    reason: str
    where: int        # line number in answers.txt

    @property
    def key(self):
        return (self.scope, self.original, self.mutant, self.occurrence)


FORMAT = ("an answer is the file, 'in: <scope>', optionally 'occurrence: <n>', '- ' and '+ ' "
          "lines, and last '<verdict>: <reason>' with a verdict of " + ", ".join(VERDICTS))


def parse_block(block, start, path):
    try:
        file = block[0].strip()
        if not block[1].startswith("in:"):
            raise ValueError
        scope = block[1].removeprefix("in:").strip()
        rest = block[2:]
        occurrence = 1
        if rest and rest[0].startswith("occurrence:"):
            occurrence = int(rest[0].split(":", 1)[1])
            rest = rest[1:]
        old = [line[2:] for line in rest if line.startswith("- ")]
        new = [line[2:] for line in rest if line.startswith("+ ")]
        verdict, _, reason = rest[-1].partition(":")
        if not scope or not old or verdict not in VERDICTS or not reason.strip():
            raise ValueError
    except (IndexError, ValueError):
        raise SystemExit(f"{path}:{start}: {FORMAT}") from None
    return Answer(file, scope, code_tokens(old), code_tokens(new), occurrence, verdict,
                  reason.strip(), start)


def read_answers(path: Path = ANSWERS, text: str | None = None):
    """The answers of answers.txt: blocks parted by blank lines; lines that
    start with # are comments."""
    if text is None:
        if not path.exists():
            return []
        text = path.read_text()
    answers, block, start = [], [], 0
    for number, line in enumerate([*text.splitlines(), ""], 1):
        if line.startswith("#"):
            continue
        if line.strip():
            if not block:
                start = number
            block.append(line)
        elif block:
            answers.append(parse_block(block, start, path))
            block = []
    seen = {}
    for a in answers:
        first = seen.setdefault((a.file, a.key), a)
        if first is not a:
            raise SystemExit(f"{path}:{a.where}: answers the mutant of "
                             f"{path.name}:{first.where} again")
    return answers


@dataclasses.dataclass
class Matching:
    """Which answer belongs to which mutant, read against every mutant of
    every file of src/. An answer matches the mutant of equal key in
    whatever file it stands; where the same key stands in more than one
    file, only the one in the answer's file."""

    by_key: dict       # key -> answers
    files_of_key: dict  # key -> the files whose mutants have it
    stale: list        # answers that match no mutant
    moved: list        # (answer, the file its mutant stands in now)

    def answer_for(self, mutant):
        candidates = self.by_key.get(mutant.key, [])
        if len(candidates) == 1 and len(self.files_of_key.get(mutant.key, ())) <= 1:
            return candidates[0]
        return next((a for a in candidates if a.file == mutant.file), None)


def match(answers, mutants):
    """The Matching of `answers` against `mutants` (of every file)."""
    by_key, files_of_key = {}, {}
    for a in answers:
        by_key.setdefault(a.key, []).append(a)
    for m in mutants:
        files_of_key.setdefault(m.key, set()).add(m.file)
    stale, moved = [], []
    for a in answers:
        files = files_of_key.get(a.key, set())
        if len(files) == 1 and a.file not in files:
            moved.append((a, next(iter(files))))
        elif a.file not in files:
            stale.append(a)
    return Matching(by_key, files_of_key, stale, moved)


def answer_block(m):
    """The block to paste into answers.txt for the survivor `m`."""
    lines = [m.file, f"in: {m.scope}"]
    if m.occurrence > 1:
        lines.append(f"occurrence: {m.occurrence}")
    lines += ["- " + line.strip() for line in m.old]
    lines += ["+ " + line.strip() for line in m.new]
    lines.append("EQUIVALENT: <why no input can tell>  or  UNTESTABLE: <why no test can reach "
                 "it>  or  TEST: <the test that now fails>")
    return "\n".join(lines)
