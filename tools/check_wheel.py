"""Checks a repaired tidysort wheel before it is shipped.

Usage: check_wheel.py WHEEL

The wheel must be built for one CPython (tag cpXY-cpXY) and tagged for
manylinux on x86_64, no newer than NEWEST, in its file name and in its WHEEL
file alike. It must hold both extension modules, built for that CPython, both
stub packages and its .dist-info folder, and nothing else: a tidysort.libs
folder would mean that auditwheel copied a shared library into the wheel.
"""

import email.parser
import re
import sys
import zipfile
from pathlib import Path

NEWEST = (2, 17)
# The names of manylinux tags from before PEP 600, by the glibc they stand for.
LEGACY_GLIBC = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}
PLATFORM = re.compile(r"(?:(manylinux1|manylinux2010|manylinux2014)|manylinux_(\d+)_(\d+))_x86_64")
MODULES = ("tidylist", "tidyarray")
STUBS = {"tidylist-stubs/__init__.pyi", "tidyarray-stubs/__init__.pyi"}
METADATA = {"METADATA", "WHEEL", "RECORD"}


def glibc_of(platform: str) -> tuple[int, int] | None:
    """The glibc version a manylinux x86_64 tag demands; None for any other tag."""
    match = PLATFORM.fullmatch(platform)
    if not match:
        return None
    legacy, major, minor = match.groups()
    return LEGACY_GLIBC[legacy] if legacy else (int(major), int(minor))


def tag_problems(name: str, python: str, abi: str, platforms: list[str],
                 wheel_file: str) -> list[str]:
    problems = []
    if not re.fullmatch(r"cp3\d+", python) or abi != python:
        problems.append(f"{name} is not built for one CPython: {python}-{abi}")
    glibcs = {platform: glibc_of(platform) for platform in platforms}
    problems += [f"{name} is tagged {p}, which is not manylinux x86_64"
                 for p, g in glibcs.items() if g is None]
    problems += [
        f"{name} is tagged {p}, newer than manylinux_{NEWEST[0]}_{NEWEST[1]}"
        for p, g in glibcs.items()
        if g is not None and g > NEWEST
    ]
    message = email.parser.Parser().parsestr(wheel_file)
    if message["Root-Is-Purelib"] != "false":
        problems.append("the WHEEL file does not say Root-Is-Purelib: false")
    declared = set(message.get_all("Tag") or [])
    named = {f"{python}-{abi}-{platform}" for platform in platforms}
    if declared != named:
        problems.append(f"the WHEEL file tags {sorted(declared)}, the file name {sorted(named)}")
    return problems


def content_problems(files: set[str], dist_info: str, python: str) -> list[str]:
    modules = {f"{module}.cpython-{python[2:]}-x86_64-linux-gnu.so" for module in MODULES}
    metadata = {name for name in files if name.startswith(dist_info)}
    problems = [f"lacks {name}" for name in sorted((modules | STUBS) - files)]
    problems += [f"lacks {dist_info}{name}" for name in sorted(METADATA)
                 if dist_info + name not in files]
    for name in sorted(files - modules - STUBS - metadata):
        if name.startswith("tidysort.libs/"):
            problems.append(f"auditwheel copied {name} into the wheel")
        else:
            problems.append(f"holds {name}")
    return problems


def main(path: str) -> int:
    name = Path(path).name
    parts = name.removesuffix(".whl").split("-")
    if not name.endswith(".whl") or len(parts) != 5:
        print(f"check_wheel: {name} is not the file name of a wheel without a build tag",
              file=sys.stderr)
        return 1
    distribution, version, python, abi, platform = parts
    dist_info = f"{distribution}-{version}.dist-info/"
    with zipfile.ZipFile(path) as archive:
        # Directory entries, which auditwheel writes, are no files.
        files = {member for member in archive.namelist() if not member.endswith("/")}
        wheel_file = (archive.read(f"{dist_info}WHEEL").decode()
                      if f"{dist_info}WHEEL" in files else "")
    platforms = platform.split(".")
    problems = tag_problems(name, python, abi, platforms, wheel_file)
    problems += content_problems(files, dist_info, python)
    for problem in problems:
        print(f"check_wheel: {problem}", file=sys.stderr)
    if not problems:
        newest = max(glibc_of(p) for p in platforms)
        print(f"wheel ok: {name}: {len(files)} files, newest tag manylinux_{newest[0]}_{newest[1]}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
