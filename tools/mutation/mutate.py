"""Mutation testing of src/: plants one fault at a time and runs the tests of that file.

Usage: python tools/mutation/mutate.py [--files F ...] [--mutants N|all] [--jobs J]
                                       [--seed S] [--out DIR] [--strict]

universalmutator (its C++ rules, `mutate FILE cpp --noCheck`) writes every
mutant of a file; this script samples them, builds and tests each one in a
copy of the tree, and writes a report. The tree of the repository is never
changed: each job has its own copy (OUT/jobs/<n>/tree), refreshed from the
working tree at the start of every run, with CMake build folders of its own
that rebuild only what a mutant changed.

A mutant goes through the stages of its file's plan (PLANS) in order and is
caught by the first one that fails or runs past its time limit; one that no
stage catches survives. A build that fails counts the mutant as not
compiling. Every stage is first run once on the unchanged tree: it must pass
there, and its time sets the limit (LIMIT_FACTOR times it, plus LIMIT_SLACK).

tools/mutation/answers.txt answers survivors (see its head); the report
(OUT/report.md) keeps answered survivors apart from unanswered ones, and
OUT/results.json holds every mutant's outcome.
"""

from __future__ import annotations

import argparse
import dataclasses
import datetime
import hashlib
import json
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ANSWERS = ROOT / "tools" / "mutation" / "answers.txt"
PYTHON = sys.executable
BIN = Path(sys.executable).parent

# The kernel headers: the umbrella header and every header it includes, and
# the Python-free scan of tidyarray that the native kernel test also runs.
KERNEL_UMBRELLA = "src/common/int32_kernels.hpp"
KERNELS = frozenset(
    [KERNEL_UMBRELLA, "src/tidyarray/zero_fill_scan.hpp"]
    + [f"src/common/{name}" for name in
       re.findall(r'^#include "([\w.]+)"', (ROOT / KERNEL_UMBRELLA).read_text("utf-8"), re.M)])
DEFAULT_SEED = 20260101
# Without --mutants: every mutant of the kernel headers, this many of each other file.
DEFAULT_SAMPLE = 25
GOALS = {f: 98.0 for f in KERNELS}
DEFAULT_GOAL = 95.0

LIMIT_FACTOR = 3.0
LIMIT_SLACK = 10.0
BUILD_LIMIT = 240.0  # a build normally takes seconds; some mutants send the compiler into a loop
BASELINE_ATTEMPTS = 3

STRICT = ["-std=c++20", "-Wall", "-Wextra", "-Werror"]
SANITIZERS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined"]
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}


# ---------------------------------------------------------------------------
# Stages and plans


@dataclasses.dataclass(frozen=True)
class Stage:
    name: str
    kind: str                 # "native" (the kernel test program) or "pytest"
    flags: tuple = ()         # native: compiler flags
    build: str = "plain"      # pytest: the module build the tests import
    tests: tuple = ()         # pytest: paths under tests/, and pytest options


NATIVE = Stage("native test", "native", ("-O1",))
NATIVE_SANITIZED = Stage("native test, sanitized", "native", ("-O1", "-g", *SANITIZERS))
# The packaging test of the installed distribution asks for the modules in
# .venv, not a side build's; the benchmark's smoke test checks no behaviour
# of src/. The native kernel test has its own stages.
REST_IGNORED = ("--ignore=tests/packaging/test_metadata.py", "--ignore=tests/bench",
                "--ignore=tests/kernels")
# Tests that fail now and then on a busy machine by themselves, and so would
# count mutants as caught that they never saw: left out of every stage.
FLAKY = ("tests/tidyarray/test_hostile_numpy.py::test_hostile_np_gets_a_sorted_list_or_a_clean_"
         "exception[quick: a thread rewrites the input during qsort]",)


def suite(folders):
    return Stage(" + ".join(folders), "pytest", tests=tuple(folders))


def rest(folders):
    ignored = tuple(f"--ignore={folder}" for folder in folders)
    return Stage("rest of the suite", "pytest", tests=("tests", *REST_IGNORED, *ignored))


def sanitized(folders):
    return Stage(" + ".join(folders) + ", sanitized", "pytest", build="sanitized",
                 tests=tuple(folders))


def module_plan(folders):
    return [suite(folders), sanitized(folders), rest(folders)]


BOTH = ["tests/tidylist", "tests/tidyarray"]


def plan_for(path: str) -> list[Stage]:
    """The stages that test a file of src/, cheapest first."""
    if path in KERNELS:
        # The native test, plain and sanitized, reaches every loop and stop;
        # the module suites see what it cannot, the loops' use by the modules.
        return [NATIVE, NATIVE_SANITIZED, suite(BOTH)]
    if path.startswith("src/common/"):
        return module_plan(BOTH)
    if path.startswith("src/tidylist/"):
        return module_plan(["tests/tidylist"])
    if path.startswith("src/tidyarray/"):
        return module_plan(["tests/tidyarray"])
    raise SystemExit(f"no test plan for {path}")


def source_files() -> list[str]:
    files = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "src").rglob("*")
                   if p.suffix in (".hpp", ".cpp"))
    return sorted(files, key=lambda f: (f not in KERNELS, f))


# ---------------------------------------------------------------------------
# Mutants


@dataclasses.dataclass
class Mutant:
    file: str
    line: int            # 1-based number of the first original line
    old: list            # the original lines (with newlines)
    new: list            # what replaces them
    scope: str           # the nearest line above at column 0 that opens a declaration
    occurrence: int = 1  # among mutants of equal file, scope, old and new text

    @property
    def original_text(self):
        return "\n".join(line.strip() for line in self.old)

    @property
    def mutant_text(self):
        return "\n".join(line.strip() for line in self.new)

    @property
    def key(self):
        return (self.file, self.scope, self.original_text, self.mutant_text, self.occurrence)

    @property
    def ident(self):
        return hashlib.sha256("\0".join(map(str, self.key)).encode()).hexdigest()[:12]

    def apply(self, lines):
        i = self.line - 1
        return "".join(lines[:i] + self.new + lines[i + len(self.old):])

    def diff(self, lines, context=2):
        i = self.line - 1
        start = max(0, i - context)
        end = min(len(lines), i + len(self.old) + context)
        out = [f"@@ {self.file}:{self.line} @@"]
        out += ["  " + text.rstrip("\n") for text in lines[start:i]]
        out += ["- " + text.rstrip("\n") for text in self.old]
        out += ["+ " + text.rstrip("\n") for text in self.new]
        out += ["  " + text.rstrip("\n") for text in lines[i + len(self.old):end]]
        return "\n".join(out)


SCOPE_START = re.compile(r"^[A-Za-z_]")
NOT_SCOPES = ("namespace", "#", "public:", "private:", "protected:")


def scope_of(lines, index):
    for j in range(index - 1, -1, -1):
        line = lines[j]
        if SCOPE_START.match(line) and not line.startswith(NOT_SCOPES):
            return line.strip()
    return ""


COMMENT_OR_LITERAL = re.compile(r"//[^\n]*|/\*.*?(?:\*/|\Z)"
                                r"|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'",
                                re.DOTALL)


def without_comments(text):
    """The code of a C++ source with comments removed and white space folded,
    to tell a mutant that changed only a comment."""
    code = COMMENT_OR_LITERAL.sub(lambda m: " " if m.group().startswith("/") else m.group(), text)
    return " ".join(code.split())


def generate(path: str, cache: Path):
    """Every mutant universalmutator writes for `path`, as Mutant records, and
    the count of those dropped: only a comment changed, or the same code as
    an earlier mutant."""
    source = (ROOT / path).read_text()
    digest = hashlib.sha256(source.encode()).hexdigest()[:16]
    where = cache / f"{Path(path).name}-{digest}"
    done = where / "done"
    if not done.exists():
        shutil.rmtree(where, ignore_errors=True)
        (where / "mutants").mkdir(parents=True)
        (where / Path(path).name).write_text(source)
        ran = subprocess.run([str(BIN / "mutate"), Path(path).name, "cpp", "--noCheck",
                              "--mutantDir", "mutants"],
                             cwd=where, capture_output=True, text=True)
        if ran.returncode != 0:
            raise SystemExit(f"universalmutator failed on {path}:\n"
                             f"{ran.stdout[-2000:]}{ran.stderr}")
        done.write_text("")
    lines = source.splitlines(keepends=True)
    code = without_comments(source)
    number = re.compile(r"\.mutant\.(\d+)\.")
    mutants, seen, dropped = [], set(), {"comment only": 0, "duplicate": 0}
    files = sorted((where / "mutants").iterdir(),
                   key=lambda p: int(number.search(p.name).group(1)))
    for mutant_file in files:
        text = mutant_file.read_text()
        folded = without_comments(text)
        if folded == code:
            dropped["comment only"] += 1
            continue
        if folded in seen:
            dropped["duplicate"] += 1
            continue
        seen.add(folded)
        new_lines = text.splitlines(keepends=True)
        # One place changed: the lines between the common head and tail.
        head = 0
        while head < min(len(lines), len(new_lines)) and lines[head] == new_lines[head]:
            head += 1
        tail = 0
        while (tail < min(len(lines), len(new_lines)) - head and
               lines[-1 - tail] == new_lines[-1 - tail]):
            tail += 1
        old, new, first = lines[head:len(lines) - tail], new_lines[head:len(new_lines) - tail], head
        if not old:  # a statement added after a line: that line, then the new one
            if head == 0:
                old, new = lines[:1], new + lines[:1]
            else:
                old, new, first = lines[head - 1:head], lines[head - 1:head] + new, head - 1
        mutants.append(Mutant(path, first + 1, old, new, scope_of(lines, first)))
    counts = {}
    for m in sorted(mutants, key=lambda m: m.line):
        base = m.key[:4]
        counts[base] = counts.get(base, 0) + 1
        m.occurrence = counts[base]
    return mutants, lines, dropped


def sample(mutants, n, seed):
    """n mutants chosen by a hash of the seed and each mutant's key, so that
    an edit elsewhere in the file leaves the choice of the others alone."""
    ordered = sorted(mutants, key=lambda m: hashlib.sha256(
        f"{seed}\0{m.ident}".encode()).hexdigest())
    chosen = ordered if n is None else ordered[:n]
    return sorted(chosen, key=lambda m: m.line)


# ---------------------------------------------------------------------------
# Answers


@dataclasses.dataclass
class Answer:
    file: str
    scope: str
    original: str
    mutant: str
    occurrence: int
    verdict: str      # TEST or EQUIVALENT
    reason: str
    where: int        # line number in answers.txt
    used: bool = False

    @property
    def key(self):
        return (self.file, self.scope, self.original, self.mutant, self.occurrence)


VERDICTS = ("TEST", "EQUIVALENT")


def read_answers(path=ANSWERS):
    """The answers of answers.txt: blocks parted by blank lines, lines with #
    first are comments. A block is the file, `in: <scope>`, optionally
    `occurrence: <n>`, the original line(s) after "- ", the mutant's after
    "+ ", and last `TEST: <reason>` or `EQUIVALENT: <reason>`."""
    if not path.exists():
        return []
    answers, block, start = [], [], 0
    lines = path.read_text().splitlines()
    for number, line in enumerate([*lines, ""], 1):
        if line.startswith("#"):
            continue
        if line.strip():
            if not block:
                start = number
            block.append(line)
            continue
        if not block:
            continue
        try:
            file = block[0].strip()
            scope = block[1].removeprefix("in:").strip() if block[1].startswith("in:") else None
            rest_ = block[2:]
            occurrence = 1
            if rest_ and rest_[0].startswith("occurrence:"):
                occurrence = int(rest_[0].split(":", 1)[1])
                rest_ = rest_[1:]
            old = [text[2:].strip() for text in rest_ if text.startswith("- ")]
            new = [text[2:].strip() if text.startswith("+ ") else "" for text in rest_
                   if text.startswith("+ ") or text == "+"]
            verdict, _, reason = rest_[-1].partition(":")
            if scope is None or not old or verdict not in VERDICTS or not reason.strip():
                raise ValueError
        except (IndexError, ValueError):
            raise SystemExit(f"{path}:{start}: an answer is the file, 'in: <scope>', '- ' and "
                             f"'+ ' lines, and 'TEST: <reason>' or 'EQUIVALENT: <reason>'"
                             ) from None
        answers.append(Answer(file, scope, "\n".join(old), "\n".join(new), occurrence,
                              verdict, reason.strip(), start))
        block = []
    return answers


def answer_block(m: Mutant):
    lines = [m.file, f"in: {m.scope}"]
    if m.occurrence > 1:
        lines.append(f"occurrence: {m.occurrence}")
    lines += ["- " + text.strip() for text in m.old]
    lines += ["+ " + text.strip() for text in m.new]
    lines.append("EQUIVALENT: <why no input can tell>  or  TEST: <the test that now fails>")
    return "\n".join(lines)


# ---------------------------------------------------------------------------
# Running commands


class Stopped(Exception):
    """The run was interrupted."""


STOP = threading.Event()
RUNNING: set = set()
RUNNING_LOCK = threading.Lock()


def run(command, cwd, env=None, limit=None, stop_on=None):
    """Runs a command in a process group of its own. Returns (status, output
    tail, seconds, timed_out). With `stop_on`, the group is ended as soon as a
    line of output starts with it (status 1)."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               start_new_session=True)
    with RUNNING_LOCK:
        RUNNING.add(process)
    timed_out = threading.Event()

    def end():
        timed_out.set()
        kill(process)

    timer = threading.Timer(limit, end) if limit else None
    if timer:
        timer.start()
    tail, stopped_early = [], False
    try:
        for line in process.stdout:
            tail = (tail + [line])[-40:]
            if stop_on and line.startswith(stop_on):
                stopped_early = True
                kill(process)
                break
        process.wait()
    finally:
        if timer:
            timer.cancel()
        process.stdout.close()
        with RUNNING_LOCK:
            RUNNING.discard(process)
    if STOP.is_set():
        raise Stopped
    status = 1 if stopped_early else process.returncode
    return status, "".join(tail), time.monotonic() - start, timed_out.is_set()


def kill(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# ---------------------------------------------------------------------------
# A job: a tree copy and its builds


def tracked_files():
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
                            cwd=ROOT, capture_output=True, check=True).stdout
    return [f for f in listed.decode().split("\0") if f and (ROOT / f).is_file()]


def refresh_tree(tree: Path, files):
    """Makes `tree` hold the working tree's files, copying only those that
    differ so that the builds stay incremental; removes any other file."""
    wanted = set(files)
    for f in files:
        source, target = ROOT / f, tree / f
        data = source.read_bytes()
        if not target.exists() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
    for path in tree.rglob("*"):
        rel = path.relative_to(tree).as_posix()
        if path.is_file() and rel not in wanted and not any(
                part in ("__pycache__", ".pytest_cache", ".hypothesis") for part in path.parts):
            path.unlink()


class Baselines:
    """Each stage's run over the unchanged tree, once per run: it must pass,
    and its time gives the stage's limit."""

    def __init__(self):
        self.lock = threading.Lock()
        self.limits = {}
        self.locks = {}
        self.seconds = {}
        self.flaky = []

    def ready(self, stage):
        with self.lock:
            return stage in self.limits

    def limit(self, stage, job):
        with self.lock:
            stage_lock = self.locks.setdefault(stage, threading.Lock())
        with stage_lock:
            if stage not in self.limits:
                # A test that fails now and then under load must not stop
                # the run, but it is reported: it makes mutants look caught.
                for attempt in range(1, BASELINE_ATTEMPTS + 1):
                    job.log(f"baseline: {stage.name}"
                            + (f", attempt {attempt}" if attempt > 1 else ""))
                    outcome, detail, seconds = job.run_stage(stage, limit=None)
                    if outcome == "passed":
                        break
                    self.flaky.append((stage.name, first_failure(detail)))
                    job.log(f"baseline of {stage.name} {outcome}: {first_failure(detail)}")
                else:
                    raise SystemExit(f"the unchanged tree fails the stage '{stage.name}' "
                                     f"({outcome}):\n{detail}")
                self.seconds[stage] = seconds
                self.limits[stage] = LIMIT_FACTOR * seconds + LIMIT_SLACK
            return self.limits[stage]


class Job:
    def __init__(self, number, out: Path, files, log):
        self.number = number
        self.dir = out / "jobs" / str(number)
        self.tree = self.dir / "tree"
        self.log = log
        self.tree.mkdir(parents=True, exist_ok=True)
        refresh_tree(self.tree, files)
        self.configured = set()

    def env(self, build):
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_PRELOAD", "PYTHONPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                            "PYTHONMALLOC")}
        env["CI"] = "true"  # hypothesis: the same examples every run, no database
        if build is not None:
            env["PYTHONPATH"] = str(self.site(build))
        if build == "sanitized":
            libasan = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                                     text=True).stdout.strip()
            env.update(SANITIZER_ENV, LD_PRELOAD=libasan, PYTHONMALLOC="malloc")
        return env

    def site(self, build):
        return self.dir / f"site-{build}"

    def configure(self, build):
        if build in self.configured:
            return
        cmake_dir = self.dir / f"cmake-{build}"
        if not (cmake_dir / "build.ninja").exists():
            options = ["-DCMAKE_BUILD_TYPE=Release"]
            if build == "sanitized":
                options = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTIDY_SANITIZE=ON"]
            status, output, _, _ = run(
                [str(BIN / "cmake"), "-S", str(self.tree), "-B", str(cmake_dir), "-G", "Ninja",
                 f"-DCMAKE_MAKE_PROGRAM={BIN / 'ninja'}", f"-DPython_EXECUTABLE={PYTHON}",
                 "-DTIDY_WERROR=ON", "-DTIDY_BENCH_MODULE=OFF",
                 f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={self.site(build)}", *options],
                cwd=self.dir, env=self.env(None))
            if status != 0:
                raise SystemExit(f"cmake failed for the {build} build of job {self.number}:\n"
                                 f"{output}")
        status, output, _, _ = run([str(BIN / "ninja"), "-C", str(cmake_dir)], cwd=self.dir,
                                   env=self.env(None), limit=BUILD_LIMIT)
        if status != 0:
            raise SystemExit(f"the unchanged tree does not build ({build}):\n{output}")
        checked = run([PYTHON, str(ROOT / "tools" / "check_site_build.py"), str(self.site(build)),
                       *(["libasan"] if build == "sanitized" else [])],
                      cwd=self.dir, env=self.env(build))
        if checked[0] != 0:
            raise SystemExit(f"job {self.number} does not import its {build} build:\n{checked[1]}")
        self.configured.add(build)

    def build(self, build):
        self.configure(build)
        status, output, _, _ = run([str(BIN / "ninja"), "-C", str(self.dir / f"cmake-{build}")],
                                   cwd=self.dir, env=self.env(None), limit=BUILD_LIMIT)
        return status == 0, output

    def run_stage(self, stage: Stage, limit):
        """('passed' | 'failed' | 'timed out' | 'not compiling', detail, seconds)"""
        start = time.monotonic()
        if stage.kind == "native":
            program = self.dir / ("native-"
                                  + hashlib.sha1(str(stage.flags).encode()).hexdigest()[:8])
            cxx = shlex.split(os.environ.get("CXX", "")) or ["c++"]
            status, output, _, _ = run(
                [*cxx, *STRICT, *stage.flags, "tests/kernels/int32_kernels_test.cpp", "-o",
                 str(program)], cwd=self.tree, env=self.env(None), limit=BUILD_LIMIT)
            if status != 0:
                return "not compiling", output, time.monotonic() - start
            left = None if limit is None else max(1.0, limit - (time.monotonic() - start))
            status, output, _, timed_out = run([str(program)], cwd=self.tree,
                                               env={**self.env(None), **SANITIZER_ENV},
                                               limit=left, stop_on="FAILED")
        else:
            built, output = self.build(stage.build)
            if not built:
                return "not compiling", output, time.monotonic() - start
            left = None if limit is None else max(1.0, limit - (time.monotonic() - start))
            status, output, _, timed_out = run(
                [PYTHON, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider",
                 *(f"--deselect={test}" for test in FLAKY), *stage.tests],
                cwd=self.tree, env=self.env(stage.build), limit=left)
            # pytest's usage error (4) or no tests (5) on the unchanged tree
            # is the machinery's fault, and the baseline reports it; on a
            # mutant it may be the mutant's (a module that fails to import
            # stops the conftest files).
        seconds = time.monotonic() - start
        if timed_out:
            return "timed out", output, seconds
        return ("passed" if status == 0 else "failed"), output, seconds

    def test(self, mutant: Mutant, lines, baselines: Baselines):
        """(outcome, the stage that caught it, the first line of its failure)"""
        target = self.tree / mutant.file
        original, changed = "".join(lines), mutant.apply(lines)
        self.spent = 0.0
        try:
            for stage in plan_for(mutant.file):
                if not baselines.ready(stage) or (stage.kind == "pytest" and
                                                  stage.build not in self.configured):
                    # The baseline and the first build of a job see the unchanged tree.
                    target.write_text(original)
                    if stage.kind == "pytest":
                        self.configure(stage.build)
                    limit = baselines.limit(stage, self)
                else:
                    limit = baselines.limit(stage, self)
                target.write_text(changed)
                outcome, detail, seconds = self.run_stage(stage, limit)
                self.spent += seconds
                if outcome != "passed":
                    return outcome, stage.name, first_failure(detail)
            return "survived", "", ""
        finally:
            target.write_text(original)


def first_failure(output):
    for line in output.splitlines():
        if line.startswith(("FAILED", "ERROR", "E   ")) or "error:" in line or "ERROR:" in line:
            return line.strip()[:300]
    lines = [text for text in output.splitlines() if text.strip()]
    return lines[-1].strip()[:300] if lines else ""


# ---------------------------------------------------------------------------
# Report


def score(caught, compiled, equivalent):
    counted = compiled - equivalent
    return 100.0 * caught / counted if counted else 100.0


def write_report(out: Path, runs, answers, settings, elapsed, stale, flaky=()):
    files = list(runs)
    md = ["# Mutation testing of src/", ""]
    md.append(f"{settings} — {elapsed / 60:.1f} min.")
    md.append("")
    md.append("Score = caught / (compiled − answered EQUIVALENT); caught includes time-outs.")
    md.append("")
    md.append("| file | generated | sampled | not compiling | caught (timed out) | survived, "
              "unanswered | EQUIVALENT | score | goal | job-minutes |")
    md.append("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|")
    totals = {}
    unanswered, equivalent, broken = [], [], []
    for f in files:
        r = runs[f]
        results = r["results"]
        def by(outcome, results=results):
            return [x for x in results if x["outcome"] == outcome]

        caught = by("failed") + by("timed out")
        survived = by("survived")
        eq = [x for x in survived if x["answer"] and x["answer"].verdict == "EQUIVALENT"]
        una = [x for x in survived if x not in eq]
        compiled = len(results) - len(by("not compiling"))
        s = score(len(caught), compiled, len(eq))
        goal = GOALS.get(f, DEFAULT_GOAL)
        met = "met" if s >= goal and not una else "**missed**"
        ran = (f"{len(results)}" if len(results) == r["planned"]
               else f"{len(results)} of {r['planned']}")
        md.append(f"| `{f}` | {r['generated']} | {ran} | {len(by('not compiling'))} | "
                  f"{len(caught)} ({len(by('timed out'))}) | {len(una)} | {len(eq)} | {s:.1f} % | "
                  f"{goal:.0f} %, {met} | {sum(x['seconds'] for x in results) / 60:.1f} |")
        totals[f] = {"score": s, "met": met == "met"}
        unanswered += una
        equivalent += eq
        broken += [x for x in caught if x["answer"] and x["answer"].verdict == "EQUIVALENT"]
    md.append("")
    md.append("Generated counts the mutants universalmutator wrote, less those that change only "
              "a comment or repeat an earlier mutant's code. Job-minutes add up the time of the "
              "stages each mutant went through, baselines left out: divided by the number of "
              "jobs, about the wall time on that many cores.")
    md.append("")
    if flaky:
        md.append("Baseline failures on the unchanged tree, passed on a later attempt (a flaky "
                  "test makes mutants look caught):")
        md.append("")
        md += [f"- {stage}: `{line}`" for stage, line in flaky]
        md.append("")
    stage_counts = {}
    for f in files:
        for x in runs[f]["results"]:
            if x["outcome"] in ("failed", "timed out"):
                stage_counts[x["stage"]] = stage_counts.get(x["stage"], 0) + 1
    if stage_counts:
        md.append("Caught by stage: "
                  + ", ".join(f"{k} {v}" for k, v in stage_counts.items()) + ".")
        md.append("")

    def listing(title, items, with_answer):
        md.append(f"## {title} ({len(items)})")
        md.append("")
        for x in items:
            m = x["mutant"]
            md.append(f"### `{m.file}:{m.line}` ({m.ident})")
            md.append("")
            a = x["answer"]
            if with_answer:
                md.append(f"{a.verdict}: {a.reason}")
                md.append("")
            elif a:
                md.append(f"Answered {a.verdict} (answers.txt:{a.where}), yet it survives: "
                          f"{a.reason}")
                md.append("")
            md.append("```diff")
            md.append(m.diff(runs[m.file]["lines"]))
            md.append("```")
            if not with_answer:
                md.append("")
                md.append("Answer block for tools/mutation/answers.txt:")
                md.append("")
                md.append("```")
                md.append(answer_block(m))
                md.append("```")
            md.append("")

    listing("Survivors, unanswered", unanswered, False)
    if broken:
        listing("Caught, yet answered EQUIVALENT: the answer is wrong or a test is flaky",
                broken, True)
    listing("Survivors answered EQUIVALENT", equivalent, True)
    if stale:
        md.append(f"## Answers that match no mutant any more ({len(stale)})")
        md.append("")
        for a in stale:
            md.append(f"- answers.txt:{a.where}: `{a.file}` in `{a.scope}`: `{a.original}`")
        md.append("")
    (out / "report.md").write_text("\n".join(md) + "\n")

    data = {"settings": settings, "elapsed": elapsed, "flaky": list(flaky), "files": {},
            "mutants": []}
    for f in files:
        r = runs[f]
        data["files"][f] = {"generated": r["generated"], "planned": r["planned"],
                            "dropped": r["dropped"], "source": "".join(r["lines"])}
        for x in r["results"]:
            m = x["mutant"]
            data["mutants"].append({
                "file": m.file, "line": m.line, "id": m.ident, "scope": m.scope,
                "original": m.original_text, "mutant": m.mutant_text, "occurrence": m.occurrence,
                "old": m.old, "new": m.new, "outcome": x["outcome"], "stage": x["stage"],
                "detail": x["detail"], "seconds": round(x["seconds"], 2),
                "answer": x["answer"].verdict if x["answer"] else None})
    (out / "results.json").write_text(json.dumps(data, indent=1, ensure_ascii=False) + "\n")
    return totals, unanswered


# ---------------------------------------------------------------------------


def from_first_format(out, listed):
    """results.json as the first version of this script wrote it, a bare list
    of mutants, in the form of today: each mutant's lines from the file as it
    is now, matched by id (from its stripped text where its line is gone)."""
    data = {"settings": "an earlier run (its time is in its run.log)", "elapsed": 0.0,
            "flaky": [], "files": {}, "mutants": []}
    for f in dict.fromkeys(x["file"] for x in listed):
        mutants, lines, dropped = generate(f, out / "mutants")
        by_id = {m.ident: m for m in mutants}
        chosen = [x for x in listed if x["file"] == f]
        data["files"][f] = {"generated": len(mutants), "planned": len(chosen), "dropped": dropped,
                            "source": "".join(lines)}
        for x in chosen:
            m = by_id.get(x["id"])
            old, new = ((m.old, m.new, ) if m else
                        ([text + "\n" for text in x["original"].split("\n")],
                         [text + "\n" for text in x["mutant"].split("\n")]))
            data["mutants"].append({**x, "line": m.line if m else x["line"], "old": old,
                                    "new": new})
    return data


def report_again(out, answers, by_key, strict):
    """The report of the run in `out`, with the answers read anew."""
    data = json.loads((out / "results.json").read_text())
    if isinstance(data, list):
        data = from_first_format(out, data)
    runs = {}
    for f, info in data["files"].items():
        runs[f] = {"generated": info["generated"], "planned": info["planned"],
                   "dropped": info["dropped"],
                   "lines": info["source"].splitlines(keepends=True), "results": []}
    for x in data["mutants"]:
        m = Mutant(x["file"], x["line"], x["old"], x["new"], x["scope"], x["occurrence"])
        answer = by_key.get(m.key)
        runs[m.file]["results"].append({"mutant": m, "outcome": x["outcome"], "stage": x["stage"],
                                        "detail": x["detail"], "seconds": x["seconds"],
                                        "answer": answer})
    keys = set()
    for f in runs:
        keys |= {m.key for m in generate(f, out / "mutants")[0]}
    stale = [a for a in answers if a.key not in keys and a.file in runs]
    totals, unanswered = write_report(out, runs, answers,
                                      data["settings"] + ", answers read again",
                                      data["elapsed"], stale, data["flaky"])
    print(f"report: {out / 'report.md'}")
    for f, t in totals.items():
        print(f"  {f}: {t['score']:.1f} %{'' if t['met'] else '  (goal missed)'}")
    return 1 if strict and (unanswered or not all(t["met"] for t in totals.values())) else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", nargs="*", default=None,
                        help="files of src/ to mutate (default: all)")
    parser.add_argument("--mutants", default=None,
                        help="mutants sampled per file, or 'all' (default: every mutant of the "
                             f"kernel header, {DEFAULT_SAMPLE} of each other file)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--out", default=str(ROOT / "build" / "mutation"))
    parser.add_argument("--report-only", action="store_true",
                        help="write the report again from OUT/results.json with the answers as "
                             "they are now, running nothing")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 unless every file meets its goal with no unanswered survivor")
    args = parser.parse_args(argv)

    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    files = args.files or source_files()
    for f in files:
        if not (ROOT / f).is_file():
            raise SystemExit(f"no such file: {f}")
    answers = read_answers()
    by_key = {a.key: a for a in answers}
    if args.report_only:
        return report_again(out, answers, by_key, args.strict)

    log_file = open(out / "run.log", "w")
    log_lock = threading.Lock()

    def log(text):
        stamp = time.strftime("%H:%M:%S")
        with log_lock:
            print(f"[{stamp}] {text}", flush=True)
            log_file.write(f"[{stamp}] {text}\n")
            log_file.flush()

    runs, work, generated_keys = {}, [], set()
    for f in files:
        mutants, lines, dropped = generate(f, out / "mutants")
        generated_keys |= {m.key for m in mutants}
        if args.mutants == "all":
            n = None
        elif args.mutants is not None:
            n = int(args.mutants)
        else:
            n = None if f in KERNELS else DEFAULT_SAMPLE
        chosen = sample(mutants, n, args.seed)
        runs[f] = {"generated": len(mutants), "dropped": dropped, "lines": lines, "results": [],
                   "planned": len(chosen)}
        work += [(m, lines) for m in chosen]
        log(f"{f}: {len(mutants)} mutants ({dropped['comment only']} changing a comment only and "
            f"{dropped['duplicate']} duplicates left out), {len(chosen)} to run")
    stale = [a for a in answers if a.key not in generated_keys and a.file in files]

    tracked = tracked_files()
    todo = queue.Queue()
    # The samples first, the long run over the kernel headers last.
    for item in sorted(work, key=lambda item: item[0].file in KERNELS):
        todo.put(item)
    baselines = Baselines()
    done = [0]
    errors = []
    start = time.monotonic()

    def worker(number):
        try:
            job = Job(number, out, tracked, log)
            while not STOP.is_set():
                try:
                    m, lines = todo.get_nowait()
                except queue.Empty:
                    return
                outcome, stage, detail = job.test(m, lines, baselines)
                answer = by_key.get(m.key)
                if answer:
                    answer.used = True
                with log_lock:
                    runs[m.file]["results"].append({"mutant": m, "outcome": outcome, "stage": stage,
                                                    "detail": detail, "answer": answer,
                                                    "seconds": job.spent})
                    done[0] += 1
                    count = done[0]
                mark = f" [{answer.verdict}]" if answer and outcome == "survived" else ""
                log(f"{count}/{len(work)} {m.file}:{m.line} ({m.ident}) {outcome}"
                    f"{' by ' + stage if stage else ''}{mark}")
        except Stopped:
            return
        except BaseException as error:  # noqa: BLE001 - reported, and the run stops
            errors.append(error)
            STOP.set()
            with RUNNING_LOCK:
                for p in list(RUNNING):
                    kill(p)

    def stop(signum, _frame):
        STOP.set()
        with RUNNING_LOCK:
            for p in list(RUNNING):
                kill(p)

    # Also when started in the background, where SIGINT comes in ignored.
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    threads = [threading.Thread(target=worker, args=(j,), daemon=True) for j in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        while t.is_alive():
            t.join(0.5)
    if errors:
        error = errors[0]
        print(error if isinstance(error, SystemExit) else repr(error), file=sys.stderr)
        return 2
    if STOP.is_set():
        log("stopped: the report covers the mutants that finished")

    elapsed = time.monotonic() - start
    for r in runs.values():
        r["results"].sort(key=lambda x: x["mutant"].line)
    settings = (f"{datetime.date.today()}: seed {args.seed}, "
                f"{'default sample' if args.mutants is None else 'MUTANTS=' + args.mutants}, "
                f"{args.jobs} job(s)")
    totals, unanswered = write_report(out, runs, answers, settings, elapsed, stale,
                                      baselines.flaky)
    cpu = sum(x["seconds"] for r in runs.values() for x in r["results"])
    log(f"{len(work)} mutants in {elapsed / 60:.1f} min, {cpu / 60:.1f} job-minutes of stages; "
        f"report: {out / 'report.md'}")
    for f, t in totals.items():
        log(f"  {f}: {t['score']:.1f} %{'' if t['met'] else '  (goal missed)'}")
    if STOP.is_set():
        return 130
    if args.strict and (unanswered or not all(t["met"] for t in totals.values())):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
