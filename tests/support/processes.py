"""Fresh interpreters, for what a test cannot do in its own process: a crash,
a resource limit, an import that must come first, a sub-interpreter.

A script run by `script_output` imports the helpers as pytest's tests do
(`from support.memory import ...`), wherever pytest was started from.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parents[1]
TIMEOUT = 240  # seconds; an instrumented run is several times slower than a plain one


def run_python(*args, cwd=None, timeout=TIMEOUT):
    """Runs this interpreter with args; the finished process, output as text."""
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def script_output(source, *args, cwd=None, timeout=TIMEOUT):
    """What the script `source` (dedented) prints; it must exit with 0."""
    script = f"import sys\nsys.path.insert(0, {str(TESTS_DIR)!r})\n" + textwrap.dedent(source)
    done = run_python("-c", script, *args, cwd=cwd, timeout=timeout)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout


def script_json(source, *args, **kwargs):
    """The last line the script prints, read as JSON."""
    return json.loads(script_output(source, *args, **kwargs).strip().splitlines()[-1])


def shadow_numpy():
    """For a script that has not imported NumPy yet: puts an empty package
    named numpy first on sys.path, so that importing NumPy fails. Returns the
    function that takes it away again."""
    fake = tempfile.mkdtemp()
    os.mkdir(os.path.join(fake, "numpy"))
    open(os.path.join(fake, "numpy", "__init__.py"), "w").close()
    sys.path.insert(0, fake)

    def restore():
        sys.path.remove(fake)
        for name in [n for n in sys.modules if n == "numpy" or n.startswith("numpy.")]:
            del sys.modules[name]
        shutil.rmtree(fake)

    return restore
