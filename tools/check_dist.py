"""Checks a source distribution and the wheels built from it and from the tree.

Usage: check_dist.py SDIST WHEEL_FROM_SDIST WHEEL_FROM_TREE

The sdist must hold everything a build needs and none of the local build
products; the wheel built from the sdist alone must hold the same files as
the one `pip wheel .` builds from the source tree.
"""

import sys
import tarfile
import zipfile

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
STRAY_PARTS = {".git", ".venv", "build", "dist", "__pycache__", ".pytest_cache", ".hypothesis"}


def sdist_members(path: str) -> set[str]:
    with tarfile.open(path) as archive:
        names = [m.name for m in archive.getmembers() if m.isfile()]
    # Every member sits below one top folder, tidysort-VERSION/.
    return {name.split("/", 1)[1] for name in names}


def wheel_members(path: str) -> set[str]:
    with zipfile.ZipFile(path) as archive:
        return set(archive.namelist())


def main(sdist: str, wheel_from_sdist: str, wheel_from_tree: str) -> int:
    problems = []
    members = sdist_members(sdist)
    problems += [f"sdist lacks {name}" for name in sorted(NEEDED - members)]
    problems += [
        f"sdist holds {name}"
        for name in sorted(members)
        if STRAY_PARTS & set(name.split("/")) or name.endswith((".so", ".o", ".whl"))
    ]
    from_sdist, from_tree = wheel_members(wheel_from_sdist), wheel_members(wheel_from_tree)
    problems += [f"only the wheel from the sdist holds {n}" for n in sorted(from_sdist - from_tree)]
    problems += [f"only the wheel from the tree holds {n}" for n in sorted(from_tree - from_sdist)]
    for problem in problems:
        print(f"check_dist: {problem}", file=sys.stderr)
    if not problems:
        print(f"dist ok: {len(members)} files in the sdist, {len(from_sdist)} in its wheel")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
