"""What the README says the modules do with memory and with Python code,
each statement checked against the modules themselves."""

import re
from pathlib import Path

import pytest

import tidylist
from support.call_paths import has_module
from support.memory import SANITIZED
from support.processes import script_json

README = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "README.md").read_text("utf-8"))

MODULES = ["tidylist"] + (["tidyarray"] if has_module("tidyarray") else [])


def says(statement):
    return re.sub(r"\s+", " ", statement) in README


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow of the counters is resident too")
@pytest.mark.parametrize("module", MODULES)
def test_counting_sort_makes_a_page_of_counters_resident_per_value(module):
    assert says("values spread over the whole int32 range touch one 4 KiB page each")
    # 10**4 values, 1024 counters (one page) apart, then the same count 16 apart
    pages = script_json(f"""
        import json, random
        import {module}

        def peak():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))

        def pages_made_resident(step, n=10**4):
            items = [i * step for i in range(n)]
            random.Random(n).shuffle(items)  # ordered input would be taken without counting
            with open("/proc/self/clear_refs", "w") as refs:
                refs.write("5")  # the peak starts again from the resident memory now
            before = peak()
            {module}.sort(items, 2)
            return (peak() - before) / 4096

        {module}.sort([1, 2, 3], 2)  # the first call's own allocations out of the way
        print(json.dumps([pages_made_resident(1024), pages_made_resident(16)]))
    """)
    spread, packed = pages
    assert 0.95 * 10**4 <= spread <= 1.25 * 10**4
    assert packed <= 0.05 * 10**4


def test_tidylist_runs_the_codes_index_before_it_reads_the_items():
    assert says("an object with `__index__` runs that method before any item is read, and the "
                "method may change the list")
    items = [3, 1, 2]

    class Code:
        def __index__(self):
            items.append(0)
            return 2

    assert tidylist.sort(items, Code()) == [0, 1, 2, 3]
