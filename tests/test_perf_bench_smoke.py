"""The benchmark suite runs end to end at tiny sizes, so that it cannot rot.

No timing is checked here: the suite's speed goals are for bench/run.py at
full size. What is checked is that every contender runs and returns the
right result on every input shape, and that the reports come out whole.
"""

import importlib.util
import json
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench" / "run.py"


@pytest.fixture(scope="module")
def bench():
    spec = importlib.util.spec_from_file_location("bench_run", BENCH)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses look their module up there
    try:
        spec.loader.exec_module(module)
        yield module
    finally:
        del sys.modules[spec.name]


@pytest.fixture(scope="module")
def tiny_run(bench, tmp_path_factory):
    out = tmp_path_factory.mktemp("bench")
    argv = ["--sizes", "40,130", "--repeats", "2", "--min-sample-ms", "0.2", "--out", str(out),
            "--no-memory", "--no-plot"]
    assert bench.main(argv) == 0
    return out, json.loads((out / "results.raw.json").read_text())


def test_every_contender_runs_and_is_right_on_every_shape(bench, tiny_run):
    _, results = tiny_run
    contenders = bench.make_contenders(bench.load_tidybench(None))
    for shape in bench.SHAPES:
        for n in results["sizes"]:
            measured = results["timings"][shape.name][str(n)]
            expected = {c.name for c in contenders if c.applies(shape, n)}
            assert set(measured) == expected, (shape.name, n)
            failures = {name: t["error"] for name, t in measured.items() if t["error"]}
            assert not failures, (shape.name, n)
            assert all(t["median"] > 0 for t in measured.values())


def test_bench_only_module_is_built_and_found(bench):
    tidybench = bench.load_tidybench(None)
    if tidybench is None:
        pytest.skip("no build tree next to the sources (installed without bench/)")
    items = [3, -1, 2**31 - 1, -(2**31), 0]
    assert tidybench.round_trip(items) == items
    assert tidybench.textbook_bubble(items) == sorted(items)


def test_report_names_machine_and_holds_every_goal(bench, tiny_run):
    out, results = tiny_run
    report = (out / "results.md").read_text()
    facts = results["machine"]
    assert facts["numpy"] in report and facts["python"] in report and facts["cpu"] in report
    for goal in bench.GOALS:
        assert goal.label in report
    for shape in bench.SHAPES:
        assert f"### {shape.name}" in report


def test_memory_probe_reports_one_call(bench):
    done = subprocess.run([sys.executable, str(BENCH), "--memory-probe", "tidylist radix", "uniform int32", "20000"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    row = json.loads(done.stdout)
    # The result list alone is larger than its pointer array of 8 bytes an item.
    assert row["traced_peak"] > 8 * 20000
    assert row["rss_peak"] >= 0
    assert row["budget"] > row["input_bytes"] + row["result_bytes"]


def test_plot_is_written_when_matplotlib_is_there(bench, tiny_run, tmp_path):
    pytest.importorskip("matplotlib")
    _, results = tiny_run
    assert bench.plot(results, tmp_path / "plot.png")
    assert (tmp_path / "plot.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
