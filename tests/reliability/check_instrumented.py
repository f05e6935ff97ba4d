"""Refuses to go on unless the sanitized run really uses sanitized modules.

Usage: check_instrumented.py SITE_DIR. Every extension module built into
SITE_DIR must be the one this interpreter imports, and the AddressSanitizer
runtime must be loaded in the process.
"""

import importlib
import pathlib
import sys


def main(site):
    site = pathlib.Path(site).resolve()
    with open("/proc/self/maps") as maps:
        if "libasan" not in maps.read():
            sys.exit("the AddressSanitizer runtime is not loaded (LD_PRELOAD)")
    modules = sorted({path.name.split(".")[0] for path in site.glob("*.so")})
    if not modules:
        sys.exit(f"no extension module in {site}")
    for name in modules:
        origin = pathlib.Path(importlib.import_module(name).__file__).resolve()
        if origin.parent != site:
            sys.exit(f"{name} was imported from {origin}, not from {site}")
        print(f"{name}: instrumented, from {origin}")


if __name__ == "__main__":
    main(sys.argv[1])
