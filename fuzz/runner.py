"""Runs a harness's one-input function under atheris.

atheris is imported here only, so the harnesses also import where it is
missing, as in the suite's replay of the corpus. Coverage of the native
modules comes from their own sanitizer-coverage counters, which the
preloaded libFuzzer runtime registers when they load; the harness's Python
code is instrumented as well, so that the choices it decodes from the bytes
count as new coverage too.
"""

import inspect
import sys


def _instrument(module, atheris):
    for value in vars(module).values():
        functions = []
        if inspect.isfunction(value) and value.__module__ == module.__name__:
            functions.append(value)
        elif inspect.isclass(value) and value.__module__ == module.__name__:
            functions.extend(f for f in vars(value).values() if inspect.isfunction(f))
        for function in functions:
            atheris.instrument_func(function)


def fuzz(test_one_input, modules):
    """Instruments the Python code of `modules` and fuzzes test_one_input
    with the libFuzzer options on the command line."""
    import atheris

    for module in modules:
        _instrument(module, atheris)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
