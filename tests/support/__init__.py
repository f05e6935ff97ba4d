"""Helpers shared by the whole suite, one copy of each."""
