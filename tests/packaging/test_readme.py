"""What the README shows and says, checked against the modules themselves: its
examples, its table of the modules' messages, its statements about memory and
Python code."""

import doctest
import re
import textwrap
from pathlib import Path

import pytest

import tidylist
from support import messages
from support.call_paths import has_module
from support.memory import SANITIZED
from support.processes import script_json

README_TEXT = (Path(__file__).resolve().parents[2] / "README.md").read_text("utf-8")
README = re.sub(r"\s+", " ", README_TEXT)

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
                return next(int(line.split()[1]) * 1024 for line in status
                            if line.startswith("VmHWM"))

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


def python_examples():
    """The README's interactive examples, every ```python block that holds
    one, in order and dedented (some sit in a list item), as one text."""
    blocks = re.findall(r"^( *)```python\n(.*?)^\1```", README_TEXT, re.M | re.S)
    return "\n".join(textwrap.dedent(body) for _, body in blocks if ">>>" in body)


def test_readme_examples_print_what_they_show():
    pytest.importorskip("tidyarray")
    examples = python_examples()
    assert examples.count(">>>") >= 4
    test = doctest.DocTestParser().get_doctest(examples, {}, "README.md", "README.md", 0)
    failures = []
    doctest.DocTestRunner().run(test, out=failures.append)
    assert not failures, "".join(failures)


def error_table_rows():
    """The rows of the README's table of errors, one list of cells each."""
    section = README_TEXT.split("\n## Errors\n", 1)[1].split("\n## ", 1)[0]
    return [[cell.strip() for cell in line.strip("|").split("|")]
            for line in section.splitlines() if line.startswith("| ") and "---" not in line]


OWN_MESSAGES = [messages.NOT_A_LIST, messages.ITEM_NOT_AN_INT, messages.ITEM_OUT_OF_RANGE,
                messages.LIST_TOO_LONG, messages.OUT_OF_MEMORY, messages.UNKNOWN_SORT_TYPE]


@pytest.mark.parametrize("message", OWN_MESSAGES)
def test_error_table_says_what_each_message_means_in_english(message):
    rows = [row for row in error_table_rows() if f'"{message}"' in " ".join(row[1:3])]
    assert rows, f"no row of the README's errors table shows {message}"
    # The last column opens with the message's meaning in English, quoted.
    assert all(re.match(r'"[A-Za-z][ -~]+"', row[-1]) for row in rows), rows


# help(tidylist) shows these; the README gives each, quoted, with its meaning
# in English in brackets.
@pytest.mark.parametrize("docstring", [tidylist.__doc__, tidylist.sort.__doc__],
                         ids=["module", "sort"])
def test_readme_says_what_tidylists_docstrings_mean_in_english(docstring):
    assert re.search(f'"{re.escape(docstring)}" \\("[A-Za-z][ -~]+"\\)', README), docstring
