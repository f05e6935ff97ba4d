"""Sorts a few sample lists with every algorithm of both modules and prints a
short speed comparison against the built-in sorted()."""

import array
import random
import statistics
import time

import tidyarray
import tidylist

ALGORITHMS = ["bubble", "quick", "counting", "radix"]  # codes 0 to 3

SAMPLES = {
    "mixed signs": [5, -3, 0, 2147483647, -2147483648, 42, -3],
    "already sorted": [1, 2, 3, 4, 5],
    "duplicates": [7, 1, 7, 1, 7],
    "empty": [],
}


def contenders():
    """(name, function) for every algorithm of both modules."""
    for code, name in enumerate(ALGORITHMS):
        yield f"tidylist {name}", lambda items, code=code: tidylist.sort(items, code)
    for member in tidyarray.SortType:
        label = member.name.removesuffix("_SORT").lower()
        yield f"tidyarray {label}", lambda items, member=member: tidyarray.sort(items, member)


def show_samples():
    print("Sample lists")
    for sample_name, items in SAMPLES.items():
        print(f"\n  {sample_name}: {items}")
        for name, run in contenders():
            print(f"    {name:<20} {run(items)}")


def median_seconds(run, items, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run(items)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def show_timings():
    rng = random.Random(2024)
    sizes = {"bubble": 2_000}
    n = 100_000
    print(f"\nMedian time of 5 calls, random ints in -500000..500000 (n = {n}; bubble sort n = 2000)")
    print(f"  {'contender':<20} {'ms':>9} {'/ sorted()':>11}")
    for name, run in [("sorted()", sorted), *contenders()]:
        size = sizes.get(name.split()[-1], n)
        # Fresh int objects in list order, as a program that just built its list has them.
        items = array.array("i", (rng.randint(-500_000, 500_000) for _ in range(size))).tolist()
        seconds = median_seconds(run, items, 5)
        baseline = median_seconds(sorted, items, 5)
        print(f"  {name:<20} {seconds * 1e3:9.2f} {seconds / baseline:11.2f}")


if __name__ == "__main__":
    show_samples()
    show_timings()
