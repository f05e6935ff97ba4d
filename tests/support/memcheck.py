"""Programs under valgrind's memcheck, and the judging of its report.

A fault is an invalid read or write, an invalid free, a use of uninitialised
memory, or a definitely lost block, with one of our extension modules (or
the native kernel driver) on the stack. Everything else memcheck reports
(the interpreter's own blocks still held at exit, say) is counted and shown,
not judged. Used by reliability/valgrind_check.py and the signal net.
"""

import collections
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

OUR_MODULES = ("tidylist", "tidyarray", "kernel_runs")
JUDGED = {"InvalidRead", "InvalidWrite", "InvalidFree", "MismatchedFree", "UninitCondition",
          "UninitValue", "SyscallParam", "Leak_DefinitelyLost"}


def run_under_memcheck(command, report, cwd=None):
    """Runs command under memcheck, its XML report into the file `report`.
    Returns the finished process (output as text) and the report's errors."""
    run = subprocess.run([
        "valgrind", "--tool=memcheck", "--xml=yes", f"--xml-file={report}",
        "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
        "--num-callers=40", *command,
    ], env=dict(os.environ, PYTHONMALLOC="malloc"), cwd=cwd, capture_output=True, text=True)
    errors = ElementTree.parse(report).getroot().findall("error") if os.path.exists(report) else []
    return run, errors


def ours(error):
    return any(module in (frame.findtext("obj") or "")
               for frame in error.iter("frame") for module in OUR_MODULES)


def describe(error):
    frames = [f"{frame.findtext('fn') or '?'} ({os.path.basename(frame.findtext('obj') or '?')})"
              for frame in error.iter("frame")][:8]
    what = error.findtext("what") or error.findtext("xwhat/text") or ""
    return f"{error.findtext('kind')}: {what}\n    " + "\n    ".join(frames)


def judge(errors):
    """A line for each kind of error seen, and the descriptions of the faults."""
    seen = collections.Counter(
        (error.findtext("kind"), "ours" if ours(error) else "elsewhere") for error in errors)
    summary = [f"  {kind} ({where}): {count}" for (kind, where), count in sorted(seen.items())]
    faults = [describe(error) for error in errors
              if error.findtext("kind") in JUDGED and ours(error)]
    return summary, faults


def memcheck(args, cwd=None):
    """Runs this interpreter with args under memcheck: the finished process,
    the summary of what it saw and the descriptions of the faults."""
    with tempfile.TemporaryDirectory() as scratch:
        run, errors = run_under_memcheck([sys.executable, *args],
                                         os.path.join(scratch, "memcheck.xml"), cwd=cwd)
    return (run, *judge(errors))
