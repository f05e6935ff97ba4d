"""The benchmark package runs end to end at tiny sizes, so that it cannot rot.

No timing is checked here: the speed goals are for `python -m bench` at full
size. What is checked is that every contender runs and returns the right
result on every input shape, that each shape is what its name says, that
the goals judge the runs as they should, that the reports come out whole,
and that the memory probe measures the call it names. The tiny run times
its inputs in one process (--in-process); the child process that times one
input of a full run has a test of its own.
"""

import json
import statistics
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))  # the bench package lives at the root, beside tests/

from bench import cli, contenders, goals, machine, memory, report, shapes, timing  # noqa: E402
from bench.timing import check_result, time_one_input  # noqa: E402

TINY = ["--sizes", "10,100,130", "--repeats", "2", "--runs", "2", "--min-sample-ms", "0.2",
        "--no-memory", "--no-plot", "--in-process"]


@pytest.fixture(scope="module")
def tiny_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench")
    assert cli.main([*TINY, "--out", str(out)]) == 0
    env_dir = out / cli.environment_name()
    return env_dir, json.loads((env_dir / cli.RAW_NAME).read_text())


def test_every_contender_runs_and_is_right_on_every_shape(tiny_run):
    _, results = tiny_run
    every = contenders.make_contenders(contenders.load_tidybench(None))
    assert len(results["runs"]) == 2
    for run in results["runs"]:
        for shape in shapes.SHAPES:
            for n in results["sizes"]:
                measured = run["timings"][shape.name][str(n)]
                assert set(measured) == {c.label for c in every if c.applies(shape, n)}, \
                    (shape.name, n)
                failures = {label: t["error"] for label, t in measured.items() if t["error"]}
                assert not failures, (shape.name, n)
                assert all(t["median"] > 0 for t in measured.values())


def test_short_lists_come_as_a_pool_of_distinct_lists_of_the_shape():
    for shape in shapes.SHAPES:
        pool = shapes.make_pool(shape, 100)
        assert len(pool) > 1 and pool[0] == shapes.make_items(shape, 100)
        assert all(len(items) == 100 for items in pool)
        # These three have one list of values each; the lists of the others differ
        # (though one item in a hundred replaced can repeat by chance).
        if shape.name not in (shapes.ASCENDING, shapes.DESCENDING, shapes.ALL_EQUAL):
            assert len({tuple(items) for items in pool}) >= 0.9 * len(pool), shape.name
    assert len(shapes.make_pool(shapes.SHAPES_BY_NAME[shapes.UNIFORM], shapes.POOL_MAX_N + 1)) == 1


def runs_of(values):
    """The lengths of the ascending runs of values."""
    breaks = np.flatnonzero(np.diff(values.astype(np.int64)) < 0) + 1
    return np.diff(np.concatenate([[0], breaks, [len(values)]])).tolist()


def distinct_sorted(values):
    return len(np.unique(values)) == len(values)


SHAPE_CHECKS = {
    # Fresh ints, none of the interpreter's cached small ones.
    shapes.EIGHT_VALUES: lambda v, n: len(set(v.tolist())) == 8 and v.min() > 256,
    shapes.ASCENDING: lambda v, n: v.tolist() == list(range(n)),
    shapes.DESCENDING: lambda v, n: v.tolist() == list(range(n - 1, -1, -1)),
    shapes.SHUFFLED_RANGE: lambda v, n: sorted(v.tolist()) == list(range(n)) and runs_of(v) != [n],
    shapes.ALL_EQUAL: lambda v, n: len(set(v.tolist())) == 1,
    shapes.ASCENDING_DISTINCT: lambda v, n: distinct_sorted(v) and runs_of(v) == [n],
    shapes.DESCENDING_DISTINCT: lambda v, n: distinct_sorted(v) and runs_of(v[::-1]) == [n],
    # 1% of the items swapped in pairs: those items, and only they, are out of place.
    shapes.NEARLY_SORTED: lambda v, n: distinct_sorted(v) and
        int((v != np.sort(v)).sum()) == 2 * max(1, n // 200),
    shapes.LAST_SMALLEST: lambda v, n: distinct_sorted(v) and v[-1] == v.min() and
        runs_of(v) == [n - 1, 1],
    # Rising to the largest value, then falling: two runs either way.
    shapes.ORGAN_PIPE: lambda v, n: distinct_sorted(v) and v.argmax() in (n // 2 - 1, n // 2) and
        runs_of(v[: v.argmax() + 1]) == [v.argmax() + 1] and
        runs_of(v[v.argmax():][::-1]) == [n - v.argmax()],
    shapes.FOUR_RUNS: lambda v, n: distinct_sorted(v) and len(runs_of(v)) == 4 and
        all(abs(r - n / 4) <= 1 for r in runs_of(v)),
}


@pytest.mark.parametrize("n", [100, 1001, 20_000])
@pytest.mark.parametrize("name", list(SHAPE_CHECKS))
def test_each_shape_is_what_its_name_says(name, n):
    shape = shapes.SHAPES_BY_NAME[name]
    for variant in range(2):
        values = shapes.make_values(shape, n, variant)
        assert values.dtype == np.int32 and values.size == n
        assert SHAPE_CHECKS[name](values, n), (name, n, variant)


def test_a_shape_added_changes_no_other_shapes_lists():
    # The generator of a shape's lists is seeded by its name, not its place.
    shape = shapes.SHAPES_BY_NAME[shapes.UNIFORM]
    moved = shapes.Shape(shape.name, shape.make)
    assert shapes.make_values(moved, 50).tolist() == shapes.make_values(shape, 50).tolist()
    assert shapes.make_values(shape, 50).tolist() != \
        shapes.make_values(shape, 50, variant=1).tolist()


def test_above_full_size_only_the_radix_sorts_and_the_round_trips_run_on_uniform_input():
    every = contenders.make_contenders(contenders.load_tidybench(None))
    large = contenders.FULL_N * 10
    uniform = shapes.SHAPES_BY_NAME[shapes.UNIFORM]
    assert {c.label for c in every if c.applies(uniform, large)} == \
        contenders.LARGE_N_LABELS & {c.label for c in every}
    assert not [c for c in every for s in shapes.SHAPES if s is not uniform and c.applies(s, large)]


@pytest.mark.parametrize("run, expected", [
    (lambda items: sorted(items), "wrong result"),  # a floor must not sort
    (lambda items: list(items), None),
    (lambda items: tuple(items), "wrong result"),  # a list is what every contender returns
])
def test_a_floors_result_is_checked_against_its_input(run, expected):
    floor = contenders.Contender(contenders.FLOOR, "test", detail="probe", call=run)
    assert check_result(floor, [3, 1, 2], run([3, 1, 2])) == expected


def test_a_wrong_or_failing_contender_is_reported_not_timed():
    wrong = contenders.Contender(contenders.PEER, "test", detail="reversed",
                                 call=lambda items: sorted(items)[::-1])
    failing = contenders.Contender(contenders.PEER, "test", detail="raises",
                                   call=lambda items: 1 // 0)
    right = contenders.Contender(contenders.PEER, "test", detail="right", call=sorted)
    timings = time_one_input([wrong, failing, right], [[3, 1, 2], [2, 2, 0]], repeats=2,
                             min_sample_s=1e-4)
    assert timings["reversed"].error == "wrong result" and timings["reversed"].median is None
    assert timings["raises"].error.startswith("ZeroDivisionError")
    assert timings["right"].error is None and len(timings["right"].samples) == 2


def test_scattered_shape_breaks_the_link_between_list_order_and_memory():
    def median_gap(items):
        # How far apart in memory list neighbours typically are; judged
        # against the plain shape, so that the allocator's unit drops out.
        return statistics.median(abs(id(b) - id(a)) for a, b in zip(items, items[1:]))

    n = 20_000
    plain = shapes.make_items(shapes.SHAPES_BY_NAME[shapes.UNIFORM], n)
    scattered_shape = shapes.SHAPES_BY_NAME[shapes.SCATTERED]
    scattered = shapes.make_items(scattered_shape, n)
    assert scattered == shapes.make_values(scattered_shape, n).tolist()  # values in list order
    assert median_gap(scattered) > 50 * median_gap(plain)


def test_contenders_are_known_by_their_fields():
    every = contenders.make_contenders(contenders.load_tidybench(None))
    assert len({c.label for c in every}) == len(every)
    for c in every:
        assert contenders.Contender(**c.identity()) == c  # raw results name each contender fully
    sorts = [c for c in every if c.kind == contenders.SORT]
    assert {(c.module, c.algorithm) for c in sorts} == {
        (m, a) for m in ("tidylist", "tidyarray") for a in contenders.ALGORITHMS}
    for c in sorts:
        # Each sort is called with its own algorithm's code or SortType member.
        (selector,) = c.args
        assert selector == contenders.ALGORITHMS.index(c.algorithm)
        if c.module == "tidyarray":
            assert selector.name == f"{c.algorithm.upper()}_SORT"


def test_report_names_machine_and_holds_every_goal_and_shape(tiny_run):
    env_dir, results = tiny_run
    text = (env_dir / "results.md").read_text()
    facts = results["machine"]
    assert facts["numpy"] in text and facts["python"] in text
    assert machine.describe_cpu(facts) in text
    assert all(flag in text for flag in machine.SIMD_FLAGS)  # each named, as present or not
    for goal in goals.GOALS:
        if goal.peer != contenders.FASTEST_PEER and goal.group != goals.MEMORY_CELL:
            assert goal.label in text
    for shape in shapes.SHAPES:
        assert f"### {shape.name}\n" in text
    for shape in shapes.GRID_SHAPES:
        assert f"| {shape} | " in text  # a row of each grid
    # The goals at n = 10 and the grid's at n = 100 are judged in both runs;
    # the rest are not measured at their n.
    rows = goals.goal_rows(results)
    judged = [row for row in rows
              if row["group"] == goals.CELL and row["goal_n"] in results["sizes"]]
    assert len(judged) == 4 + len([g for g in goals.CELLS if g.n == 100])
    assert all(row["verdict"] in {"met", "**missed**"} and len(row["ratios"]) == 2
               for row in judged)
    # Without polars installed (a plain `make test`), its cells say so instead.
    absent = set(goals.absent_peers(results))
    assert all(row["verdict"] == ("peer absent"
                                  if {c.label for c in row["goal"].peer.members} <= absent
                                  else "not measured")
               for row in rows
               if row["group"] == goals.CELL and row["goal_n"] not in results["sizes"])


def test_from_raw_writes_the_same_report_again(tiny_run, tmp_path):
    env_dir, results = tiny_run
    raw = tmp_path / cli.RAW_NAME
    raw.write_text(json.dumps(results))
    assert cli.main(["--from-raw", str(raw), "--no-plot"]) == 0
    assert (tmp_path / "results.md").read_text() == (env_dir / "results.md").read_text()


def test_memory_probe_reports_one_call():
    n = 50_000
    done = subprocess.run(memory.probe_command("tidylist radix", shapes.UNIFORM, n, None),
                          capture_output=True, text=True, timeout=120, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    row = json.loads(done.stdout)
    # The budget counts a result of n new ints of at least 28 bytes each and
    # the list's 8-byte pointers to them.
    assert row["result_bytes"] >= (28 + 8) * n
    # Widely spread values: at its peak the call holds the result list, whose
    # pointers lead to the input's own ints, and natively the value and
    # position pairs.
    assert row["traced_peak"] >= 8 * n
    if row["rss_exact"]:
        # Resident pages: freed memory the allocator hands out again counts
        # no more, so only most of it has to show.
        assert row["rss_peak"] >= (8 + 8) * n // 2
    # The pairs and the scratch pairs.
    assert row["budget"] == row["input_bytes"] + row["result_bytes"] + (8 + 8) * n


def test_memory_cases_cover_the_peers_of_the_memory_goals():
    every = contenders.make_contenders(None)
    cases = {(c.label, s) for c, s in memory.memory_cases(every, 1_000_000)}
    for goal in goals.GOALS:
        if goal.measure == goals.MEMORY:
            (mine,) = goal.mine
            assert {(mine.label, goal.shape), (goal.peer.label, goal.shape)} <= cases


def test_plot_is_written_when_matplotlib_is_there(tiny_run, tmp_path):
    with open("/proc/self/maps") as maps:
        if "libasan" in maps.read():
            # matplotlib's C++ extension throws on import, and a sanitizer
            # runtime preloaded into a C interpreter cannot intercept that.
            pytest.skip("matplotlib cannot be imported under the preloaded AddressSanitizer")
    pytest.importorskip("matplotlib")
    _, results = tiny_run
    assert report.plot(results, tmp_path / "plot.png")
    assert (tmp_path / "plot.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_bench_only_module_is_built_and_found():
    tidybench = contenders.load_tidybench(None)
    if tidybench is None:
        pytest.skip("no build tree next to the sources (installed without bench/)")
    items = [3, -1, 2**31 - 1, -(2**31), 0]
    assert tidybench.round_trip(items) == items
    assert tidybench.textbook_bubble(items) == sorted(items)


def test_an_input_is_timed_in_a_child_process_that_reports_each_contender():
    shape = shapes.SHAPES_BY_NAME[shapes.ALL_EQUAL]
    every = contenders.make_contenders(contenders.load_tidybench(None))
    active = [c for c in every if c.applies(shape, 10)]
    timings = timing.time_input_in_child(active, shape, 10, 2, 1e-4, None)
    assert set(timings) == {c.label for c in active}
    assert all(t["error"] is None and t["median"] > 0 for t in timings.values())
    # A child that fails leaves its last line of stderr on every contender.
    unknown = shapes.Shape("no such shape", shape.make)
    failed = timing.time_input_in_child(active, unknown, 10, 2, 1e-4, None)
    assert {t["error"] for t in failed.values()} == {"KeyError: 'no such shape'"}


def synthetic_results(runs: list[dict], absent=()) -> dict:
    """Results with the given {(shape, n): {label: median or an error}} per run."""
    def timings(cells):
        table: dict = {}
        for (shape, n), by_label in cells.items():
            table.setdefault(shape, {})[str(n)] = {
                label: {"median": None, "error": v} if isinstance(v, str)
                else {"median": v, "error": None}
                for label, v in by_label.items()}
        return table
    return {"sizes": [100, goals.LARGE_N], "absent_peers": list(absent),
            "runs": [{"timings": timings(cells)} for cells in runs]}


def row_of(rows, goal):
    return next(row for row in rows if row["goal"] == goal)


def test_a_cell_is_held_to_the_fastest_peer_of_each_run_and_met_only_when_every_run_meets_it():
    peers = {"sorted()": 2.0, "NumPy round trip (np.array)": 3.0,
             "NumPy round trip (np.fromiter)": 1.25, "polars round trip": 5.0}
    run1 = {(shapes.UNIFORM, 100): {"tidylist radix": 1.0, "tidyarray radix": 0.5, **peers}}
    run2 = {(shapes.UNIFORM, 100): {"tidylist radix": 1.0, "tidyarray radix": "wrong result",
                                    **peers, "sorted()": 0.8}}
    rows = goals.goal_rows(synthetic_results([run1, run2], absent=["polars round trip"]))
    cell = [g for g in goals.CELLS if g.shape == shapes.UNIFORM and g.n == 100]
    tidylist_radix, tidyarray_radix = cell
    row = row_of(rows, tidylist_radix)
    assert row["ratios"] == [0.8, 1.25]
    assert row["fastest"] == ["NumPy round trip (np.fromiter)", "sorted()"]
    assert row["verdict"] == "**missed**"
    assert "1.25 > 1.00 (fastest: NumPy round trip (np.fromiter), sorted())" in \
        "\n".join(report.missed_lines(rows))
    # A sort of ours that fails at a cell loses it, whatever its other runs did.
    row = row_of(rows, tidyarray_radix)
    assert row["verdict"] == "**missed**" and row["error"] == "tidyarray radix: wrong result"
    polars_goal = next(g for g in goals.CELLS if g.peer == contenders.POLARS_ROUND_TRIP)
    assert row_of(rows, polars_goal)["verdict"] == "peer absent"


def test_the_cells_are_the_grid_and_the_goals_at_10_and_10_million():
    grid = [g for g in goals.CELLS if g.peer == contenders.FASTEST_PEER]
    counted = {g.shape for g in grid if g.mine[0].algorithm == "counting"}
    assert counted == {shapes.SMALL_RANGE, shapes.EIGHT_VALUES, shapes.ASCENDING, shapes.ALL_EQUAL}
    assert {(g.shape, g.n, g.mine[0].label) for g in grid} == {
        (s, n, label) for s in shapes.GRID_SHAPES for n in shapes.GRID_SIZES
        for label in ("tidylist radix", "tidyarray radix")
        + (("tidylist counting",) if s in counted else ())}
    assert {g.at_most for g in grid if g.shape == shapes.NEARLY_SORTED} == {1.1}
    assert {g.at_most for g in grid if g.shape != shapes.NEARLY_SORTED} == {1.0}
    assert sorted(g.n for g in goals.CELLS if g not in grid) == \
        [10, 10, 10, 10, goals.LARGE_N, goals.LARGE_N]


def test_an_absent_peer_is_named_as_absent(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "polars", None)  # import polars then fails
    assert contenders.POLARS_ROUND_TRIP not in contenders.make_contenders(None)
    assert cli.main(["--sizes", "10", "--repeats", "1", "--runs", "1", "--min-sample-ms", "0.1",
                     "--no-memory", "--no-plot", "--in-process", "--out", str(tmp_path)]) == 0
    text = (tmp_path / cli.environment_name() / "results.md").read_text()
    assert "| polars round trip | absent |" in text and "polars absent" in text


@pytest.mark.parametrize("flags, described", [
    ("fpu sse2 avx2 avx512f avx512cd avx512dq avx512bw avx512vl",
     "Test CPU (avx2, avx512f, avx512cd, avx512dq, avx512bw, avx512vl; "
     "no avx512_vbmi2, avx512_fp16)"),
    ("fpu sse2 avx avx2",
     "Test CPU (avx2; no avx512f, avx512cd, avx512dq, avx512bw, avx512vl, avx512_vbmi2, "
     "avx512_fp16)"),
    ("fpu sse2", "Test CPU (none of " + ", ".join(machine.SIMD_FLAGS) + ")"),
])
def test_the_cpu_is_recorded_with_its_simd_flags(tmp_path, flags, described):
    cpuinfo = tmp_path / "cpuinfo"
    cpuinfo.write_text("".join(f"processor\t: {i}\nmodel name\t: Test CPU\nflags\t\t: {flags}\n\n"
                               for i in range(3)))
    facts = machine.cpu_facts(str(cpuinfo))
    assert facts["logical_cpus"] == 3
    assert machine.describe_cpu(facts) == described


@pytest.mark.parametrize("ratio, goal, text", [
    (0.8512, 0.85, "0.851"),
    (0.84996, 0.85, "0.84996"),  # rounds onto the goal at two, three and four places
    (1.50004, 1.5, "1.50004"),
    (1.5, 1.5, "1.50"),  # exactly the goal: met, and shown so
    (0.7, None, "0.70"),
])
def test_a_ratio_is_never_shown_as_its_goal_unless_it_is_the_goal(ratio, goal, text):
    assert report.format_ratio(ratio, goal) == text
