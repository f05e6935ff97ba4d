"""What a run measured on: the CPU and its SIMD flags, the CPUs the run was
pinned to, and the interpreter and library versions.

The peers' figures depend on the CPU as much as ours: NumPy sorts int32
with x86-simd-sort where the CPU allows, which in NumPy 1.26 takes AVX-512
(its AVX512_SKX target: F, CD, DQ, BW and VL) and falls back to an introsort
otherwise, ten times slower; from NumPy 2.0 it also has an AVX2 kernel. So
every results file records the CPU's flags and the SIMD targets NumPy found.
"""

from __future__ import annotations

import os
import platform
import time
from typing import Optional

import numpy as np

# The flags that decide which sort kernels NumPy (and the compilers of the
# other peers) can use; AVX512_VBMI2 and AVX512_FP16 serve its 16-bit sorts.
SIMD_FLAGS = ("avx2", "avx512f", "avx512cd", "avx512dq", "avx512bw", "avx512vl", "avx512_vbmi2",
              "avx512_fp16")


def cpu_facts(cpuinfo: str = "/proc/cpuinfo") -> dict:
    """The CPU model, its number of logical CPUs and which of SIMD_FLAGS it has."""
    model = platform.processor() or platform.machine()
    flags: set[str] = set()
    count = 0
    try:
        with open(cpuinfo) as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "processor":
                    count += 1
                elif key == "model name" and count == 1:
                    model = value.strip()
                elif key == "flags" and count == 1:
                    flags = set(value.split())
    except OSError:
        pass
    return {"cpu": model, "logical_cpus": count or os.cpu_count(),
            "cpu_flags": {flag: flag in flags for flag in SIMD_FLAGS}}


def numpy_simd_targets() -> list[str]:
    """The SIMD targets of NumPy's dispatched kernels that this CPU runs."""
    try:
        from numpy._core import _multiarray_umath as umath  # NumPy 2
    except ImportError:
        from numpy.core import _multiarray_umath as umath  # NumPy 1
    features = getattr(umath, "__cpu_features__", {})
    return [t for t in getattr(umath, "__cpu_dispatch__", []) if features.get(t)]


def polars_facts() -> Optional[dict]:
    try:
        import polars
    except ImportError:
        return None
    return {"version": polars.__version__, "threads": polars.thread_pool_size()}


def machine_facts() -> dict:
    pinned = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    return {"python": f"{platform.python_implementation()} {platform.python_version()}",
            "numpy": np.__version__, "numpy_simd": numpy_simd_targets(), "polars": polars_facts(),
            **cpu_facts(), "pinned_cpus": pinned, "os": f"{platform.system()} {platform.release()}",
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def describe_cpu(facts: dict) -> str:
    """The CPU and its SIMD flags in a few words, e.g. "AMD EPYC (avx2,
    avx512f, ...; no avx512_fp16)"."""
    flags = facts.get("cpu_flags")
    if not flags:
        return facts["cpu"]
    has = [f for f, present in flags.items() if present]
    lacks = [f for f, present in flags.items() if not present]
    return f"{facts['cpu']} ({', '.join(has) or 'none of ' + ', '.join(SIMD_FLAGS)}" + \
        (f"; no {', '.join(lacks)})" if lacks and has else ")")


def describe_machine(facts: dict) -> str:
    """Everything a reader needs to place the figures, in one sentence."""
    parts = [describe_cpu(facts)]
    if facts.get("logical_cpus"):
        pinned = facts.get("pinned_cpus") or []
        where = (f", run pinned to CPU {pinned[0]}" if len(pinned) == 1 else "")
        parts[0] += f", {facts['logical_cpus']} logical CPUs{where}"
    parts.append(f"{facts['python']}, NumPy {facts['numpy']}")
    if facts.get("numpy_simd") is not None:
        parts[-1] += f" (SIMD targets on this CPU: {', '.join(facts['numpy_simd']) or 'none'})"
    if "polars" in facts:
        polars = facts["polars"]
        threads = f"{polars['threads']} thread{'s' * (polars['threads'] != 1)}" if polars else ""
        parts.append(f"polars {polars['version']} ({threads})" if polars else "polars absent")
    parts.append(facts["os"])
    return "; ".join(parts)
