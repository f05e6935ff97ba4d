"""The process's memory as the kernel counts it, and caps on its address space.

Linux only: the numbers come from /proc/self.
"""

import contextlib
import resource


def sanitizer_loaded():
    """True when AddressSanitizer runs in this process. It reserves terabytes
    of shadow memory at start-up, so the address space cannot be capped."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


SANITIZED = sanitizer_loaded()


def mapped_bytes():
    """The size of the address space the process maps now (VmSize)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def resident_bytes():
    """The memory the process holds in RAM now (its resident set)."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


@contextlib.contextmanager
def address_space_limit(extra_bytes):
    """Caps the address space at what the process maps now plus extra_bytes,
    for the length of the with block; the soft limit only, so that the old
    one can be put back."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + extra_bytes, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
