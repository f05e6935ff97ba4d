"""Refuses to go on unless the extension modules built into a site directory
are the ones this interpreter imports.

Usage: imported_from.py SITE_DIR. A coverage or fuzzing run of the wrong
modules would report on code it never ran.
"""

import importlib
import pathlib
import sys


def main(site):
    site = pathlib.Path(site).resolve()
    modules = sorted({path.name.split(".")[0] for path in site.glob("*.so")})
    if not modules:
        sys.exit(f"no extension module in {site}")
    for name in modules:
        origin = pathlib.Path(importlib.import_module(name).__file__).resolve()
        if origin.parent != site:
            sys.exit(f"{name} was imported from {origin}, not from {site}")
        print(f"{name}: from {origin}")


if __name__ == "__main__":
    main(sys.argv[1])
