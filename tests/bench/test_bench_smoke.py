"""The benchmark package runs end to end at tiny sizes, so that it cannot rot.

No timing is checked here: the speed goals are for `python -m bench` at full
size. What is checked is that every contender runs and returns the right
result on every input shape, that the reports come out whole, and that the
memory probe measures the call it names.
"""

import json
import statistics
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))  # the bench package lives at the root, beside tests/

from bench import cli, contenders, goals, memory, report, shapes  # noqa: E402
from bench.timing import check_result, time_one_input  # noqa: E402

TINY = ["--sizes", "10,40,130", "--repeats", "2", "--runs", "2", "--min-sample-ms", "0.2",
        "--no-memory", "--no-plot"]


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
        if shape.name not in ("ascending", "descending", "all equal"):  # one list of values each
            # (one item in a hundred replaced can repeat by chance)
            assert len({tuple(items) for items in pool}) >= 0.9 * len(pool), shape.name
    assert len(shapes.make_pool(shapes.SHAPES_BY_NAME[shapes.UNIFORM], shapes.POOL_MAX_N + 1)) == 1


def test_above_full_size_only_the_radix_sorts_and_the_round_trip_run_on_uniform_input():
    every = contenders.make_contenders(contenders.load_tidybench(None))
    large = contenders.FULL_N * 10
    uniform = shapes.SHAPES_BY_NAME[shapes.UNIFORM]
    assert {c.label for c in every if c.applies(uniform, large)} == contenders.LARGE_N_LABELS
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
    assert facts["numpy"] in text and facts["python"] in text and facts["cpu"] in text
    for goal in goals.GOALS:
        assert goal.label in text
    for shape in shapes.SHAPES:
        assert f"### {shape.name}\n" in text
    # The small-n goals are measured at their own n in both runs.
    small = [row for row in goals.goal_rows(results) if row["goal_n"] in results["sizes"]]
    assert small and all(row["verdict"] in {"met", "**missed**"} for row in small)
    assert all(len(row["ratios"]) == 2 for row in small)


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
