"""The calls of tidylist.sort and tidyarray.sort whose instructions `make cost` counts.

Run under callgrind by tools/cost/check.py, which passes the path of the
compiled callgrind_window.c. Each call is made once to warm up (symbols
bound, first-call caches filled), then once more with callgrind collecting,
the release of its result included, and its counts dumped under its name.
Neither the interpreter's start nor the making of the inputs is counted.
"""

import ctypes
import random
import sys

import tidyarray
import tidylist

N = 1 << 16  # past kSampleFrom: the item route samples its items
BUBBLE_N = 2000
# Calls this short cost little beyond what each call pays once: the lookups,
# np's calls and the result list, made natively while np is NumPy's own.
SHORT_N = 64

rng = random.Random(20261225)
distinct = rng.sample(range(-2**31, 2**31), N)
narrow = [rng.randrange(-500, 500) for _ in range(N)]
ascending = sorted(distinct)
short = distinct[:BUBBLE_N]
refused = [*distinct[:-1], 2**40]  # read to its last item, which is beyond int32
few_distinct, few_narrow = distinct[:SHORT_N], narrow[:SHORT_N]
# So few items that the lookups of np, its functions and SortType are much of
# a call's cost (what tidyarray saves by knowing what they find); made
# FEW_CALLS times a case, so that what any case's count shares with another
# process's (a few hundred instructions) stays far below the tolerance.
few = narrow[:3]
FEW_CALLS = 100
Sort = tidyarray.SortType


def refusal(items, code):
    try:
        tidylist.sort(items, code)
    except OverflowError:
        pass


CALLS = {
    f"tidylist radix, {N} distinct values": lambda: tidylist.sort(distinct, 3),
    f"tidylist radix, {N} values of 3 digits": lambda: tidylist.sort(narrow, 3),
    f"tidylist radix, {N} distinct values ascending": lambda: tidylist.sort(ascending, 3),
    f"tidylist quick, {N} distinct values": lambda: tidylist.sort(distinct, 1),
    f"tidylist counting, {N} values of 3 digits": lambda: tidylist.sort(narrow, 2),
    f"tidylist bubble, {BUBBLE_N} distinct values": lambda: tidylist.sort(short, 0),
    f"tidylist quick, {N} distinct values, the last beyond int32": lambda: refusal(refused, 1),
    f"tidyarray radix, {N} distinct values": lambda: tidyarray.sort(distinct, Sort.RADIX_SORT),
    f"tidyarray radix, {N} values of 3 digits": lambda: tidyarray.sort(narrow, Sort.RADIX_SORT),
    f"tidyarray quick, {N} distinct values": lambda: tidyarray.sort(distinct, Sort.QUICK_SORT),
    f"tidyarray counting, {N} values of 3 digits":
        lambda: tidyarray.sort(narrow, Sort.COUNTING_SORT),
    f"tidyarray bubble, {BUBBLE_N} distinct values":
        lambda: tidyarray.sort(short, Sort.BUBBLE_SORT),
    **{f"tidyarray {name}, {SHORT_N} {values}": (lambda items=items, member=member:
                                                 tidyarray.sort(items, member))
       for name, member, values, items in [
           ("bubble", Sort.BUBBLE_SORT, "distinct values", few_distinct),
           ("quick", Sort.QUICK_SORT, "distinct values", few_distinct),
           ("counting", Sort.COUNTING_SORT, "values of 3 digits", few_narrow),
           ("radix", Sort.RADIX_SORT, "distinct values", few_distinct),
       ]},
    f"tidyarray radix, {FEW_CALLS} calls on 3 values of 3 digits":
        lambda: [tidyarray.sort(few, Sort.RADIX_SORT) for _ in range(FEW_CALLS)],
    f"tidyarray counting, {FEW_CALLS} calls on 3 values of 3 digits":
        lambda: [tidyarray.sort(few, Sort.COUNTING_SORT) for _ in range(FEW_CALLS)],
}


def main(window_library):
    window = ctypes.CDLL(window_library)
    window.start_instrumentation()
    for name, call in CALLS.items():
        call()
        window.toggle_collection()
        result = call()
        del result
        window.toggle_collection()
        window.dump_counts(name.encode())


if __name__ == "__main__":
    main(sys.argv[1])
