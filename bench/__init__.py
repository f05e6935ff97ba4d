"""Benchmark of tidylist and tidyarray against what a user would pick instead.

Run from the repository root as ``python -m bench`` (``make bench`` runs it in
both benchmark environments). One module per concern:

- ``shapes``      the input lists: value shapes, and how their int objects lie in memory
- ``contenders``  what is timed, each with real fields (kind, module, algorithm)
- ``timing``      interleaved rounds, medians, results checked before timing
- ``memory``      peak memory of one call, in a fresh child process per contender
- ``goals``       the speed and memory goals and how a run meets them
- ``report``      the markdown tables and the plot
- ``cli``         the command line (``__main__`` runs it)
- ``demo``        ``make demo``: sample sorts and a short speed table
"""

from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
