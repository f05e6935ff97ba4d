"""The command line, and a campaign: the sample of each file, shared out
among the jobs, then the report.

Usage: python -m tools.mutation [--files F ...] [--mutants N|all] [--jobs J]
                                [--seed S] [--out DIR] [--strict]
       python -m tools.mutation --report-only [--out DIR] [--strict]
       python -m tools.mutation --check-answers [--out DIR]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import datetime
import queue
import signal
import sys
import threading
import time
from pathlib import Path

from . import ROOT
from .answers import ANSWERED_SEED, match, read_answers
from .jobs import Baselines, Job, tracked_files
from .mutants import generate, sample
from .plans import KERNEL, plan_for, source_files
from .processes import STOP, Stopped, stop_all
from .report import Result, any_unanswered, read_results, write_report

# Without --mutants: every mutant of the kernel header, this many of each other file.
DEFAULT_SAMPLE = 25


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="python -m tools.mutation",
        description="Mutation testing of src/: plants one fault at a time and runs the tests "
                    "of that file.")
    parser.add_argument("--files", nargs="*", default=None,
                        help="files of src/ to mutate (default: all)")
    parser.add_argument("--mutants", default=None,
                        help="mutants sampled per file, or 'all' (default: every mutant of the "
                             f"kernel header, {DEFAULT_SAMPLE} of each other file)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=ANSWERED_SEED,
                        help=f"the seed of the sample (default {ANSWERED_SEED}, the one the "
                             "answers were written for)")
    parser.add_argument("--ids", nargs="*", default=None,
                        help="run only the mutants of these ids (as the report and the log "
                             "print them), of the files given or any")
    parser.add_argument("--against", nargs="*", default=None,
                        help="instead of each file's plan, one stage of these tests (paths "
                             "under tests/, pytest options): to see whether a test catches them")
    parser.add_argument("--out", default=str(ROOT / "build" / "mutation"))
    parser.add_argument("--report-only", action="store_true",
                        help="write the report again from OUT/results.json with the answers as "
                             "they are now, running nothing")
    parser.add_argument("--check-answers", action="store_true",
                        help="match every answer against every mutant of src/, running nothing; "
                             "exit 1 when one matches no mutant")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 unless every file meets its goal with no unanswered survivor")
    return parser.parse_args(argv)


def every_mutant(out: Path, jobs):
    """{file: (mutants, lines, dropped)} for every file of src/, which the
    answers are matched against (universalmutator's output is kept in
    OUT/mutants, so this is quick after the first run)."""
    files = source_files()
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        return dict(zip(files, pool.map(lambda f: generate(f, out / "mutants"), files)))


def check_answers(answers, matching, generated):
    count = sum(len(mutants) for mutants, _, _ in generated.values())
    print(f"{len(answers)} answers, {count} mutants in {len(generated)} files of src/")
    for a in matching.stale:
        print(f"  answers.txt:{a.where}: matches no mutant ({a.file}, in {a.scope})")
    for a, now in matching.moved:
        print(f"  answers.txt:{a.where}: its mutant is in {now} now, not {a.file}")
    print(f"{len(answers) - len(matching.stale)} match a mutant, {len(matching.stale)} none")
    return 1 if matching.stale else 0


def outcome_lines(met, strict, any_unanswered):
    for f, t in met.items():
        print(f"  {f}: {t['score']:.1f} %{'' if t['met'] else '  (goal missed)'}")
    return 1 if strict and (any_unanswered or not all(t["met"] for t in met.values())) else 0


def report_again(out, matching, strict):
    """The report of the run in `out`, with the answers read anew."""
    runs, info = read_results(out)
    for run in runs.values():
        for r in run["results"]:
            r.answer = matching.answer_for(r.mutant)
    info["settings"] += ", answers read again"
    met = write_report(out, runs, matching, info)
    print(f"report: {out / 'report.md'}")
    return outcome_lines(met, strict, any_unanswered(runs))


def sample_size(f, mutants_arg):
    if mutants_arg == "all":
        return None
    if mutants_arg is not None:
        return int(mutants_arg)
    return None if f == KERNEL else DEFAULT_SAMPLE


def samples(files, generated, mutants_arg, seed, log, ids=None):
    """The runs of each file (what the report needs) and the work: (mutant,
    lines). With `ids`, the mutants of those ids alone."""
    runs, work = {}, []
    for f in files:
        mutants, lines, dropped = generated[f]
        if ids is None:
            chosen = sample(mutants, sample_size(f, mutants_arg), seed)
        else:
            chosen = [m for m in mutants if m.ident in ids]
            if not chosen:
                continue
        runs[f] = {"generated": len(mutants), "dropped": dropped, "lines": lines, "results": [],
                   "planned": len(chosen)}
        work += [(m, lines) for m in chosen]
        log(f"{f}: {len(mutants)} mutants ({dropped['comment only']} changing a comment only and "
            f"{dropped['duplicate']} duplicates left out), {len(chosen)} to run")
    return runs, work


class Campaign:
    """The work shared out among the jobs, each a thread with a Job."""

    def __init__(self, out, runs, work, matching, log, against=None):
        self.out, self.runs, self.matching, self.log = out, runs, matching, log
        self.against = against
        self.total = len(work)
        self.todo = queue.Queue()
        # The samples first, the long run over the kernel header last.
        for item in sorted(work, key=lambda item: item[0].file == KERNEL):
            self.todo.put(item)
        self.baselines = Baselines()
        self.lock = threading.Lock()
        self.done = 0
        self.errors = []

    def worker(self, number, tracked):
        try:
            job = Job(number, self.out, tracked, self.log)
            while not STOP.is_set():
                try:
                    m, lines = self.todo.get_nowait()
                except queue.Empty:
                    return
                outcome, stage, detail = job.test(m, lines, plan_for(m.file, self.against),
                                                  self.baselines)
                self.record(Result(m, outcome, stage, detail, job.spent,
                                   self.matching.answer_for(m)))
        except Stopped:
            return
        except BaseException as error:  # noqa: BLE001 - reported, and the run stops
            self.errors.append(error)
            stop_all()

    def record(self, r):
        with self.lock:
            self.runs[r.mutant.file]["results"].append(r)
            self.done += 1
            count = self.done
        m = r.mutant
        mark = f" [{r.answer.verdict}]" if r.answer and r.outcome == "survived" else ""
        self.log(f"{count}/{self.total} {m.file}:{m.line} ({m.ident}) {r.outcome}"
                 f"{' by ' + r.stage if r.stage else ''}{mark}")

    def run(self, jobs):
        tracked = tracked_files()
        # Also when started in the background, where SIGINT comes in ignored.
        signal.signal(signal.SIGINT, stop_all)
        signal.signal(signal.SIGTERM, stop_all)
        threads = [threading.Thread(target=self.worker, args=(j, tracked), daemon=True)
                   for j in range(jobs)]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.5)
        for run in self.runs.values():
            run["results"].sort(key=lambda r: r.mutant.line)


def logger(path: Path):
    log_file = open(path, "w")
    lock = threading.Lock()

    def log(text):
        stamp = time.strftime("%H:%M:%S")
        with lock:
            print(f"[{stamp}] {text}", flush=True)
            log_file.write(f"[{stamp}] {text}\n")
            log_file.flush()
    return log


def main(argv=None):
    args = parse(argv)
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    files = args.files or source_files()
    for f in files:
        if not (ROOT / f).is_file():
            raise SystemExit(f"no such file: {f}")
    answers = read_answers()
    generated = every_mutant(out, args.jobs)
    matching = match(answers, [m for mutants, _, _ in generated.values() for m in mutants])
    if args.check_answers:
        return check_answers(answers, matching, generated)
    if args.report_only:
        return report_again(out, matching, args.strict)

    log = logger(out / "run.log")
    runs, work = samples(files, generated, args.mutants, args.seed, log,
                         set(args.ids) if args.ids is not None else None)
    if matching.stale:
        log(f"{len(matching.stale)} answer(s) match no mutant any more: see the report's end")
    campaign = Campaign(out, runs, work, matching, log, args.against)
    start = time.monotonic()
    campaign.run(args.jobs)
    if campaign.errors:
        error = campaign.errors[0]
        print(error if isinstance(error, SystemExit) else repr(error), file=sys.stderr)
        return 2
    if STOP.is_set():
        log("stopped: the report covers the mutants that finished")
    elapsed = time.monotonic() - start
    info = {"settings": f"{datetime.date.today()}: "
                        f"{'default sample' if args.mutants is None else 'MUTANTS=' + args.mutants}"
                        f", {args.jobs} job(s)"
                        f"{', against ' + ' '.join(args.against) if args.against else ''}",
            "seed": args.seed, "elapsed": elapsed, "flaky": campaign.baselines.flaky,
            "skipped": campaign.baselines.skipped}
    met = write_report(out, runs, matching, info)
    cpu = sum(r.seconds for run in runs.values() for r in run["results"])
    log(f"{len(work)} mutants in {elapsed / 60:.1f} min, {cpu / 60:.1f} job-minutes of stages; "
        f"report: {out / 'report.md'}")
    status = outcome_lines(met, args.strict, any_unanswered(runs))
    return 130 if STOP.is_set() else status
