"""The four kernels of tidyarray.sort: their results against sorted(), the
inputs each one finds hard, and NumPy running out of memory for the counting
sort's count array."""

import pytest

from support import shapes
from support.processes import script_json
from support.traceback_lines import CALL, KERNELS, LINES, SORT
from tidyarray import SortType, sort

ALL = list(SortType)
# The counting sort's time and address space grow with max - min, up to
# 2**32 counters (16 GiB of untouched zero pages, several seconds), so its
# cases with far-apart values are kept to the one test that needs them.
NEAR = [SortType.BUBBLE_SORT, SortType.QUICK_SORT, SortType.RADIX_SORT]


# ---------------------------------------------------------------------------
# Results

EDGE_CASES = [
    [],
    [5],
    [-7],
    [0, 0, 0],
    [-4, -4],
    [3, 1, 2],
    [2, 0, 2],
    [3, -1, 2],
    [-1],
    [-5, -3],
    [1000000000],
    [170, 45, 75, 90, 802, 24, 2, 66],
    [9, 8, 7, 6, 5, 4, 3, 2, 1, 0],
    [1, 1, 0, 0, 1, 0, 1],
    [2147483647],
    [-2147483648, -2147483648],
    [100, -100, 100, -100, 0],
]


@pytest.mark.parametrize("sort_type", ALL)
@pytest.mark.parametrize("items", EDGE_CASES, ids=str)
def test_edge_cases(items, sort_type):
    original = list(items)
    result = sort(items, sort_type)
    assert result == sorted(original)
    assert items == original
    assert result is not items


FAR_APART = [
    [-2147483648, -1, 0, 1, 2147483647],
    [2147483647, 1, 0, -1, -2147483648],
    [2147483647, 0],
    [-2147483647, 0],
    [-1, -2147483648],
    [1, -2147483647],
    [2147483647, -2147483648],
    [0, 2147483647, -2147483648, 2147483647, 0, -2147483648],
]


@pytest.mark.parametrize("sort_type", NEAR)
@pytest.mark.parametrize("items", FAR_APART, ids=str)
def test_values_far_apart(items, sort_type):
    assert sort(items, sort_type) == sorted(items)


def test_counting_sort_covers_the_whole_int32_range():
    items = [2147483647, 5, -2147483648, 0, 2147483647, -1]
    assert sort(items, SortType.COUNTING_SORT) == sorted(items)


def shape_cases():
    for sort_type in ALL:
        for shape in shapes.SHAPES:
            if sort_type != SortType.COUNTING_SORT or shape not in shapes.WIDE:
                yield pytest.param(sort_type, shape, id=f"{sort_type.name}-{shape}")


@pytest.mark.parametrize("sort_type, shape", list(shape_cases()))
def test_shapes_agree_with_sorted(sort_type, shape):
    for n in [31, *shapes.LENGTHS]:
        items = shapes.make(shape, n)
        assert sort(items, sort_type) == sorted(items), n


@pytest.mark.parametrize("width", range(1, 11))
def test_radix_sort_runs_every_number_of_digit_passes(width):
    items = shapes.keys_of_width(width, 1001)
    assert sort(items, SortType.RADIX_SORT) == sorted(items)


# ---------------------------------------------------------------------------
# NumPy running out of memory

@pytest.mark.address_space_limit
def test_count_array_numpy_cannot_allocate_raises_numpys_memory_error():
    module, entries = script_json("""
        import json
        import tidyarray
        from support.memory import address_space_limit
        from support.traceback_lines import entries
        # 512 MiB more than now, far below the 8 GB of the count array
        with address_space_limit(512 * 2**20):
            try:
                tidyarray.sort([0, 2000000000], tidyarray.SortType.COUNTING_SORT)
                print(json.dumps(None))
            except MemoryError as e:
                print(json.dumps([type(e).__module__, entries(e.__traceback__)]))
    """)
    assert module.startswith("numpy")
    code = SortType.COUNTING_SORT
    assert entries == [[SORT, CALL[code]], [KERNELS[code], LINES["CountArray"]]]


# ---------------------------------------------------------------------------
# The heap running out for an array that np keeps

# When np keeps an array it made, the kernel works on heap memory of its own
# in its place. Once that array is made, the address space is capped just
# above what the process maps, so that the heap memory of the array's size is
# the first request that cannot be had: by np's function for a work array,
# by the selector's comparison for the input, as np.array's copy of the list
# is freed only when np.array has returned. malloc's threshold for mapping a
# block of its own is fixed, so that no large block freed earlier is handed
# out again.
HEAP_OUT_OF_MEMORY = """
    import ctypes, json, resource
    M_MMAP_THRESHOLD = -3
    ctypes.CDLL(None).mallopt(M_MMAP_THRESHOLD, 2**17)
    import numpy
    import tidyarray
    from support.memory import mapped_bytes
    from support.stand_ins import NumpyShim
    from support.traceback_lines import entries

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    kept = []

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + 4 * 2**20, hard))

    def keeping(name):
        def make(argument, dtype):
            kept.append(getattr(numpy, name)(argument, dtype=dtype))
            if name != "array":
                cap()
            return kept[-1]
        return make

    class CapsWhenCompared:
        def __eq__(self, other):
            if {kept!r} == "array":
                cap()
            return other == {code}

        __hash__ = None

    items = {items}
    tidyarray.np = NumpyShim({kept}=keeping({kept!r}))
    try:
        tidyarray.sort(items, CapsWhenCompared())
        report = None
    except MemoryError as exc:
        report = entries(exc.__traceback__)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    tidyarray.np = numpy
    assert tidyarray.sort([3, -1, 2], {code}) == [-1, 2, 3]
    print(json.dumps(report))
"""

N = 4_000_000  # 16 MB of heap memory for an array of N elements


@pytest.mark.address_space_limit
@pytest.mark.parametrize("code, kept, items, line", [
    (SortType.QUICK_SORT, "array", f"[i % 1000 for i in range({N})]", "QuickView"),
    (SortType.COUNTING_SORT, "zeros", f"[0, {N}]", "CountArray"),
    (SortType.COUNTING_SORT, "empty", f"[i % 1000 for i in range({N})]", "OutputArray"),
    (SortType.RADIX_SORT, "empty", f"[i % 1000 for i in range({N})]", "RadixScratch"),
], ids=["copy of the input", "counters", "output", "scratch"])
def test_heap_memory_in_place_of_a_kept_array_that_cannot_be_had_raises(code, kept, items, line):
    report = script_json(HEAP_OUT_OF_MEMORY.format(items=items, kept=kept, code=int(code)))
    assert report == [[SORT, CALL[code]], [KERNELS[code], LINES[line]]]


# Arrays that np hands over, which nothing but the call holds, are sorted in
# place, with no heap copy beside them: here counters of 256 MiB, from a
# stand-in np whose functions are NumPy's own, fit in 400 MiB more than the
# process maps, and would not twice.
@pytest.mark.address_space_limit
@pytest.mark.parametrize("values", [[0, 2**26 - 1], [2**26 - 1, 0, 5]], ids=["two", "three"])
def test_counters_from_a_stand_in_np_are_used_in_place(values):
    outcome = script_json(f"""
        import json
        import tidyarray
        from support.memory import address_space_limit
        from support.stand_ins import NumpyShim
        tidyarray.np = NumpyShim()
        with address_space_limit(400 * 2**20):
            try:
                print(json.dumps(tidyarray.sort({values!r}, tidyarray.SortType.COUNTING_SORT)))
            except MemoryError:
                print(json.dumps("MemoryError"))
    """)
    assert outcome == sorted(values)
