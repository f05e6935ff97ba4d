"""Every input of the fuzzing corpus, replayed through its harness.

The harnesses in fuzz/ each have a one-input function that decodes a call
from bytes and checks its outcome; here they run on the modules under test
(the plain build, or the sanitized one in that run), without atheris. An
input that once crashed a module is kept in the corpus, so it stays fixed.
"""

import pathlib
import sys

import pytest

FUZZ = pathlib.Path(__file__).resolve().parents[2] / "fuzz"
HARNESSES = sorted(path.stem for path in FUZZ.glob("fuzz_*.py"))
CORPUS = [(harness, path) for harness in HARNESSES
          for path in sorted((FUZZ / "corpus" / harness).iterdir())]


@pytest.fixture(scope="module")
def harnesses():
    sys.path.insert(0, str(FUZZ))
    try:
        yield {name: __import__(name) for name in HARNESSES}
    finally:
        sys.path.remove(str(FUZZ))


def test_every_harness_has_a_corpus():
    assert HARNESSES
    assert {harness for harness, _ in CORPUS} == set(HARNESSES)


@pytest.mark.parametrize("harness, path", CORPUS, ids=[f"{h}/{p.name}" for h, p in CORPUS])
def test_corpus_input_passes_its_harness(harnesses, harness, path):
    harnesses[harness].test_one_input(path.read_bytes())
