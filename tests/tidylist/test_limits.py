"""tidylist.sort at its limits: nesting depth, memory that cannot be had.

Each scenario runs in a fresh interpreter, so a crash or a resource limit
cannot take the test session down with it.
"""

import pytest

from support.messages import OUT_OF_MEMORY, UNKNOWN_SORT_TYPE
from support.processes import script_output


def test_quick_sort_depth_stays_small_on_quadratic_inputs():
    # A Lomuto sort that nests into the larger part would need tens of
    # thousands of frames here and overflow the 256 KiB stack.
    output = script_output(
        """
        import threading, tidylist
        n = 30000
        inputs = {
            "ascending": list(range(n)),
            "descending": list(range(n, 0, -1)),
            "all equal": [7] * n,
            "organ pipe": list(range(n // 2)) + list(range(n // 2, 0, -1)),
        }
        failures = []
        def work():
            for name, items in inputs.items():
                if tidylist.sort(items, 1) != sorted(items):
                    failures.append(name)
        threading.stack_size(256 * 1024)
        t = threading.Thread(target=work)
        t.start()
        t.join()
        assert not failures, failures
        print("ok")
        """
    )
    assert output.strip() == "ok"


# The limit is set just above what the process already maps, after the input
# list exists: n items need a working array of 4n bytes, and the counting
# and radix sorts need their own memory on top of it.
LIMITED = """
import tidylist
from support.memory import address_space_limit

def outcome(items, code):
    try:
        tidylist.sort(items, code)
    except Exception as exc:
        return f"{{type(exc).__name__}}: {{exc}}"
    return "sorted"

n = {n}
items = [i % 1000 for i in range(n)]
with address_space_limit({extra}):
    print(outcome(items, 4))
    print(outcome(items, {code}))
    del items
    print(tidylist.sort([3, -1, 2], {code}))
"""


@pytest.mark.address_space_limit
@pytest.mark.parametrize(
    "name, n, extra_mib, code, expected",
    [
        # the working array itself cannot be had
        ("working array", 10_000_000, 16, 3, [f"MemoryError: {OUT_OF_MEMORY}"] * 2),
        # the working array fits (the unknown code is reached), the radix scratch does not
        ("radix scratch", 10_000_000, 60, 3,
         [f"ValueError: {UNKNOWN_SORT_TYPE}", f"MemoryError: {OUT_OF_MEMORY}"]),
    ],
)
def test_memory_that_cannot_be_had_raises_and_process_goes_on(name, n, extra_mib, code, expected):
    lines = script_output(LIMITED.format(n=n, extra=extra_mib * 2**20, code=code)).splitlines()
    assert lines[:2] == expected, name
    assert lines[2] == "[-1, 2, 3]"


@pytest.mark.address_space_limit
def test_counting_sort_span_too_large_for_memory_raises():
    # Two values 2^32 - 1 apart need 16 GiB of counts, on every route the
    # counting sort takes: the short lists' insertion sort, the run route of
    # input in order (which takes no counters, but raises all the same), and
    # the counting passes, either side of the lengths at which they change.
    output = script_output(
        """
        import random, tidylist
        from support import shapes
        from support.memory import address_space_limit

        def across_int32(n):  # n values from one end of int32 to the other
            step = (2**32 - 1) // (n - 1)
            return [-2**31 + i * step for i in range(n)]

        wide = {}
        lengths = shapes.around(shapes.SMALL_SORT_MAX) + [shapes.PREFIX_FROM + 1,
                                                         shapes.SAMPLE_FROM + 1]
        for n in lengths:
            values = across_int32(n)
            wide[f"ascending {n}"] = values
            wide[f"descending {n}"] = values[::-1]
            wide[f"shuffled {n}"] = random.Random(n).sample(values, n)
        with address_space_limit(2**30):
            try:
                tidylist.sort([2**31 - 1, -2**31], 2)
            except MemoryError as exc:
                print("MemoryError:", exc)
            print(tidylist.sort([2**31 - 1, -2**31], 3))
            print(tidylist.sort([5, -3, 5], 2))
            for name, items in wide.items():
                try:
                    tidylist.sort(items, 2)
                    print(name, "sorted")
                except MemoryError as exc:
                    print(name, "MemoryError:", exc)
                assert tidylist.sort(items, 3) == sorted(items), name
        """
    )
    lines = output.splitlines()
    assert lines[:3] == [
        f"MemoryError: {OUT_OF_MEMORY}",
        "[-2147483648, 2147483647]",
        "[-3, 5, 5]",
    ]
    wide = lines[3:]
    assert wide and all(line.endswith(f" MemoryError: {OUT_OF_MEMORY}") for line in wide), wide
