"""Mutation testing of src/: plants one fault at a time and runs the tests of that file.

Run as `python -m tools.mutation` from the repository (`make mutate`). The modules:

- mutants: universalmutator's mutants of a file, where each stands, the sample of a seed
- scopes: the function or type around a line of C++, which answers are keyed by
- answers: tools/mutation/answers.txt, its verdicts, and how answers find their mutants
- plans: the stages each file of src/ goes through, cheapest first
- processes: commands run with a time limit, all ended on Ctrl-C
- jobs: a job's copy of the tree, its builds, and one mutant through its plan
- report: the score of each file, report.md and results.json
- cli: the command line and the run of a campaign
"""

from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
