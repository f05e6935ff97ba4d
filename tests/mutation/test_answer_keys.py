"""The mutation tool's keying of answers: the scope read from C++, answers
that follow their code to another file or layout, and the score's verdicts.
(Synthetic sources; universalmutator is not needed.)"""

import textwrap

import pytest

from tools.mutation.answers import match, read_answers
from tools.mutation.cpp_text import TOP_LEVEL, conditional_lines, line_scopes
from tools.mutation.mutants import Mutant, number_occurrences
from tools.mutation.report import FileTally, Result

SOURCE = textwrap.dedent("""\
    #pragma once
    namespace tidy {
    inline constexpr int kLimit = 64;  // {braces} in a comment
    template <class T>
    inline bool first(const T* a,
                      size_t n) {
        auto less = [&](int x) { return x < kLimit; };
        if (n == 0) {
            return false;
        }
        return less(a[0]);
    }
    class Holder {
    public:
        explicit Holder(int v) noexcept : value_{v}, name_("{") {
            value_ += 1;
        }
        bool operator()(int x) const { return x == value_; }
    private:
        int value_ = 0;
        const char* name_;
    };
    }  // namespace tidy
    """)


@pytest.mark.parametrize("line, scope", [
    (1, TOP_LEVEL), (3, TOP_LEVEL),
    (4, "first"), (5, "first"), (6, "first"), (7, "first"), (9, "first"), (12, "first"),
    (13, "Holder"), (14, "Holder"), (15, "Holder::Holder"), (16, "Holder::Holder"),
    (18, "Holder::operator()"), (19, "Holder"), (20, "Holder"),
    (23, TOP_LEVEL),
])
def test_each_line_has_the_scope_around_it(line, scope):
    assert line_scopes(SOURCE)[line - 1] == scope


def mutants_of(file, source, changes):
    """Mutants of `source`: {line number: the line that replaces it}."""
    lines = source.splitlines(keepends=True)
    scopes = line_scopes(source)
    mutants = [Mutant(file, n, [lines[n - 1]], [new + "\n"], scopes[n - 1])
               for n, new in changes.items()]
    number_occurrences(mutants, lambda m: m.key[:3])
    return mutants


ANSWERS = """\
# a comment
src/a.hpp
in: first
- return false;
+ return true;
EQUIVALENT: the caller ignores it

src/a.hpp
in: (top level)
- #pragma once
+ /*#pragma once*/
EQUIVALENT: included once anyway
"""


def test_an_answer_follows_its_function_to_another_file_and_layout():
    moved = SOURCE.replace("return false;", "return   false ;  // none").replace(
        "template <class T>\n", "// moved here\ntemplate <class T>\n")
    answers = read_answers(text=ANSWERS)
    old = mutants_of("src/a.hpp", SOURCE, {9: "return true;", 1: "/*#pragma once*/"})
    new = mutants_of("src/b.hpp", moved, {10: "return  true; // mutated", 1: "/*#pragma once*/"})
    matching = match(answers, new + old[1:])
    assert matching.answer_for(new[0]) is answers[0]
    assert [(a.where, now) for a, now in matching.moved] == [(2, "src/b.hpp")]
    # The same top-level line stands in both files: the answer's file decides.
    assert matching.answer_for(old[1]) is answers[1]
    assert matching.answer_for(new[1]) is None
    assert matching.stale == []


def test_an_answer_whose_code_changed_is_stale():
    changed = SOURCE.replace("return false;", "return n < 0;")
    answers = read_answers(text=ANSWERS)
    matching = match(answers, mutants_of("src/a.hpp", changed, {9: "return n > 0;"}))
    assert [a.where for a in matching.stale] == [2, 8]


@pytest.mark.parametrize("verdict, accepted", [
    ("TEST", True), ("EQUIVALENT", True), ("UNTESTABLE", True), ("MAYBE", False), ("", False),
])
def test_verdicts(verdict, accepted):
    text = f"src/a.hpp\nin: first\n- return false;\n+ return true;\n{verdict}: a reason\n"
    if accepted:
        assert read_answers(text=text)[0].verdict == verdict
    else:
        with pytest.raises(SystemExit, match="UNTESTABLE"):
            read_answers(text=text)


def test_untestable_survivors_stay_in_the_score_as_misses():
    answers = read_answers(text=ANSWERS.replace("EQUIVALENT: the caller", "UNTESTABLE: the caller"))
    survivor, equivalent = mutants_of("src/a.hpp", SOURCE,
                                      {9: "return true;", 1: "/*#pragma once*/"})
    caught = mutants_of("src/a.hpp", SOURCE, {11: "return !less(a[0]);"})[0]
    results = [Result(survivor, "survived", "", "", 0, answers[0]),
               Result(equivalent, "survived", "", "", 0, answers[1]),
               Result(caught, "failed", "tests", "", 0)]
    tally = FileTally(results)
    assert (len(tally.unanswered), len(tally.untestable), len(tally.equivalent)) == (0, 1, 1)
    assert tally.score == 50.0


def test_lines_the_preprocessor_may_leave_out():
    source = "a;\n#if X\nb;\n#  else\nc;\n#endif\nd;\n#ifdef Y\n#if Z\ne;\n#endif\n#endif\n"
    assert conditional_lines(source) == {2, 3, 4, 5, 6, 8, 9, 10, 11, 12}
