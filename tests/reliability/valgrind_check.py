"""Runs every call path under valgrind's memcheck and judges the report.

Fails when memcheck saw an invalid read or write, an invalid free, a use of
uninitialised memory, or a definitely lost block with one of our extension
modules on the stack. Everything else memcheck reports (the interpreter's
own blocks still held at exit, say) is counted and shown, not judged.

Usage: valgrind_check.py [--exercise]. With --exercise it is the script that
runs under valgrind.
"""

import collections
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
OUR_MODULES = ("tidylist", "tidyarray")
JUDGED = {"InvalidRead", "InvalidWrite", "InvalidFree", "MismatchedFree", "UninitCondition",
          "UninitValue", "SyscallParam", "Leak_DefinitelyLost"}
CALLS_PER_PATH = 3


def exercise():
    sys.path.insert(0, os.path.dirname(HERE))  # tests/, for its support package
    from support import call_paths

    paths = call_paths.all_paths()
    for path in paths:
        call_paths.run(path, CALLS_PER_PATH)
    print(f"exercised {len(paths)} call paths, {CALLS_PER_PATH} calls each")


def ours(error):
    return any(module in (frame.findtext("obj") or "")
               for frame in error.iter("frame") for module in OUR_MODULES)


def describe(error):
    frames = [f"{frame.findtext('fn') or '?'} ({os.path.basename(frame.findtext('obj') or '?')})"
              for frame in error.iter("frame")][:8]
    what = error.findtext("what") or error.findtext("xwhat/text") or ""
    return f"{error.findtext('kind')}: {what}\n    " + "\n    ".join(frames)


def main():
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "memcheck.xml")
        command = [
            "valgrind", "--tool=memcheck", "--xml=yes", f"--xml-file={report}",
            "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
            "--num-callers=40", sys.executable, os.path.abspath(__file__), "--exercise",
        ]
        env = dict(os.environ, PYTHONMALLOC="malloc")
        run = subprocess.run(command, env=env, capture_output=True, text=True)
        print(run.stdout.strip())
        if run.returncode != 0:
            print(run.stderr[-3000:])
            sys.exit(f"the exercise under valgrind exited with {run.returncode}")
        errors = ElementTree.parse(report).getroot().findall("error")

    seen = collections.Counter(
        (error.findtext("kind"), "ours" if ours(error) else "elsewhere") for error in errors)
    for (kind, where), count in sorted(seen.items()):
        print(f"  {kind} ({where}): {count}")
    faults = [error for error in errors if error.findtext("kind") in JUDGED and ours(error)]
    for error in faults:
        print(describe(error))
    if faults:
        sys.exit(f"memcheck found {len(faults)} fault(s) in our modules")
    print("memcheck: no invalid access and no definite loss in our modules")


if __name__ == "__main__":
    exercise() if "--exercise" in sys.argv else main()
