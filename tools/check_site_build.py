"""Refuses to go on unless a run really uses the modules of a side build.

Usage: check_site_build.py SITE_DIR [RUNTIME]

A side build (the clang build with libc++, the sanitized, coverage and
fuzzing builds) installs the modules into SITE_DIR of its own, and the run
reaches them through PYTHONPATH. Every extension module in SITE_DIR must be
the one this interpreter imports, and once they are imported, a shared
library whose file name starts with RUNTIME (e.g. libc++.so, libasan.so),
when one is named, must be mapped into the process: otherwise the run would
test, or report on, some other build.
"""

import importlib
import pathlib
import sys


def mapped_libraries():
    with open("/proc/self/maps") as maps:
        return {pathlib.Path(line.split()[-1]).name for line in maps if "/" in line}


def main(site, runtime=None):
    site = pathlib.Path(site).resolve()
    modules = sorted({path.name.split(".")[0] for path in site.glob("*.so")})
    if not modules:
        sys.exit(f"no extension module in {site}")
    for name in modules:
        origin = pathlib.Path(importlib.import_module(name).__file__).resolve()
        if origin.parent != site:
            sys.exit(f"{name} was imported from {origin}, not from {site}")
        print(f"{name}: from {origin}")
    if runtime is None:
        return
    loaded = sorted(lib for lib in mapped_libraries() if lib.startswith(runtime))
    if not loaded:
        sys.exit(f"no {runtime}* library is loaded after importing {', '.join(modules)}")
    print(f"loaded: {', '.join(loaded)}")


if __name__ == "__main__":
    main(*sys.argv[1:])
