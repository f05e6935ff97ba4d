"""Commands run in process groups of their own, with a time limit, all ended
at once when the run is stopped."""

from __future__ import annotations

import os
import signal
import subprocess
import threading
import time


class Stopped(Exception):
    """The run was interrupted."""


STOP = threading.Event()
_RUNNING: set = set()
_RUNNING_LOCK = threading.Lock()


def kill(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop_all(*_):
    """Stops the run: every command running now is ended, and run() raises
    Stopped. Also a signal handler."""
    STOP.set()
    with _RUNNING_LOCK:
        for process in list(_RUNNING):
            kill(process)


def run(command, cwd, env=None, limit=None, stop_on=None):
    """Runs a command. Returns (status, output tail, seconds, timed_out).
    With `stop_on`, the group is ended as soon as a line of output starts
    with it (status 1)."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               start_new_session=True)
    with _RUNNING_LOCK:
        _RUNNING.add(process)
    timed_out = threading.Event()

    def end():
        timed_out.set()
        kill(process)

    timer = threading.Timer(limit, end) if limit else None
    if timer:
        timer.start()
    tail, stopped_early = [], False
    try:
        for line in process.stdout:
            tail = (tail + [line])[-40:]
            if stop_on and line.startswith(stop_on):
                stopped_early = True
                kill(process)
                break
        process.wait()
    finally:
        if timer:
            timer.cancel()
        process.stdout.close()
        with _RUNNING_LOCK:
            _RUNNING.discard(process)
    if STOP.is_set():
        raise Stopped
    status = 1 if stopped_early else process.returncode
    return status, "".join(tail), time.monotonic() - start, timed_out.is_set()
