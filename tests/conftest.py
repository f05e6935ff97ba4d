"""Settings shared by the whole suite.

The suite also runs against modules built with AddressSanitizer (see the
Makefile). Tests that cap the address space cannot work there, since the
sanitizer reserves terabytes of shadow memory at start-up; they carry the
marker `address_space_limit` and are skipped in that run.
"""

import os

import pytest
from hypothesis import HealthCheck, settings

from support.memory import SANITIZED

# Instrumented and -X dev runs are several times slower than a plain one:
# no per-example deadline, and a fixed sequence of examples in CI.
settings.register_profile(
    "default",
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile("ci", parent=settings.get_profile("default"), derandomize=True)
settings.load_profile("ci" if os.environ.get("CI") else "default")


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "address_space_limit: caps RLIMIT_AS, so it cannot run under AddressSanitizer",
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="RLIMIT_AS cannot be capped under AddressSanitizer")
    for item in items:
        if "address_space_limit" in item.keywords:
            item.add_marker(skip)
