"""The sample sort of examples/distributed_sort.py, on a LocalCluster of two
worker processes of this machine, against sorted()."""

import random
from array import array

import pytest
from distributed import Client, LocalCluster

from examples import distributed_sort as example
from support.int32 import EXTREMES, INT32_MAX, INT32_MIN

_draw = random.Random(20261225)
# Duplicates within and across chunks, negatives, both bounds, an empty
# chunk, and a chunk of one value repeated (skew).
MIXED = [
    [INT32_MAX, -3, 5, INT32_MIN, 5, 0, -3],
    [],
    [5] * 300 + [-3] * 40,
    [_draw.randint(-1000, 1000) for _ in range(2000)],
    EXTREMES * 3,
]

CASES = {
    # name: chunks, splitters (None: chosen from a sample), partitions
    "sampled": (MIXED, None, 4),
    # [2000, 3000) holds no value; 5 and -3, repeated, sit on splitters.
    "given, one range empty": (MIXED, [-3, 5, 2000, 3000], None),
    "one value only": ([[7] * 100, [7] * 30], None, 3),
    "no values": ([[], []], None, 2),
}


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        yield client


@pytest.mark.parametrize("sort", [example.radix_sort, sorted], ids=["radix", "sorted"])
@pytest.mark.parametrize("case", CASES)
def test_partitions_in_order_are_the_sorted_whole(client, case, sort):
    chunks, splitters, partitions = CASES[case]
    futures = example.distributed_sort(client, client.scatter([array("i", c) for c in chunks]),
                                       sort, partitions=partitions, splitters=splitters)
    parts = [list(part) for part in client.gather(futures)]
    values = [v for c in chunks for v in c]

    assert list(example.iter_sorted(futures)) == sorted(values)
    # Equal values never straddle two partitions.
    assert sum(len(set(part)) for part in parts) == len(set().union(*parts))
    if splitters:
        bounds = [INT32_MIN, *splitters, INT32_MAX + 1]
        assert parts == [sorted(v for v in values if low <= v < high)
                         for low, high in zip(bounds, bounds[1:])]
        assert [] in parts


def test_the_program_reports_both_sorts_on_data_made_by_the_workers(client):
    chunks = client.map(example.random_chunk, [300, 301], [1, 2])
    for sort in example.radix_sort, sorted:
        seconds, spent = example.time_recipe(client, chunks, 601, sort)
        assert seconds > 0 and spent["sort_partition"] > 0


def test_the_workers_sort_with_the_tidylist_under_test(client):
    # The sanitized and clang stages put their own build first on PYTHONPATH;
    # the worker processes must import that build too.
    import tidylist

    assert set(client.run(lambda: __import__("tidylist").__file__).values()) == {tidylist.__file__}
