"""Checks a source distribution.

Usage: check_dist.py SDIST

The sdist must hold everything a build needs and none of the local build
products. (The wheel built from it is checked on its own, tools/check_wheel.py:
it must hold exactly the modules, the stub packages and the metadata, so a
file the sdist lacks shows there too.)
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
    for problem in problems:
        print(f"check_dist: {problem}", file=sys.stderr)
    if not problems:
        print(f"sdist ok: {len(members)} files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
