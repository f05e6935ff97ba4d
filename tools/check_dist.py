"""Checks a source distribution.

Usage: check_dist.py SDIST

The sdist must hold everything a build needs, and beside it only the README,
the license and the changelog: no local build products, and none of the
repository's other files (tests, the benchmark and its results, tools). (The
wheel built from it is checked on its own, tools/check_wheel.py: it must hold
exactly the modules, the stub packages and the metadata, so a file the sdist
lacks shows there too.)
"""

import sys
import tarfile

NEEDED = {
    "pyproject.toml",
    "CMakeLists.txt",
    "README.md",
    "LICENSE",
    "PKG-INFO",
    "src/common/py_handles.hpp",
    "src/common/int32_kernels.hpp",
    "src/tidylist/tidylist.cpp",
    "src/tidyarray/CMakeLists.txt",
    "stubs/tidylist-stubs/__init__.pyi",
    "stubs/tidyarray-stubs/__init__.pyi",
}
# What else it may hold: these files, and the sources below these folders.
ALLOWED_FILES = {"pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "CHANGELOG.md",
                 "PKG-INFO"}
ALLOWED_FOLDERS = ("src/", "stubs/")
STRAY_PARTS = {".git", ".venv", "build", "dist", "__pycache__", ".pytest_cache", ".hypothesis"}


def sdist_members(path: str) -> set[str]:
    with tarfile.open(path) as archive:
        names = [m.name for m in archive.getmembers() if m.isfile()]
    # Every member sits below one top folder, tidysort-VERSION/.
    return {name.split("/", 1)[1] for name in names}


def main(sdist: str) -> int:
    problems = []
    members = sdist_members(sdist)
    problems += [f"sdist lacks {name}" for name in sorted(NEEDED - members)]
    problems += [
        f"sdist holds {name}"
        for name in sorted(members)
        if STRAY_PARTS & set(name.split("/")) or name.endswith((".so", ".o", ".whl"))
    ]
    problems += [
        f"sdist holds {name}, which no build needs"
        for name in sorted(members)
        if name not in ALLOWED_FILES and not name.startswith(ALLOWED_FOLDERS)
    ]
    for problem in problems:
        print(f"check_dist: {problem}", file=sys.stderr)
    if not problems:
        print(f"sdist ok: {len(members)} files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
