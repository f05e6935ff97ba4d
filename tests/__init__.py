"""The test suite of tidysort; run it from the repository root with pytest."""
