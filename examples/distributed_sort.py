"""Sorting more ints than one process should hold, on Dask's distributed scheduler.

The values lie in chunks on the workers of a Dask cluster. A sample sort puts
them in order without ever bringing them into one process:

1. every chunk gives a small random sample of its values, on the worker that
   holds it;
2. the client sorts the samples and picks splitters, values that cut the
   sorted sample into partitions of about equal size;
3. every chunk is split by those value ranges, on its worker, and the pieces
   of one partition move to one worker;
4. that worker sorts the partition, with `tidylist.sort(part, 3)` (radix sort)
   unless another sort is passed in.

Each value goes to the partition of its range, so equal values always end up
in one partition, and the partitions one after the other are the sorted whole.
A value that fills more than a partition's share of the sample makes one large
partition; a range that holds no value makes an empty one.

Chunks, pieces and partitions are int32 arrays, `array.array("i")`: 4 bytes a
value, and Dask moves an array between processes as one buffer, where it
serializes a list item by item (some 20 µs an item with distributed 2026.11).
The sort itself gets, and gives back, a list.

Run it on this machine (a LocalCluster of worker processes, data made on the
workers), or on a running cluster whose workers have tidysort installed:

    python examples/distributed_sort.py --n 10000000 --workers 2
    python examples/distributed_sort.py --scheduler tcp://HOST:8786

It prints the time of the recipe with the radix sort and with `sorted()`,
and where the workers spent it.
"""

import argparse
import contextlib
import random
import time
from array import array
from bisect import bisect_right
from collections import defaultdict
from itertools import chain
from operator import getitem

from distributed import Client, LocalCluster, get_task_stream, wait
from distributed.utils import key_split

import tidylist


def radix_sort(values):
    return tidylist.sort(values, 3)


def sample_values(chunk, count, seed):
    """Up to `count` values of `chunk`, picked at random."""
    return random.Random(seed).sample(chunk, min(count, len(chunk)))


def choose_splitters(samples, partitions):
    """At most partitions - 1 distinct values, ascending, that cut the pooled
    samples into `partitions` runs of about equal length."""
    pooled = sorted(chain.from_iterable(samples))
    if not pooled:
        return []
    step = len(pooled) / partitions
    # Equal values in the sample make one splitter, hence fewer partitions.
    return sorted({pooled[int(i * step)] for i in range(1, partitions)})


def split_by_ranges(chunk, splitters):
    """The values of `chunk` in len(splitters) + 1 arrays: piece i holds those
    with splitters[i - 1] <= value < splitters[i]."""
    pieces = [array("i") for _ in range(len(splitters) + 1)]
    append_to = [piece.append for piece in pieces]
    for value in chunk:
        append_to[bisect_right(splitters, value)](value)
    return pieces


def sort_partition(sort, *pieces):
    """The values of the pieces of one partition, sorted by `sort`."""
    joined = array("i")
    for piece in pieces:
        joined += piece
    return array("i", sort(joined.tolist()))


def distributed_sort(client, chunks, sort=radix_sort, partitions=None, splitters=None,
                     samples_per_partition=64):
    """Sorts the int32 values of `chunks` (futures of int32 arrays, as
    `client.scatter` or a task gives them) on the workers of `client`; returns
    one future per partition, in value order, each of a sorted int32 array.

    `partitions` defaults to the number of chunks. The sample takes as many
    values from every chunk, so chunks of about one size give partitions of
    about one size. Passing `splitters` (ascending, distinct) skips the sample.
    `sort` is any function list -> sorted list that the workers can unpickle.
    """
    if not chunks:
        return []
    # pure=False: every call does its own work, even on chunks it has seen.
    if splitters is None:
        partitions = partitions or len(chunks)
        count = -(-samples_per_partition * partitions // len(chunks))
        samples = client.map(sample_values, chunks, [count] * len(chunks), range(len(chunks)),
                             pure=False)
        splitters = choose_splitters(client.gather(samples), partitions)
    split = client.map(split_by_ranges, chunks, splitters=splitters, pure=False)
    # One task per piece, on the worker of its chunk, so that only the piece
    # moves to the worker that sorts its partition.
    return [
        client.submit(sort_partition, sort,
                      *(client.submit(getitem, pieces, index, pure=False) for pieces in split),
                      pure=False)
        for index in range(len(splitters) + 1)
    ]


def iter_sorted(partitions):
    """The values of the partitions in order, fetching one partition at a time."""
    for partition in partitions:
        yield from partition.result()


# The program below: data made on the workers, the recipe timed with each sort.

def random_chunk(size, seed):
    """`size` int32 values, uniform over the whole range."""
    chunk = array("i")
    chunk.frombytes(random.Random(seed).randbytes(chunk.itemsize * size))
    return chunk


def check_sorted(part):
    """(length, first, last) of a sorted partition; an error if it is not sorted."""
    if any(a > b for a, b in zip(part, part[1:])):
        raise AssertionError("a partition is not sorted")
    return len(part), part[0] if part else None, part[-1] if part else None


def check_whole(client, partitions, n):
    summaries = client.gather(client.map(check_sorted, partitions, pure=False))
    bounds = [(first, last) for _, first, last in summaries if first is not None]
    assert sum(length for length, _, _ in summaries) == n, "values were lost"
    assert all(a[1] <= b[0] for a, b in zip(bounds, bounds[1:])), "partitions overlap"


def time_recipe(client, chunks, n, sort):
    """Seconds of one run, and the worker-seconds of its tasks by kind."""
    with get_task_stream(client) as stream:
        start = time.perf_counter()
        partitions = distributed_sort(client, chunks, sort)
        wait(partitions)
        seconds = time.perf_counter() - start
    check_whole(client, partitions, n)
    spent = defaultdict(float)
    for task in stream.data:
        for step in task["startstops"]:
            kind = key_split(task["key"]) if step["action"] == "compute" else step["action"]
            spent[kind] += step["stop"] - step["start"]
    return seconds, dict(spent)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=10**7, help="how many int32 values")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of a LocalCluster")
    parser.add_argument("--chunks", type=int, default=8, help="chunks, and partitions")
    parser.add_argument("--runs", type=int, default=3, help="runs of each sort")
    parser.add_argument("--scheduler", help="address of a running cluster instead")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            cluster = args.scheduler
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                dashboard_address=None))
        client = stack.enter_context(Client(cluster))
        sizes = [args.n // args.chunks + (i < args.n % args.chunks) for i in range(args.chunks)]
        chunks = client.map(random_chunk, sizes, range(len(sizes)))
        wait(chunks)
        print(f"{args.n} int32 values in {args.chunks} chunks on "
              f"{len(client.scheduler_info()['workers'])} workers")
        sorts = {"tidylist.sort(part, 3)": radix_sort, "sorted(part)": sorted}
        # The runs of the two sorts take turns, so that a change of load on
        # the machine falls on both.
        runs = {name: [] for name in sorts}
        for _ in range(args.runs):
            for name, sort in sorts.items():
                runs[name].append(time_recipe(client, chunks, args.n, sort))
        print("Each sort: the median and the range of its runs, then the median run's "
              "tasks in seconds\nsummed over the workers (a transfer includes waiting "
              "for a busy sender).")
        medians = {}
        for name, timed in runs.items():
            timed.sort(key=lambda run: run[0])
            medians[name], spent = timed[len(timed) // 2]
            print(f"\n{name}: {medians[name]:.2f} s "
                  f"({timed[0][0]:.2f} to {timed[-1][0]:.2f} s, {args.runs} runs)")
            for kind, total in sorted(spent.items(), key=lambda item: -item[1]):
                print(f"  {kind:<16} {total:6.2f} s")
        radix, builtin = medians.values()
        print(f"\nradix / sorted(): {radix / builtin:.2f}")


if __name__ == "__main__":
    main()
