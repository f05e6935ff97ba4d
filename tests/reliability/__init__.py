"""Leaks, memory limits, properties, reentrancy, shapes, threads and sub-interpreters, for both modules."""
