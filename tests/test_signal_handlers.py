"""A signal handler runs at every look at pending signals. What it raises
reaches the caller, whatever its class, in place of the call's own outcome
(its ValidationError included), also when a collection with callbacks was
due; whatever it reaches through gc.get_objects() is whole, so that reading
it, or collecting, cannot crash; a list or dict that load is filling may be
changed by it harmlessly; a build it stops frees what it made. The cyclic
collector is paused while a look runs: no collection runs at the looks of a
call, where at load's it would find nothing but cost, and where it would run
its callbacks, inside which a handler's exception is dropped.

The probe (tests/support/probe_looks.cpp) makes a chosen look run a handler,
as a signal that came just before it, or just after it: then the next look
anywhere runs it, even the interpreter's own inside an int's repr."""

import gc
import json
import signal
import subprocess
import sys
import threading
import time

import pytest

import kestrum
from conftest import built

SIGNAL = signal.SIGUSR1


class Deadline(Exception):
    """A user's own exception, as a handler that enforces a deadline raises."""


RAISED = [KeyboardInterrupt, TimeoutError, Deadline]


class Raiser:
    """A handler that raises what it was armed with, once; unarmed, it does nothing."""

    def __init__(self):
        self.armed = None
        self.ran = 0

    def __call__(self, signum, frame):
        self.ran += 1
        armed, self.armed = self.armed, None
        if armed is not None:
            raise armed()


def collector_called(phase, info):
    """A callback of the collector: Python code, where the interpreter drops
    what a handler that runs inside it raises."""


@pytest.fixture
def handler(probe):
    """A Raiser on SIGNAL, with the collector on and calling back."""
    raiser = Raiser()
    old = signal.signal(SIGNAL, raiser)
    was_enabled = gc.isenabled()
    gc.enable()
    gc.callbacks.append(collector_called)
    try:
        yield raiser
    finally:
        probe.trip_each(0)
        probe.trip(0, SIGNAL, False)
        raiser.armed = None
        signal.signal(SIGNAL, old)
        gc.callbacks.remove(collector_called)
        (gc.enable if was_enabled else gc.disable)()


def json_array(item, n):
    return "[" + ",".join([item] * n) + "]"


def json_object(n, extra=""):
    return "{" + ",".join(f'"k{i}":[{i}]' for i in range(n)) + extra + "}"


class Shown:
    def __repr__(self):
        return "shown"


# Each place that looks, in a call short enough to trip at every one of its looks.
PLACES = {
    "the walk": lambda v: lambda: v(list[list[int]]).is_valid([[1]] * 3_000),
    "the walk over a JSON document": lambda v: lambda: v(list[list[int]]).is_valid_json(json_array("[1]", 3_000)),
    "a quick route": lambda v: lambda: v(list[int]).is_valid(list(range(100_000))),
    # Texts made once the walk is done, their records' texts, message and errors tuple.
    "value texts, small ints": lambda v: lambda: v(list[str]).validate([1] * 1_500),
    # Past 2**2120: the digit limit is asked first.
    "value texts, long ints": lambda v: lambda: v(list[str]).validate([-(10**700)] * 1_500),
    "value texts, floats": lambda v: lambda: v(list[str]).validate([0.5] * 1_500),
    "value texts, strs": lambda v: lambda: v(list[int]).validate(["x"] * 1_500),
    # A user's __repr__ may look itself: the text's look comes first.
    "value texts, user objects": lambda v: lambda: v(list[str]).validate([Shown()] * 100),
    "error records of a JSON document": lambda v: lambda: v(list[int]).validate_json(json_array('"x"', 1_500)),
    "load, the tape's builder": lambda v: lambda: v(list[list[int]]).load(json_array("[1,2]", 40_000)),
    "load, the tape's builder, objects": lambda v: lambda: v(dict[str, list[int]]).load(json_object(40_000)),
    "load, the exact parser's builder": lambda v: lambda: v(object).load("[1e400," + json_array("[1,2]", 40_000)[1:]),
    "load, the exact parser's builder, one large object": (
        lambda v: lambda: v(object).load(json_object(40_000, ',"x":1e400'))),
    "the exact parser": lambda v: lambda: v(list[object]).is_valid_json("[1e400," + json_array("[1,2]", 40_000)[1:]),
    "the scan for a malformed document's first error": (
        lambda v: lambda: v(object).validate_json(json_array("[1,2]", 40_000)[:-1] + ",]")),
    "after the parse": lambda v: lambda: v(list[int]).is_valid_json("[1]"),
    "load, after the parse": lambda v: lambda: v(list[int]).load("[1]"),
}


USER_CODE = {"value texts, user objects"}


def looks_of(probe, call):
    before = probe.looks()
    try:
        call()
    except probe.error_type():
        pass
    return probe.looks() - before


@pytest.mark.parametrize("raised", RAISED, ids=lambda c: c.__name__)
@pytest.mark.parametrize("place", PLACES)
def test_a_handler_raises_from_every_look(probe, handler, place, raised):
    call = PLACES[place](probe.Validator)
    looks = looks_of(probe, call)
    assert looks >= 1
    # Just before each look, and just after each but the last: then the next
    # look runs the handler, ours or the interpreter's own.
    for at, before in [(k, True) for k in range(1, looks + 1)] + [(k, False) for k in range(1, looks)]:
        # Just after the look before a user's __repr__, the handler runs inside
        # it, where what it raises is the __repr__'s own, for its text to drop.
        if place in USER_CODE and not before:
            continue
        handler.armed = raised
        probe.trip(probe.looks() + at, SIGNAL, before)
        with pytest.raises(raised) as caught:
            call()
        assert not isinstance(caught.value, probe.error_type()), (at, before)
        assert handler.armed is None, (at, before)


def test_a_handler_that_raises_nothing_changes_nothing(probe, handler):
    v = probe.Validator
    probe.trip_each(SIGNAL)
    with pytest.raises(probe.error_type()) as caught:
        v(list[str]).validate([1, 10**700, 0.5] * 500)
    assert [e["value"] for e in caught.value.errors[:3]] == ["1", repr(10**700)[:80] + "...", "0.5"]
    assert v(list[list[int]]).load(json_array("[1,2]", 40_000)) == [[1, 2]] * 40_000
    assert v(object).load(json_object(40_000, ',"x":1e400')) == json.loads(json_object(40_000, ',"x":1e400'))
    assert handler.ran > 10


# ---- handlers that reach every object ---------------------------------------------------

CHILD = r"""
import gc, importlib.util, json, math, signal, sys

spec = importlib.util.spec_from_file_location("_kestrum_probe", sys.argv[1])
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
V, ValidationError = probe.Validator, probe.error_type()
changing = sys.argv[2] == "change"
ran = 0

def handler(signum, frame):
    # Every item of every list, tuple and dict there is: an empty slot crashes here.
    global ran
    ran += 1
    for o in gc.get_objects():
        t = type(o)
        if t is list or t is tuple:
            for x in o:
                pass
        elif t is dict:
            for k, x in o.items():
                pass
            # A dict that load is filling may be changed.
            if changing and "k1" in o and "k2" in o:
                del o["k1"]
                o["added"] = o
                o.pop("k3", None)
        # And so may a list.
        if changing and t is list and len(o) > 2 and o[0] == [0, [0]]:
            del o[1]
            o.append(o)
    if ran % 3 == 0:
        gc.collect()

signal.signal(signal.SIGUSR1, handler)
probe.trip_each(signal.SIGUSR1)

n = 30_000
arrays = json.dumps([[i, [i]] for i in range(n)])
objects = json.dumps([{"a": i, "b": {"c": [i]}} for i in range(n)])
big = "{" + ",".join(f'"k{i}":[{i}]' for i in range(3 * n)) + "}"
exact = lambda doc: doc[:-1] + ',"x":1e400' + doc[-1] if doc[0] == "{" else "[1e400," + doc[1:]
for doc, schema in [(arrays, list[list[object]]), (objects, list[dict[str, object]]), (big, object),
                    (exact(arrays), object), (exact(objects), object), (exact(big), object)]:
    got = V(schema).load(doc)
    if not changing:
        assert got == json.loads(doc), doc[:40]
try:
    V(list[str]).validate([1] * n)
except ValidationError as e:
    assert len(e.errors) == n
try:
    V(list[int]).validate_json(json.dumps(["x"] * n))
except ValidationError as e:
    assert len(e.errors) == n
assert ran > 50, ran
print("whole")
"""


@pytest.mark.parametrize("mode", ["read", "change"])
def test_a_handler_meets_only_whole_containers(probe, mode):
    path = built("_kestrum_probe*.so")
    out = subprocess.run([sys.executable, "-c", CHILD, str(path), mode], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0 and out.stdout.strip() == "whole", out.stderr[-2000:]


@pytest.mark.parametrize("document", [json_array("[1,2]", 40_000), "[1e400," + json_array("[1,2]", 40_000)[1:],
                                      json_object(40_000, ',"x":1e400')],
                         ids=["fast parser", "exact parser", "exact parser, one large object"])
def test_a_stopped_build_frees_what_it_made(probe, handler, document):
    v = probe.Validator(object)

    def stopped():
        handler.armed = TimeoutError
        probe.trip(probe.looks() + 4, SIGNAL, True)
        with pytest.raises(TimeoutError):
            v.load(document)

    stopped()
    before = sys.getallocatedblocks()
    for _ in range(5):
        stopped()
    assert sys.getallocatedblocks() - before < 1_000


# ---- the collector --------------------------------------------------------------------


def collections():
    return sum(g["collections"] for g in gc.get_stats())


@pytest.fixture
def collector():
    was = gc.isenabled()
    gc.enable()
    try:
        yield
    finally:
        (gc.enable if was else gc.disable)()


MANY = json.dumps([[i] for i in range(500_000)])


def many_errors():
    with pytest.raises(kestrum.ValidationError):
        kestrum.Validator(list[str]).validate([1] * 300_000)


CALLS = {
    "load, fast parser": lambda: kestrum.Validator(list[object]).load(MANY),
    "load, exact parser": lambda: kestrum.Validator(list[object]).load("[1e400," + MANY[1:]),
    "validate with many errors": many_errors,
}


@pytest.mark.parametrize("call", CALLS)
def test_a_call_runs_no_collection_among_its_looks(collector, call):
    CALLS[call]()
    before = collections()
    CALLS[call]()
    # The one that so many new containers call for, after the call.
    assert collections() - before <= 2


def test_the_collector_is_paused_while_a_look_runs(probe, handler):
    seen = []
    signal.signal(SIGNAL, lambda s, f: seen.append(gc.isenabled()))
    probe.trip_each(SIGNAL)
    v = probe.Validator
    v(list[list[int]]).load(json_array("[1]", 100_000))
    v(object).load("[1e400," + json_array("[1]", 100_000)[1:])
    v(list[list[int]]).is_valid([[1]] * 20_000)
    with pytest.raises(probe.error_type()):
        v(list[str]).validate([1] * 5_000)
    assert len(seen) > 20 and not any(seen)
    # Set back as it was found, on or off.
    assert gc.isenabled()
    gc.disable()
    seen.clear()
    v(list[list[int]]).load(json_array("[1]", 100_000))
    assert seen and not any(seen)
    assert not gc.isenabled()


def test_a_handler_is_not_dropped_by_a_collection_due_at_a_look(probe, handler):
    # Each look of this load comes when thousands of new lists call for a
    # collection; one run there would call collector_called, and the handler
    # inside it.
    call = lambda: probe.Validator(list[list[int]]).load(json_array("[1]", 200_000))
    before = probe.looks()
    call()
    for at in range(1, probe.looks() - before + 1):
        handler.armed = TimeoutError
        probe.trip(probe.looks() + at, SIGNAL, True)
        with pytest.raises(TimeoutError):
            call()


@pytest.mark.parametrize("document", [json_array("[1]", 100_000), "[1e400," + json_array("[1]", 100_000)[1:]],
                         ids=["fast parser", "exact parser"])
def test_a_build_stopped_by_a_handler_sets_the_collector_back(probe, handler, document):
    handler.armed = TimeoutError
    probe.trip(probe.looks() + 3, SIGNAL, True)
    with pytest.raises(TimeoutError):
        probe.Validator(list[object]).load(document)
    assert gc.isenabled()


def test_looks_of_builds_in_several_threads_set_the_collector_back(probe, handler):
    # The handler sleeps inside the main thread's looks, letting the others
    # build and look meanwhile (their looks trip it again: it sleeps once).
    sleeping = threading.Lock()

    def pause(signum, frame):
        if sleeping.acquire(blocking=False):
            try:
                time.sleep(0.001)
            finally:
                sleeping.release()

    signal.signal(SIGNAL, pause)
    probe.trip_each(SIGNAL)
    v = probe.Validator(list[list[int]])
    document = json_array("[1]", 50_000)
    stop = threading.Event()

    def load_on():
        while not stop.is_set():
            v.load(document)

    threads = [threading.Thread(target=load_on) for _ in range(4)]
    for t in threads:
        t.start()
    try:
        for _ in range(10):
            v.load(document)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert gc.isenabled()
