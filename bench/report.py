"""The reports of one environment's runs: results.md (every table) and the plot.

Both are made from the raw results alone, so that `--from-raw` can make
them again without measuring anything. A time is the median of the runs'
medians, with their spread, (slowest - fastest) / median; a ratio is the
median of the runs' ratios, with the lowest and the highest.
"""

from __future__ import annotations

import math
import statistics
from pathlib import Path
from typing import Optional

from bench.contenders import (
    ARRAY_FLOOR,
    CONVERSION_FLOOR,
    NP_FLOOR,
    NUMPY_ROUND_TRIP,
    SORT,
    SORTED,
    TEXTBOOK_BUBBLE,
    Contender,
)
from bench.goals import goal_rows, median_of
from bench.shapes import POOL_MAX_N, SHAPES

# The floor each module's figures are held against: the conversion a user
# would write with the same tool.
FLOOR_OF_MODULE = {"tidylist": ARRAY_FLOOR, "tidyarray": NP_FLOOR}


def contenders_of(results: dict) -> list[Contender]:
    return [Contender(**fields) for fields in results["contenders"]]


def ratio_peers(contender: Contender) -> list[Contender]:
    """The peers one of our sorts is held against, in the ratio tables."""
    if contender.kind != SORT:
        return []
    peers = [SORTED, NUMPY_ROUND_TRIP, FLOOR_OF_MODULE[contender.module]]
    if contender.algorithm == TEXTBOOK_BUBBLE.algorithm:
        peers.append(TEXTBOOK_BUBBLE)
    return peers


def format_ratio(ratio: Optional[float], goal: Optional[float]) -> str:
    """Two decimals, or three where two would round onto the goal."""
    if ratio is None:
        return "–"
    text = f"{ratio:.2f}"
    return f"{ratio:.3f}" if goal is not None and float(text) == goal else text


def format_bytes(size: int) -> str:
    if abs(size) >= 2**20:
        return f"{size / 2**20:.1f} MiB"
    return f"{size / 2**10:.0f} KiB"


def format_time(seconds: Optional[float]) -> str:
    if seconds is None:
        return "–"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.3g} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.3g} µs"
    return f"{seconds * 1e9:.3g} ns"


def format_ratio_range(ratios: list[float], goal: Optional[float] = None) -> str:
    """The median ratio, and the lowest and highest of the runs'."""
    if not ratios:
        return "–"
    middle = format_ratio(statistics.median(ratios), goal)
    if len(ratios) == 1:
        return middle
    return f"{middle} ({format_ratio(min(ratios), goal)}–{format_ratio(max(ratios), goal)})"


def spread(values: list[float]) -> float:
    return (max(values) - min(values)) / statistics.median(values)


def run_medians(results: dict, shape: str, n: int, contender: Contender) -> list[float]:
    """The contender's median in each run that measured it."""
    medians = [median_of(run["timings"], shape, n, contender) for run in results["runs"]]
    return [m for m in medians if m]


def combined_median(results: dict, shape: str, n: int, contender: Contender) -> Optional[float]:
    medians = run_medians(results, shape, n, contender)
    return statistics.median(medians) if medians else None


def run_ratios(results: dict, shape: str, n: int, mine: Contender, peer: Contender) -> list[float]:
    ratios = []
    for run in results["runs"]:
        a, b = median_of(run["timings"], shape, n, mine), median_of(run["timings"], shape, n, peer)
        if a and b:
            ratios.append(a / b)
    return ratios


def goal_lines(results: dict) -> list[str]:
    runs = len(results["runs"])
    lines = [f"| ratio | input | n | goal | median of {runs} runs | each run | |",
             "|---|---|---:|---:|---:|---|---|"]
    for row in goal_rows(results):
        goal = f"<= {row['at_most']:.2f}" if row["at_most"] is not None else "no bound"
        size = f"{row['n']:,}" if row["n"] else f"{row['goal_n']:,}"
        label = f"*still held:* {row['label']}" if row["still_held"] else row["label"]
        each = ", ".join(format_ratio(r, row["at_most"]) for r in row["ratios"]) or "–"
        lines.append(f"| {label} | {row['shape']} | {size} | {goal} | "
                     f"{format_ratio(row['ratio'], row['at_most'])} | {each} | {row['verdict']} |")
    return lines


def error_of(results: dict, shape: str, n: int, contender: Contender) -> Optional[str]:
    for run in results["runs"]:
        entry = run["timings"].get(shape, {}).get(str(n), {}).get(contender.label)
        if entry and entry["error"]:
            return entry["error"].split(":")[0]
    return None


def shape_lines(results: dict, shape: str, contenders: list[Contender]) -> list[str]:
    sizes = [n for n in results["sizes"]
             if any(str(n) in run["timings"].get(shape, {}) for run in results["runs"])]
    measured = [c for c in contenders
                if any(run_medians(results, shape, n, c) or error_of(results, shape, n, c)
                       for n in sizes)]
    if not measured:
        return []
    head = ["| " + " | ".join(f"n={n:,}" for n in sizes) + " |", "|---|" + "---:|" * len(sizes)]
    lines = [f"### {shape}", "", "| contender (spread) " + head[0], head[1]]
    for c in measured:
        cells = []
        for n in sizes:
            medians = run_medians(results, shape, n, c)
            error = error_of(results, shape, n, c)
            if error:
                cells.append(error)
            elif not medians:
                cells.append("–")
            elif len(medians) == 1:
                cells.append(format_time(medians[0]))
            else:
                cells.append(f"{format_time(statistics.median(medians))} ({spread(medians):.0%})")
        lines.append(f"| {c.label} | " + " | ".join(cells) + " |")
    ratio_lines = []
    for c in measured:
        for peer in ratio_peers(c):
            cells = [format_ratio_range(run_ratios(results, shape, n, c, peer)) for n in sizes]
            if any(cell != "–" for cell in cells):
                ratio_lines.append(f"| {c.label} / {peer.label} | " + " | ".join(cells) + " |")
    if ratio_lines:
        lines += ["", "| ratio (ours / peer), median (lowest–highest) " + head[0], head[1]]
        lines += ratio_lines
    return lines + [""]


def memory_lines(rows: list[dict]) -> list[str]:
    lines = ["## Peak memory of one call", "",
             "Beyond the input list, measured once per contender in a fresh process in every run; "
             "the table shows the first run's, the goals judge every run's. "
             "*budget* is the input "
             "list + a result list of new ints + the native arrays the algorithm needs (working "
             "array, scratch or output, counts; value and position pairs where "
             "`tidylist`'s quick and radix sorts reuse the input's ints); *ratio* is "
             "(input + resident peak) / budget.", "",
             "| contender | input | n | tracemalloc peak | resident peak | budget | ratio |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for row in rows:
        if "error" in row:
            lines.append(f"| {row['contender']} | {row['shape']} | {row['n']:,} | {row['error']} "
                         "| | | |")
            continue
        budget = format_bytes(row["budget"]) if row["budget"] else "–"
        ratio = (f"{(row['input_bytes'] + row['rss_peak']) / row['budget']:.2f}"
                 if row["budget"] else "–")
        lines.append(f"| {row['contender']} | {row['shape']} | {row['n']:,} | "
                     f"{format_bytes(row['traced_peak'])} | "
                     f"{format_bytes(row['rss_peak'])} | {budget} | {ratio} |")
    return lines + [""]


def markdown_report(results: dict) -> str:
    facts = results["machine"]
    contenders = contenders_of(results)
    runs = results["runs"]
    lines = [
        f"# Benchmark results: {results['environment']}",
        "",
        f"{facts['python']}, NumPy {facts['numpy']}, {facts['cpu']}, {facts['os']}; "
        f"{len(runs)} full runs, started {', '.join(run['date'] for run in runs)}.",
        f"Each run takes the median of {results['repeats']} interleaved samples per contender and "
        "input; a sample times each call and the release of its result. Lists up to "
        f"n = {POOL_MAX_N:,} come as a pool of distinct lists of the shape that the calls cycle "
        "through. A time below is the median of the runs' medians, with their spread, "
        "(slowest − fastest) / median; a ratio is the median of the runs' ratios of medians, with "
        "the lowest and the highest; a goal is met only when every run meets it. Inputs are lists "
        "of fresh `int` objects, allocated in list order except in the scattered shape.",
        "",
        "## Goals",
        "",
        *goal_lines(results),
        "",
        "## Median time per call",
        "",
    ]
    for shape in SHAPES:
        lines += shape_lines(results, shape.name, contenders)
    if runs and runs[0].get("memory"):
        lines += memory_lines(runs[0]["memory"])
    return "\n".join(lines)


ALGORITHM_COLOURS = {"bubble": "tab:blue", "quick": "tab:orange", "counting": "tab:green",
                     "radix": "tab:red"}
PEER_STYLES = {
    SORTED: {"color": "black", "linestyle": "-", "marker": "^"},
    NUMPY_ROUND_TRIP: {"color": "tab:gray", "linestyle": "-", "marker": "v"},
    NP_FLOOR: {"color": "tab:purple", "linestyle": ":", "marker": "x"},
    ARRAY_FLOOR: {"color": "tab:brown", "linestyle": ":", "marker": "x"},
    CONVERSION_FLOOR: {"color": "tab:olive", "linestyle": ":", "marker": "x"},
    TEXTBOOK_BUBBLE: {"color": "tab:blue", "linestyle": ":", "marker": "+"},
}


def line_style(contender: Contender) -> dict:
    """Colour by algorithm, line by module: tidylist solid, tidyarray dashed."""
    if contender.kind != SORT:
        return PEER_STYLES.get(contender, {"color": "tab:cyan", "linestyle": ":", "marker": "x"})
    dashed = contender.module == "tidyarray"
    return {"color": ALGORITHM_COLOURS[contender.algorithm], "linestyle": "--" if dashed else "-",
            "marker": "s" if dashed else "o"}


def plot(results: dict, path: Path) -> bool:
    """Writes the time-per-element plot; False when matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    sizes = results["sizes"]
    shapes = [s.name for s in SHAPES if any(s.name in run["timings"] for run in results["runs"])]
    contenders = contenders_of(results)
    cols = 4
    rows = math.ceil(len(shapes) / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(5 * cols, 4.2 * rows + 1.2), squeeze=False)
    drawn = {}
    for ax, shape in zip(axes.flat, shapes):
        for c in contenders:
            points = [(n, combined_median(results, shape, n, c)) for n in sizes]
            points = [(n, t / n * 1e9) for n, t in points if t]
            if points:
                (drawn[c.label],) = ax.plot(*zip(*points), label=c.label, ms=3, **line_style(c))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(shape)
        ax.set_xlabel("n")
        ax.set_ylabel("ns per element")
        ax.grid(True, which="both", alpha=0.3)
    for ax in list(axes.flat)[len(shapes):]:
        ax.axis("off")
    labels = [c.label for c in contenders if c.label in drawn]
    fig.legend([drawn[label] for label in labels], labels, loc="lower center", fontsize=9, ncol=5)
    facts = results["machine"]
    fig.suptitle(f"Median time per element (call and drop, median of {len(results['runs'])} runs), "
                 f"{facts['python']}, NumPy {facts['numpy']}, {facts['cpu']}")
    fig.tight_layout(rect=(0, 1.2 / (4.2 * rows + 1.2), 1, 0.96))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True

