"""Ctrl-C reaches every long call: the loops that go on without a step of the walk
(the quick routes over lists, arrays, maps and records), load's builders, the
exact parser, and the making of many error records all look at pending signals
every few thousand items, and the JSON routes look between the parse and the walk.
A child interpreter runs one call over and over; another process interrupts it
at random moments, as a terminal's Ctrl-C does, and the child notes when the
KeyboardInterrupt reached it. A call that looked only at the end, or only in the
walk, would answer half its length late on average; the margins below allow a
fifth. Afterwards the validator answers as before."""

import os
import random
import select
import signal
import statistics
import subprocess
import sys
import time

import pytest

CHILD = r"""
import json, signal, sys, time
from typing import Annotated
from kestrum import ValidationError, Validator

# A shell starts a background job with SIGINT ignored, and the child inherits that.
signal.signal(signal.SIGINT, signal.default_int_handler)
kind = sys.argv[1]

if kind == "is_valid":
    # Records settled by the quick route, each with a long list settled in runs.
    v = Validator(list[{"a": list[int]}])
    value = [{"a": list(range(50_000))}] * 6_000
    call = lambda: v.is_valid(value)
    sound = lambda: v.is_valid(value[:3]) and not v.is_valid([{"a": ["x"]}])
elif kind == "validate":
    # Many small records, each settled by the quick route.
    v = Validator(list[{"a": int, "b": str}])
    value = [{"a": 1, "b": "x"}] * 6_000_000
    call = lambda: v.validate(value)
    sound = lambda: v.is_valid(value[:3]) and not v.is_valid([{"a": "x"}])
elif kind in ("many errors", "long int texts"):
    # Most of the time goes to the texts of the error records: the repr of a
    # long str, or of a long int, whose conversion looks at pending signals.
    v = Validator(list[bool])
    value = [10**300] * 150_000 if kind == "long int texts" else ["x" * 20_000] * 20_000
    def call():
        try:
            v.validate(value)
        except ValidationError:
            pass
    sound = lambda: v.is_valid([True]) and not v.is_valid([1])
elif kind == "exact parser":
    # A float beyond the double range leaves the whole document to the exact
    # parser; the items settle in runs.
    v = Validator(list[int | float])
    document = "[1e400" + ",12345" * 3_000_000 + "]"
    call = lambda: v.is_valid_json(document)
    sound = lambda: v.is_valid_json("[1e400, 1]") and not v.is_valid_json('[1e400, "x"]')
elif kind == "is_valid_json":
    # Texts held to a pattern in runs: the walk takes most of the call, the parse the rest.
    class Pattern:
        pattern = "[a-z]+[0-9]*"
    v = Validator(list[Annotated[str, Pattern()]])
    document = json.dumps(["abcdefghijkl123"] * 1_000_000)
    call = lambda: v.is_valid_json(document)
    sound = lambda: v.is_valid_json('["ab1"]') and not v.is_valid_json('["1ab"]')
elif kind == "validate_json errors":
    v = Validator(list[int])
    document = "[" + ",".join(['"x"'] * 150_000) + "]"
    def call():
        try:
            v.validate_json(document)
        except ValidationError:
            pass
    sound = lambda: v.is_valid_json("[1]") and not v.is_valid_json('["x"]')
elif kind == "load":
    # Most of the time goes to making the objects.
    v = Validator(list[str])
    document = json.dumps([f"text {i % 5_000}" for i in range(4_000_000)])
    call = lambda: v.load(document)
    sound = lambda: v.load('["a"]') == ["a"] and not v.is_valid_json("[1]")
else:
    raise AssertionError(kind)

# The call's length: the shortest of a few, past the first call's own costs.
lengths = []
for _ in range(3):
    start = time.monotonic()
    call()
    lengths.append(time.monotonic() - start)
print(min(lengths), flush=True)
for line in sys.stdin:
    if line.strip() == "done":
        break
    try:
        while True:
            call()
    except KeyboardInterrupt:
        print(time.monotonic(), flush=True)
print("sound" if sound() else "unsound", flush=True)
"""

SIGNALS = 9
# Far past any call's length: a child that has not answered by then lost the signal.
PATIENCE = 60


def read_line(child):
    """A line from the child, or a failure when none comes within PATIENCE."""
    deadline = time.monotonic() + PATIENCE
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([child.stdout], [], [], left)[0]:
            raise AssertionError(f"no answer from the child within {PATIENCE} s: the interrupt was lost")
        byte = os.read(child.stdout.fileno(), 1)
        if not byte:
            raise AssertionError("the child ended: " + child.stderr.read().decode(errors="replace"))
        line += byte
    return line.decode()


def latencies(kind):
    """The call's length, and the time from each of SIGNALS interrupts to its
    KeyboardInterrupt in the child; and whether the validator stayed sound."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, kind], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, bufsize=0)
    try:
        length = float(read_line(child))
        rnd = random.Random(kind)
        found = []
        for _ in range(SIGNALS):
            child.stdin.write(b"go\n")
            time.sleep(length * (1 + 2 * rnd.random()))
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            found.append(float(read_line(child)) - sent)
        child.stdin.write(b"done\n")
        after = read_line(child).strip()
    finally:
        child.kill()
        child.wait()
    return length, found, after


@pytest.mark.parametrize("kind", ["is_valid", "validate", "many errors", "long int texts", "is_valid_json",
                                  "exact parser", "validate_json errors", "load"])
def test_ctrl_c_stops_a_long_call_at_once(kind):
    length, found, after = latencies(kind)
    assert after == "sound"
    assert statistics.median(found) < length / 5, (length, found)
