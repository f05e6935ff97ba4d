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

# The tests' name for each line, and the constant of the header that holds it.
CONSTANTS = {
    "SortSignature": "kLineSortSignature",
    "BuildArray": "kLineBuildArray",
    "CompareBubble": "kLineCompareBubble",
    "CallBubble": "kLineCallBubble",
    "CompareQuick": "kLineCompareQuick",
    "CallQuick": "kLineCallQuick",
    "CompareCounting": "kLineCompareCounting",
    "CallCounting": "kLineCallCounting",
    "CompareRadix": "kLineCompareRadix",
    "CallRadix": "kLineCallRadix",
    "UnknownSortType": "kLineUnknownSortType",
    "BubbleView": "kLineBubbleView",
    "QuickView": "kLineQuickView",
    "CountingView": "kLineCountingView",
    "CountArray": "kLineCountArray",
    "OutputArray": "kLineOutputArray",
    "RadixView": "kLineRadixView",
    "RadixScratch": "kLineRadixScratch",
    "InitModule": "kLineInitModule",
    "InitImportNumpy": "kLineInitImportNumpy",
    "InitImportIntEnum": "kLineInitImportIntEnum",
    "ClassSortType": "kLineClassSortType",
    "MemberBubble": "kLineMemberBubble",
    "MemberQuick": "kLineMemberQuick",
    "MemberCounting": "kLineMemberCounting",
    "MemberRadix": "kLineMemberRadix",
}


def read_header(path=HEADER):
    """Every `kLine<Name> = <number>` constant of the header, by its full name."""
    text = path.read_text(encoding="utf-8")
    return {f"kLine{name}": int(number)
            for name, number in re.findall(r"kLine(\w+)\s*=\s*(\d+)", text)}


def _lines():
    """The number of each line, by the tests' name for it."""
    defined = read_header()
    missing = sorted(set(CONSTANTS.values()) - defined.keys())
    if missing:
        raise LookupError(f"{HEADER} defines no {', '.join(missing)}")
    return {name: defined[constant] for name, constant in CONSTANTS.items()}


LINES = _lines()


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
