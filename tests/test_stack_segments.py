"""Python code that runs while a thread is on one of the core's heap stack
segments keeps working recursion checks: the module tells the interpreter
about every switch (probe.on_segment runs a callable on a fresh segment with
the module's hook)."""

import subprocess
import sys
import threading

import pytest

from conftest import built
from kestrum._kestrum import Validator


def c_recursion(n):
    # Every level goes through a C call (sorted with a key), so it uses C stack.
    if n == 0:
        return 0
    return sorted([0, 1], key=lambda x: c_recursion(n - 1) if x else 0)[0]


def endless(n=0):
    return sorted([0, 1], key=lambda x: endless(n + 1) if x else 0)


def test_python_code_runs_on_a_segment(probe):
    assert probe.on_segment(lambda: c_recursion(200) + 1, True) == 1


def test_runaway_recursion_on_a_segment_is_a_recursion_error(probe):
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    try:
        with pytest.raises(RecursionError):
            probe.on_segment(endless, True)
    finally:
        sys.setrecursionlimit(old)
    # Back on the thread's own stack, its own bounds hold again.
    with pytest.raises(RecursionError):
        endless()
    assert c_recursion(200) == 0


def test_deep_core_work_near_the_end_of_a_thread_stack():
    # Near the end of the thread's stack, == moves the structural comparison
    # onto a segment; the interpreter's own overflow detection still works,
    # both on the way down and on the next dive.
    a, b = Validator(int), Validator(int)
    seen = []

    def dive(n):
        assert a == b
        seen.append(n)
        return sorted([0, 1], key=lambda x: dive(n + 1) if x else 0)

    outcome = []

    def run():
        for _ in range(2):
            seen.clear()
            try:
                dive(0)
            except RecursionError:
                outcome.append(len(seen))

    old_limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    old_size = threading.stack_size(2 << 20)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old_size)
        sys.setrecursionlimit(old_limit)
    assert len(outcome) == 2 and outcome[0] == outcome[1] > 100


# Threads that each ran deep on a segment, then wait: the segments given back
# are kept for reuse, a few for the whole process, not some for every thread.
SPARE_SEGMENTS = r"""
import importlib.util, sys, threading
spec = importlib.util.spec_from_file_location("_kestrum_probe", sys.argv[1])
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
sys.setrecursionlimit(10**6)

def resident():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS")) // 1024

def c_recursion(n):
    return 0 if n == 0 else sorted([0, 1], key=lambda x: c_recursion(n - 1) if x else 0)[0]

def deep():
    return probe.on_segment(lambda: c_recursion(2000), True)  # some megabytes of the segment

deep()
base = resident()
ran, release = threading.Barrier(33), threading.Event()

def work():
    deep()
    ran.wait()
    release.wait()

pool = [threading.Thread(target=work) for _ in range(32)]
for t in pool:
    t.start()
ran.wait()
print(resident() - base)
release.set()
for t in pool:
    t.join()
"""


def test_spare_segments_are_kept_for_the_process_not_per_thread():
    out = subprocess.run([sys.executable, "-c", SPARE_SEGMENTS, str(built("_kestrum_probe*.so"))],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert int(out.stdout) < 64, out.stdout
