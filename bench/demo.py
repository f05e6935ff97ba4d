"""Sorts a few sample lists with every algorithm of both modules, then prints
a short speed table against the built-in sorted().

Run from the repository root as `python -m bench.demo` (make demo). Each
group of rows is one interleaved run on one list, with sorted() in it, so a
row's ratio is its median over sorted()'s median on the same list.
"""

from bench.contenders import BUBBLE_MAX_N, SORT, SORTED, make_contenders
from bench.shapes import MEDIUM_RANGE, SHAPES_BY_NAME, make_items
from bench.timing import time_one_input

SAMPLES = {
    "mixed signs": [5, -3, 0, 2147483647, -2147483648, 42, -3],
    "already sorted": [1, 2, 3, 4, 5],
    "duplicates": [7, 1, 7, 1, 7],
    "empty": [],
}
N = 100_000
BUBBLE_N = 2_000  # bubble sorts are quadratic: a smaller list of the same shape
REPEATS = 5


def show_samples(sorts) -> None:
    print("Sample lists")
    for sample_name, items in SAMPLES.items():
        print(f"\n  {sample_name}: {items}")
        for c in sorts:
            print(f"    {c.label:<20} {c.run(items)}")


def show_timings(sorts, baseline) -> None:
    shape = SHAPES_BY_NAME[MEDIUM_RANGE]
    groups = [(N, [c for c in sorts if c.applies(shape, N)]),
              (BUBBLE_N,
               [c for c in sorts if c.applies(shape, BUBBLE_N) and not c.applies(shape, N)])]
    assert BUBBLE_N <= BUBBLE_MAX_N
    print(f"\nMedian time per call over {REPEATS} interleaved rounds, {shape.name}")
    print(f"  {'contender':<20} {'n':>8} {'ms':>9} {'/ sorted()':>11}")
    for n, group in groups:
        timings = time_one_input([baseline, *group], [make_items(shape, n)], REPEATS,
                                 min_sample_s=0.02)
        reference = timings[baseline.label].median
        for c in [baseline, *group]:
            t = timings[c.label]
            if t.error:
                print(f"  {c.label:<20} {n:>8} {t.error}")
            else:
                print(f"  {c.label:<20} {n:>8} {t.median * 1e3:9.2f} {t.median / reference:11.2f}")


def main() -> None:
    contenders = make_contenders(tidybench=None)
    sorts = [c for c in contenders if c.kind == SORT]
    show_samples(sorts)
    show_timings(sorts, next(c for c in contenders if c == SORTED))


if __name__ == "__main__":
    main()
