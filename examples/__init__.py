"""Programs that show tidysort at work; each runs on its own (python examples/NAME.py),
and the tests import them as `examples.NAME`."""
