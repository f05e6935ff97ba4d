"""A job: its own copy of the working tree, CMake build folders of its own
that rebuild only what a mutant changed, and one mutant at a time through
its file's plan. The repository's tree is never changed."""

from __future__ import annotations

import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

from . import ROOT
from .plans import FLAKY, Stage
from .processes import run

PYTHON = sys.executable
BIN = Path(sys.executable).parent

LIMIT_FACTOR = 3.0
LIMIT_SLACK = 10.0
BUILD_LIMIT = 240.0  # a build normally takes seconds; some mutants send the compiler into a loop
BASELINE_ATTEMPTS = 3

STRICT = ("-std=c++20", "-Wall", "-Wextra", "-Werror")
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}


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


def first_failure(output):
    for line in output.splitlines():
        if line.startswith(("FAILED", "ERROR", "E   ")) or "error:" in line or "ERROR:" in line:
            return line.strip()[:300]
    lines = [line for line in output.splitlines() if line.strip()]
    return lines[-1].strip()[:300] if lines else ""


class Baselines:
    """Each stage's run over the unchanged tree, once per run: it must pass,
    and its time gives the stage's limit. A stage whose tool is missing is
    skipped, with the reason kept for the report."""

    def __init__(self):
        self.lock = threading.Lock()
        self.limits = {}
        self.locks = {}
        self.flaky = []     # (stage name, first failure) of baselines passed on a later attempt
        self.skipped = {}   # stage name -> why

    def ready(self, stage):
        with self.lock:
            return stage in self.limits

    def limit(self, stage, job):
        with self.lock:
            stage_lock = self.locks.setdefault(stage, threading.Lock())
        with stage_lock:
            if stage not in self.limits:
                self.limits[stage] = self.measure(stage, job)
            return self.limits[stage]

    def measure(self, stage, job):
        # A test that fails now and then under load must not stop the run,
        # but it is reported: it makes mutants look caught.
        for attempt in range(1, BASELINE_ATTEMPTS + 1):
            job.log(f"baseline: {stage.name}" + (f", attempt {attempt}" if attempt > 1 else ""))
            outcome, detail, seconds = job.run_stage(stage, limit=None)
            if outcome == "skipped":
                self.skipped[stage.name] = detail
                job.log(f"stage {stage.name} skipped: {detail}")
                return None
            if outcome == "passed":
                return LIMIT_FACTOR * seconds + LIMIT_SLACK
            self.flaky.append((stage.name, first_failure(detail)))
            job.log(f"baseline of {stage.name} {outcome}: {first_failure(detail)}")
        raise SystemExit(f"the unchanged tree fails the stage '{stage.name}' "
                         f"({outcome}):\n{detail}")


class Job:
    def __init__(self, number, out: Path, files, log):
        self.number = number
        self.dir = out / "jobs" / str(number)
        self.tree = self.dir / "tree"
        self.log = log
        self.tree.mkdir(parents=True, exist_ok=True)
        refresh_tree(self.tree, files)
        self.configured = set()
        self.unchanged = {}  # build -> digest of its preprocessed unchanged tree
        self.spent = 0.0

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

    def cmake_dir(self, build):
        return self.dir / f"cmake-{build}"

    def configure(self, build):
        if build in self.configured:
            return
        if not (self.cmake_dir(build) / "compile_commands.json").exists():
            options = ["-DCMAKE_BUILD_TYPE=Release"]
            if build == "sanitized":
                options = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTIDY_SANITIZE=ON"]
            status, output, _, _ = run(
                [str(BIN / "cmake"), "-S", str(self.tree), "-B", str(self.cmake_dir(build)),
                 "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={BIN / 'ninja'}",
                 f"-DPython_EXECUTABLE={PYTHON}", "-DTIDY_WERROR=ON", "-DTIDY_BENCH_MODULE=OFF",
                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                 f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={self.site(build)}", *options],
                cwd=self.dir, env=self.env(None))
            if status != 0:
                raise SystemExit(f"cmake failed for the {build} build of job "
                                 f"{self.number}:\n{output}")
        built, output = self.build(build)
        if not built:
            raise SystemExit(f"the unchanged tree does not build ({build}):\n{output}")
        checked = run([PYTHON, str(ROOT / "tools" / "check_site_build.py"), str(self.site(build)),
                       *(["libasan"] if build == "sanitized" else [])],
                      cwd=self.dir, env=self.env(build))
        if checked[0] != 0:
            raise SystemExit(f"job {self.number} does not import its {build} build:\n{checked[1]}")
        self.configured.add(build)

    def build(self, build):
        status, output, _, _ = run([str(BIN / "ninja"), "-C", str(self.cmake_dir(build))],
                                   cwd=self.dir, env=self.env(None), limit=BUILD_LIMIT)
        return status == 0, output

    # -- the stages: each returns (outcome, detail, seconds), the outcome one of
    # 'passed', 'failed', 'timed out', 'not compiling' or 'skipped'

    def run_stage(self, stage: Stage, limit):
        start = time.monotonic()
        if stage.kind == "command":
            missing = [f for f in stage.needs if not (self.tree / f).exists()]
            if missing:
                return "skipped", f"{', '.join(missing)} is not in the tree", 0.0
        if stage.kind == "native":
            flags_hash = hashlib.sha1(str(stage.flags).encode()).hexdigest()[:8]
            program = self.dir / f"native-{flags_hash}"
            cxx = shlex.split(os.environ.get("CXX", "")) or ["c++"]
            status, output, _, _ = run(
                [*cxx, *STRICT, *stage.flags, "tests/kernels/int32_kernels_test.cpp", "-o",
                 str(program)], cwd=self.tree, env=self.env(None), limit=BUILD_LIMIT)
            command, env, stop_on = [str(program)], {**self.env(None), **SANITIZER_ENV}, "FAILED"
        else:
            self.configure(stage.build)
            built, output = self.build(stage.build)
            status = 0 if built else 1
            command, env, stop_on = self.command_of(stage), self.env(stage.build), None
        if status != 0:
            return "not compiling", output, time.monotonic() - start
        left = None if limit is None else max(1.0, limit - (time.monotonic() - start))
        status, output, _, timed_out = run(command, cwd=self.tree, env=env, limit=left,
                                           stop_on=stop_on)
        # pytest's usage error (4) or no tests (5) on the unchanged tree is
        # the machinery's fault, and the baseline reports it; on a mutant it
        # may be the mutant's (a module that fails to import stops the
        # conftest files).
        seconds = time.monotonic() - start
        if timed_out:
            return "timed out", output, seconds
        return ("passed" if status == 0 else "failed"), output, seconds

    def command_of(self, stage: Stage):
        if stage.kind == "pytest":
            return [PYTHON, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider",
                    *(f"--deselect={test}" for test in FLAKY), *stage.tests]
        fields = {"python": PYTHON, "tree": str(self.tree), "site": str(self.site(stage.build)),
                  "build_dir": str(self.cmake_dir(stage.build))}
        return [part.format(**fields) for part in stage.command]

    # -- what the preprocessor makes of the tree: a mutant between #if and
    # #endif may change only code that no build of its plan compiles (another
    # interpreter's or platform's), and is then not built

    def translation_units(self, stage):
        """(folder, compiler arguments without output) of each translation
        unit of the stage's build."""
        if stage.kind == "native":
            cxx = shlex.split(os.environ.get("CXX", "")) or ["c++"]
            return [(self.tree,
                     [*cxx, *STRICT, *stage.flags, "tests/kernels/int32_kernels_test.cpp"])]
        entries = json.loads((self.cmake_dir(stage.build) / "compile_commands.json").read_text())
        units = []
        for entry in entries:
            args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
            kept, skip = [], False
            for arg in args:
                if not skip and arg in ("-o", "-MT", "-MF", "-MQ"):
                    skip = True
                elif not skip and arg not in ("-c", "-MD", "-MMD"):
                    kept.append(arg)
                else:
                    skip = False
            units.append((entry["directory"], kept))
        return units

    def preprocessed(self, stage):
        digest = hashlib.sha256()
        for folder, args in self.translation_units(stage):
            done = subprocess.run([*args, "-E", "-P"], cwd=folder, capture_output=True,
                                  timeout=BUILD_LIMIT)
            digest.update(done.stdout if done.returncode == 0 else b"failed: " + done.stderr)
        return digest.hexdigest()

    def left_out_of_every_build(self, plan, target, original, changed):
        builds = {}
        for stage in plan:
            builds.setdefault(stage.flags if stage.kind == "native" else stage.build, stage)
        target.write_text(original)
        for stage in builds.values():
            if stage.kind != "native":
                self.configure(stage.build)
        before = [self.unchanged.setdefault(key, self.preprocessed(stage))
                  for key, stage in builds.items()]
        target.write_text(changed)
        return before == [self.preprocessed(stage) for stage in builds.values()]

    def test(self, mutant, lines, plan, baselines: Baselines):
        """(outcome, the stage that caught it, the first line of its failure)
        of `mutant` through the stages of `plan`."""
        target = self.tree / mutant.file
        original, changed = "".join(lines), mutant.apply(lines)
        self.spent = 0.0
        try:
            if mutant.conditional and self.left_out_of_every_build(plan, target, original, changed):
                return "not built", "", "the preprocessor leaves the change out of every build"
            for stage in plan:
                if not baselines.ready(stage) or (stage.kind != "native" and
                                                  stage.build not in self.configured):
                    # The baseline and the first build of a job see the unchanged tree.
                    target.write_text(original)
                    if stage.kind != "native":
                        self.configure(stage.build)
                limit = baselines.limit(stage, self)
                if stage.name in baselines.skipped:
                    continue
                target.write_text(changed)
                outcome, detail, seconds = self.run_stage(stage, limit)
                self.spent += seconds
                if outcome not in ("passed", "skipped"):
                    return outcome, stage.name, first_failure(detail)
            return "survived", "", ""
        finally:
            target.write_text(original)
