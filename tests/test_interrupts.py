"""Ctrl-C reaches every long call: the loops that go on without a step of the walk
(the quick routes over lists, arrays, maps and records, the member filter of a
union of records), the walk and the record loops, load's builders on both
parsers, the exact parser and the scan for a malformed document's first error,
and the making of many error records, their texts and messages, all look at
pending signals every few thousand items, and the JSON routes look between the
parse and the walk.

The looks are counted, not timed: the probe counts every look the module's
units make, and each loop, in a call that it fills, must look at least once
every so many items (and not at every one). A real Ctrl-C is also sent to a
child interpreter at random moments, as a terminal's does: it must reach the
call, and afterwards the validator answers as before. How soon it arrives is
not asserted: on a loaded machine no time is safe to promise."""

import json
import os
import random
import select
import signal
import subprocess
import sys
import time
from typing import Annotated, Literal, TypedDict, Union

import pytest

from metadata import Ge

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
    KeyboardInterrupt in the child (reported, not asserted); and whether the
    validator stayed sound."""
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
def test_ctrl_c_reaches_a_long_call(kind):
    length, found, after = latencies(kind)
    # Every interrupt was answered within PATIENCE (read_line); the count of
    # looks below is what shows that each loop answers soon.
    assert len(found) == SIGNALS, (length, found)
    assert after == "sound", (length, found)



# ---- the looks, counted ---------------------------------------------------------------

# The most items a loop may go through between two looks: a loop whose items
# are each a few nanoseconds of work looks about every 16,384 of them; one whose
# items each take a step of the walk, a value's text or an error's dict, about
# every thousand. And no loop looks at every item: each look costs a call.
QUICK, STEPPED = 40_000, 2_500
NEVER_EVERY = 64
N, M = 1_000_000, 100_000


class KindA(TypedDict):
    a: int


class KindB(TypedDict):
    b: str


def keyed(n):
    return {f"k{i}": i for i in range(n)}


def json_array(items, n):
    return "[" + ",".join([items] * n) + "]"


def json_object(n, extra=""):
    return "{" + ",".join(f'"k{i}":{i}' for i in range(n)) + extra + "}"


def raising(call, error):
    def run():
        with pytest.raises(error):
            call()
    return run


def error_records(n):
    return [((0, "a"), "an int", "'x'", "int_type")] * n


# name: (make(probe) -> (call, items), most items between two looks)
LOOPS = {
    # Python values
    "list, items settled by their cells": (lambda p: (lambda: p.Validator(list[int]).is_valid(list(range(N))), N), QUICK),
    "list, a union of literals": (
        lambda p: (lambda: p.Validator(list[Literal["a", "b"]]).is_valid(["a", "b"] * (N // 2)), N), QUICK),
    "list, native checks": (lambda p: (lambda: p.Validator(list[Annotated[int, Ge(0)]]).is_valid(list(range(N))), N),
                            QUICK),
    "list of records, the record route": (lambda p: (lambda: p.Validator(list[{"a": int}]).is_valid([{"a": 1}] * N), N),
                                          QUICK),
    "set": (lambda p: (lambda: p.Validator(set[int]).is_valid(set(range(N))), N), QUICK),
    "map": (lambda p: (lambda: p.Validator(dict[str, int]).is_valid(keyed(M)), M), STEPPED),
    "record with other keys": (lambda p: (lambda: p.Validator({"a": int, str: int}).is_valid(keyed(M) | {"a": 1}), M),
                               STEPPED),
    "union of records, the member filter": (
        lambda p: (lambda: p.Validator(Union[KindA, KindB]).is_valid(keyed(N)), N), QUICK),
    "the walk": (lambda p: (lambda: p.Validator(list[list[int]]).is_valid([[1]] * M), M), STEPPED),
    "a record's error pass": (
        lambda p: (raising(lambda: p.Validator({"a": int, str: int}).validate({"a": "x"} | keyed(M)), p.error_type()),
                   M), STEPPED),
    # JSON documents
    "array, items settled by their cells": (
        lambda p: (lambda: p.Validator(list[int]).is_valid_json(json_array("7", N)), N), QUICK),
    "array of records, the record route": (
        lambda p: (lambda: p.Validator(list[{"a": int}]).is_valid_json(json_array('{"a":1}', N)), N), QUICK),
    "map, JSON": (lambda p: (lambda: p.Validator(dict[str, int]).is_valid_json(json_object(N)), N), QUICK),
    "map of a long list": (
        lambda p: (lambda: p.Validator(dict[str, list[int]]).is_valid_json('{"a":' + json_array("7", N) + "}"), N),
        QUICK),
    "record of a long list": (
        lambda p: (lambda: p.Validator({"a": list[int]}).is_valid_json('{"a":' + json_array("7", N) + "}"), N), QUICK),
    "record, one key repeated": (
        lambda p: (lambda: p.Validator({"a": int}).is_valid_json("{" + ",".join(['"a":1'] * N) + "}"), N), QUICK),
    "record calling user code, in the dict's order": (
        lambda p: (lambda: p.Validator({"a": Annotated[int, lambda x: True], str: int}).is_valid_json(
            json_object(N, ',"a":1')), N), QUICK),
    "union of records, the member filter, JSON": (
        lambda p: (lambda: p.Validator(Union[KindA, KindB]).is_valid_json(json_object(N)), N), QUICK),
    "the walk, JSON": (lambda p: (lambda: p.Validator(list[list[int]]).is_valid_json(json_array("[1]", M)), M), STEPPED),
    # The parsers and load's builders
    "load, the tape's builder": (lambda p: (lambda: p.Validator(list[str]).load(json_array('"x"', N)), N), QUICK),
    "load, the tape's builder, one large object": (
        lambda p: (lambda: p.Validator(dict[str, int]).load(json_object(N)), N), QUICK),
    "load, the exact parser's builder": (
        lambda p: (lambda: p.Validator(object).load("[1e400," + json_array("7", N)[1:]), N), QUICK),
    # Its members are read, then the dict is filled: each half looks, and
    # either alone would look only every 16,384 members.
    "load, the exact parser's builder, one large object": (
        lambda p: (lambda: p.Validator(object).load(json_object(N, ',"x":1e400')), N), 12_000),
    "the exact parser": (lambda p: (lambda: p.Validator(object).is_valid_json("[1e400," + json_array("7", N)[1:]), N),
                         QUICK),
    "the scan for a malformed document's first error": (
        lambda p: (raising(lambda: p.Validator(object).validate_json(json_array("7", N)[:-1] + ",]"), p.error_type()),
                   N), QUICK),
    "the same scan, in load": (
        lambda p: (raising(lambda: p.Validator(object).load(json_array("7", N)[:-1] + ",]"), p.error_type()), N),
        QUICK),
    # Error records, their texts and their message
    "value texts": (lambda p: (lambda: p.finish([1] * M), M), STEPPED),
    "record texts": (lambda p: (lambda: p.error_step("texts", error_records(M)), M), STEPPED),
    "the message": (lambda p: (lambda: p.error_step("message", error_records(N // 4)), N // 4), QUICK),
    "the errors tuple": (lambda p: (lambda: p.error_step("errors", error_records(M)), M), STEPPED),
    # A signal that came during the parse is answered before the walk.
    "is_valid_json, after the parse": (lambda p: (lambda: p.Validator(list[int]).is_valid_json("[1]"), 1), 1),
    "validate_json, after the parse": (lambda p: (lambda: p.Validator(list[int]).validate_json("[1]"), 1), 1),
    "load, after the parse": (lambda p: (lambda: p.Validator(list[int]).load("[1]"), 1), 1),
    "the exact parser, after the parse": (lambda p: (lambda: p.Validator(list[float]).is_valid_json("[1e400]"), 1), 1),
}


@pytest.mark.parametrize("name", LOOPS)
def test_each_long_loop_looks_every_few_thousand_items(probe, name):
    make, every = LOOPS[name]
    call, items = make(probe)
    before = probe.looks()
    call()
    looks = probe.looks() - before
    assert max(1, items // every) <= looks <= items // NEVER_EVERY + 2, (looks, items)
