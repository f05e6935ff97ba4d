"""The traceback entries that tidyarray adds to its errors.

tidyarray reports each failure as an entry of a pseudo-file, a function name
and the line of its Python-like source that the failing step stands for. The
line numbers are read from the header that the module is built with, so the
tests and the module cannot disagree about them.
"""

import re
import traceback
from pathlib import Path

from support.codes import CODES

HEADER = Path(__file__).resolve().parents[2] / "src" / "tidyarray" / "traceback_lines.hpp"

SOURCE = "<tidyarray>"       # the file name of every entry the module adds
SORT = "tidyarray.sort"      # the function name of sort's own entries
INIT = "init tidyarray"      # the function name of the import's entries

# The lines the tests look up; a constant the header lost stops the run.
NEEDED = [
    "SortSignature", "BuildArray", "UnknownSortType",
    "CompareBubble", "CallBubble", "CompareQuick", "CallQuick",
    "CompareCounting", "CallCounting", "CompareRadix", "CallRadix",
    "BubbleView", "QuickView", "CountingView", "CountArray", "OutputArray",
    "RadixView", "RadixScratch",
    "ModuleSetup", "ImportNumpy", "ImportIntEnum",
    "ClassSortType", "MemberBubble", "MemberQuick", "MemberCounting", "MemberRadix",
]


def read_header(path=HEADER):
    """Every `kLine<Name> = <number>` constant of the header, by <Name>."""
    text = path.read_text(encoding="utf-8")
    return {name: int(number) for name, number in re.findall(r"kLine(\w+)\s*=\s*(\d+)", text)}


def _lines():
    defined = read_header()
    missing = [name for name in NEEDED if name not in defined]
    if missing:
        raise LookupError(f"{HEADER} defines no kLine{', kLine'.join(missing)}")
    return defined


LINES = _lines()  # the number of each line, by the header's name without "kLine"


def by_code(pattern):
    """The line of each algorithm, by its code: pattern names the line with
    the algorithm's name in place of {}."""
    return {code: LINES[pattern.format(name.capitalize())] for name, code in CODES.items()}


COMPARE = by_code("Compare{}")  # the comparison of the selector with the member
CALL = by_code("Call{}")        # the call of the kernel
VIEW = by_code("{}View")        # the kernel's view of the array
MEMBER = by_code("Member{}")    # the member's assignment in `class SortType`

# The function name of each kernel's entries, by its code.
KERNELS = {code: f"tidyarray.{name}_sort" for name, code in CODES.items()}


def entries(tb):
    """The module's own entries of a traceback, outermost first: (function, line)."""
    return [(frame.name, frame.lineno) for frame in traceback.extract_tb(tb)
            if frame.filename == SOURCE]
