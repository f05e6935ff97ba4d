"""The score of each file, OUT/report.md and OUT/results.json.

Score = caught / (compiled - answered EQUIVALENT), caught including
time-outs. An UNTESTABLE survivor is a real fault that no test reaches: it
stays in the denominator, a miss like an unanswered survivor, but answered
(its reason is in the report), so that the score says how many real faults
the suite catches."""

from __future__ import annotations

import dataclasses
import json
from pathlib import Path

from .answers import ANSWERED_SEED, NOT_CAUGHT, answer_block
from .mutants import generate
from .plans import KERNEL

GOALS = {KERNEL: 98.0}
DEFAULT_GOAL = 95.0


@dataclasses.dataclass
class Result:
    mutant: object
    # caught ('failed', 'timed out'), 'survived', 'not compiling', or 'not
    # built': the preprocessor leaves the change out of every build of its plan
    outcome: str
    stage: str
    detail: str
    seconds: float
    answer: object = None

    @property
    def caught(self):
        return self.outcome in ("failed", "timed out")

    def answered(self, verdict):
        return self.outcome == "survived" and self.answer is not None and \
            self.answer.verdict == verdict


@dataclasses.dataclass
class FileTally:
    results: list

    def count(self, test):
        return sum(1 for r in self.results if test(r))

    @property
    def equivalent(self):
        return [r for r in self.results if r.answered("EQUIVALENT")]

    @property
    def untestable(self):
        return [r for r in self.results if r.answered("UNTESTABLE")]

    @property
    def unanswered(self):
        return [r for r in self.results if r.outcome == "survived" and
                not (r.answered("EQUIVALENT") or r.answered("UNTESTABLE"))]

    @property
    def compiled(self):
        return self.count(lambda r: r.outcome not in ("not compiling", "not built"))

    @property
    def score(self):
        return score(self.count(lambda r: r.caught), self.compiled, len(self.equivalent))


def any_unanswered(runs):
    return any(FileTally(run["results"]).unanswered for run in runs.values())


def score(caught, compiled, equivalent):
    counted = compiled - equivalent
    return 100.0 * caught / counted if counted else 100.0


def seed_text(seed):
    if seed == ANSWERED_SEED:
        return f"seed {seed}, the seed the answers were written for"
    return f"seed {seed}, held out (the answers were written for {ANSWERED_SEED})"


def totals(runs):
    """{file: {'score', 'met'}}: met with the goal reached and no survivor unanswered."""
    out = {}
    for f, run in runs.items():
        tally = FileTally(run["results"])
        s = tally.score
        out[f] = {"score": s, "met": s >= GOALS.get(f, DEFAULT_GOAL) and not tally.unanswered}
    return out


def summary(runs, met):
    md = ["| file | generated | sampled | not compiling | not built | caught (timed out) | "
          "survived, unanswered | EQUIVALENT | UNTESTABLE | score | goal | job-minutes |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|"]
    for f, run in runs.items():
        results, tally = run["results"], FileTally(run["results"])
        ran = f"{len(results)}" if len(results) == run["planned"] else \
            f"{len(results)} of {run['planned']}"
        if run["planned"] == run["generated"]:
            ran += " (all)"
        goal = GOALS.get(f, DEFAULT_GOAL)
        md.append(
            f"| `{f}` | {run['generated']} | {ran} | "
            f"{tally.count(lambda r: r.outcome == 'not compiling')} | "
            f"{tally.count(lambda r: r.outcome == 'not built')} | "
            f"{tally.count(lambda r: r.caught)} ({tally.count(lambda r: r.outcome == 'timed out')})"
            f" | {len(tally.unanswered)} | {len(tally.equivalent)} | {len(tally.untestable)} | "
            f"{tally.score:.1f} % | {goal:.0f} %, {'met' if met[f]['met'] else '**missed**'} | "
            f"{sum(r.seconds for r in results) / 60:.1f} |")
    return md


def listing(title, results, runs, with_reason):
    md = [f"## {title} ({len(results)})", ""]
    for r in results:
        m, a = r.mutant, r.answer
        md += [f"### `{m.file}:{m.line}` ({m.ident})", ""]
        if with_reason:
            md += [f"{a.verdict} (answers.txt:{a.where}): {a.reason}", ""]
        elif a:
            md += [f"Answered {a.verdict} (answers.txt:{a.where}), yet it survives: {a.reason}", ""]
        md += ["```diff", m.diff(runs[m.file]["lines"]), "```", ""]
        if not with_reason:
            md += ["Answer block for tools/mutation/answers.txt:", "", "```", answer_block(m),
                   "```", ""]
    return md


def answer_notes(matching):
    md = []
    if matching.stale:
        md += [f"## Answers that match no mutant any more ({len(matching.stale)})", "",
               "Their code changed or went: answer the new survivors, and remove these.", ""]
        for a in matching.stale:
            where = sorted(matching.files_of_key.get(a.key, ()))
            also = f" (the same code stands in {', '.join(where)})" if where else ""
            md.append(f"- answers.txt:{a.where}: `{a.file}` in `{a.scope}`: `{a.original}`{also}")
        md.append("")
    if matching.moved:
        md += [f"## Answers whose mutant moved to another file ({len(matching.moved)})", "",
               "They still match; their first line may name the new file.", ""]
        md += [f"- answers.txt:{a.where}: `{a.scope}`, `{a.file}` → `{now}`"
               for a, now in matching.moved]
        md.append("")
    return md


def stage_notes(runs, flaky, skipped):
    md = []
    if skipped:
        md += ["Stages skipped: " + "; ".join(f"{name} ({why})" for name, why in skipped.items())
               + ".", ""]
    if flaky:
        md += ["Baseline failures on the unchanged tree, passed on a later attempt (a flaky "
               "test makes mutants look caught):", ""]
        md += [f"- {stage}: `{line}`" for stage, line in flaky]
        md.append("")
    by_stage = {}
    for run in runs.values():
        for r in run["results"]:
            if r.caught:
                by_stage[r.stage] = by_stage.get(r.stage, 0) + 1
    if by_stage:
        md += ["Caught by stage: " + ", ".join(f"{k} {v}" for k, v in by_stage.items()) + ".", ""]
    return md


def write_report(out: Path, runs, matching, info):
    """Writes report.md and results.json; returns totals(runs). `info` holds
    'settings' (a line), 'seed', 'elapsed', 'flaky' and 'skipped'."""
    met = totals(runs)
    md = ["# Mutation testing of src/", "",
          f"{info['settings']}; {seed_text(info['seed'])} — {info['elapsed'] / 60:.1f} min.", "",
          "Score = caught / (compiled − answered EQUIVALENT); caught includes time-outs. An "
          "UNTESTABLE survivor counts as not caught, but answered.", ""]
    md += summary(runs, met)
    md += ["", "Generated counts the mutants universalmutator wrote, less those that change only "
           "a comment or repeat an earlier mutant's code; \"(all)\" marks a file whose every "
           "mutant ran, which no seed chooses. Not built: a change between #if and #endif that "
           "the preprocessor leaves out of every build of the file's plan (code for another "
           "interpreter or platform, which the version matrix builds); like not compiling, in "
           "no score. Job-minutes add up the time of the stages each "
           "mutant went through, baselines left out: divided by the number of jobs, about the "
           "wall time on that many cores.", ""]
    md += stage_notes(runs, info["flaky"], info["skipped"])
    every = [r for run in runs.values() for r in run["results"]]
    md += listing("Survivors, unanswered", [r for f in runs for r in FileTally(
        runs[f]["results"]).unanswered], runs, False)
    wrong = [r for r in every if r.caught and r.answer and r.answer.verdict in NOT_CAUGHT]
    if wrong:
        md += listing("Caught, yet answered EQUIVALENT or UNTESTABLE: the answer is wrong or a "
                      "test is flaky", wrong, runs, True)
    md += listing("Survivors answered UNTESTABLE", [r for r in every if r.answered("UNTESTABLE")],
                  runs, True)
    md += listing("Survivors answered EQUIVALENT", [r for r in every if r.answered("EQUIVALENT")],
                  runs, True)
    md += answer_notes(matching)
    (out / "report.md").write_text("\n".join(md) + "\n")
    write_results(out, runs, info)
    return met


def write_results(out: Path, runs, info):
    data = {**info, "files": {}, "mutants": []}
    for f, run in runs.items():
        data["files"][f] = {"generated": run["generated"], "planned": run["planned"],
                            "dropped": run["dropped"], "source": "".join(run["lines"])}
        for r in run["results"]:
            m = r.mutant
            data["mutants"].append({
                "file": m.file, "line": m.line, "id": m.ident, "scope": m.scope,
                "original": m.original_code, "mutant": m.mutant_code, "occurrence": m.occurrence,
                "old": m.old, "new": m.new, "outcome": r.outcome, "stage": r.stage,
                "detail": r.detail, "seconds": round(r.seconds, 2),
                "answer": r.answer.verdict if r.answer else None})
    (out / "results.json").write_text(json.dumps(data, indent=1, ensure_ascii=False) + "\n")


def read_results(out: Path):
    """(runs, info) of the run whose results.json is in `out`. Each mutant is
    found again among those of the source the run saw, so that scopes and
    occurrences are today's even for a file written by an earlier version."""
    data = json.loads((out / "results.json").read_text())
    runs = {}
    for f, stored in data["files"].items():
        mutants, lines, _ = generate(f, out / "mutants", source=stored["source"])
        runs[f] = {**{k: stored[k] for k in ("generated", "planned", "dropped")},
                   "lines": lines, "results": [],
                   "by_change": {(m.line, tuple(m.old), tuple(m.new)): m for m in mutants}}
    for x in data["mutants"]:
        run = runs[x["file"]]
        m = run["by_change"].get((x["line"], tuple(x["old"]), tuple(x["new"])))
        if m is None:
            raise SystemExit(f"{out / 'results.json'}: {x['file']}:{x['line']} is no mutant of "
                             f"the source it stores")
        run["results"].append(Result(m, x["outcome"], x["stage"], x["detail"], x["seconds"]))
    for run in runs.values():
        del run["by_change"]
    info = {"settings": data["settings"], "elapsed": data.get("elapsed", 0.0),
            "seed": data.get("seed", ANSWERED_SEED), "flaky": data.get("flaky", []),
            "skipped": data.get("skipped", {})}
    return runs, info
