"""C++ allocation failures: whichever allocation of the module fails, the call
that made it raises MemoryError or, where the module can do without it, gives
its usual result; the process never ends by a signal or std::terminate, and
freeing asks for no memory at all. A replacement operator new
(core/tests/failing_new.cpp), preloaded into a fresh interpreter, fails the
n-th allocation of each scenario alone, or every one from the n-th on, for
every n the scenario makes. Python's own allocations are not made through
operator new, so only the module's fail. Memory that really runs out, under a
limit on the address space, ends the same way."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

from conftest import built

ROOT = pathlib.Path(__file__).resolve().parent.parent

SWEEP = r'''
import copy, ctypes, sys, typing
from typing import Annotated, Literal, Optional

import kestrum
from kestrum import Validator, ValidationError
from metadata import Ge, Le, MaxLen, MinLen, MultipleOf, Regex

failing = ctypes.CDLL(sys.argv[1])
T = typing.TypeVar("T")
WORD = Annotated[str, MinLen(2), MaxLen(6)]
PATTERN = Annotated[str, Regex("[a-z]+[0-9]*"), MinLen(2)]
RICH = dict[str, list[tuple[int, Optional[str], Annotated[float, Ge(0), Le(10.5)]]] | set[bytes] | WORD
            | Literal["x", "y", 3]]
RECORD = {"name": Annotated[str, MinLen(1), MaxLen(8)], "tags": list[Literal["a", "b"]],
          "size": Annotated[int, Ge(0), MultipleOf(2)], "rest": RICH}
GOOD = {"a": [(1, None, 1.5), (2, "s", 0.0)], "b": {b"x"}, "c": "abc12", "d": "y"}
BAD = {"a": [(1, None, -1.0), ("y", 2, 3)], "b": {b"x", 1}, "c": "A", 5: 3, "d": "z"}
NESTED = lambda p: list[p] | dict[str, p] | int


def deep_list(depth):
    schema = int
    for _ in range(depth):
        schema = list[schema]
    return schema


class Bound:
    __hash__ = None  # keeps Annotated[...] out of typing's cache

    def __init__(self, ge):
        self.ge = ge


def chain(length):
    v = Validator(int)
    for _ in range(length):
        v = Validator(Annotated[int, Bound(v)])
    return v


# Each scenario: a set-up run with allocation working, returning the steps, each
# a call whose result is compared with that of a run where nothing fails.
def freeing():
    used = Validator(RECORD)
    used.is_valid({"name": "n", "tags": ["a"], "size": 2, "rest": GOOD})
    used.validate_json('{"name": "n", "tags": ["a"], "size": 2, "rest": {}}')
    held = [used, chain(300), kestrum.recursive(NESTED), Validator(RICH).simplify(), Validator(deep_list(60))]
    return [held.clear]


def compiling():
    return [
        lambda: repr(Validator(RICH)),
        lambda: repr(Validator(RECORD)),
        lambda: repr(Validator([int, str, WORD, ...])),
        lambda: Validator(tuple[list[dict[str, int]], set[str], T]),
        lambda: Validator(deep_list(200)),
        lambda: Validator(Annotated[int, Ge(Validator(RICH))]).is_valid(3),
    ]


def rewriting():
    rich, record = Validator(RICH), Validator(RECORD)
    mixed = Validator(kestrum.union(int, bool, kestrum.intersection(int, kestrum.complement(
        kestrum.union(str, bytes, list[int] | None)))))
    return [
        lambda: repr(mixed.simplify()),
        lambda: repr(rich.simplify()),
        lambda: repr(record.open()),
        lambda: repr(record.close()),
        lambda: repr(copy.copy(rich)) + repr(copy.deepcopy(record)),
        lambda: repr(rich | record | None),
        lambda: repr(kestrum.complement(kestrum.intersection(rich, record))),
    ]


def asking():
    narrow, wide = Validator(list[bool] | dict[str, int]), Validator(RICH)
    return [
        lambda: narrow.is_subtype_of(list[int] | dict[str, float | int] | None),
        lambda: narrow.is_subtype_of(RICH),
        lambda: wide.is_subtype_of(wide | RECORD),
        lambda: wide.is_equivalent(RICH),
        lambda: Validator(kestrum.intersection(RICH, RECORD)).is_empty(),
        lambda: Validator(Annotated[int, Ge(5), Le(2)]).is_empty(),
    ]


def recursing():
    return [
        lambda: repr(kestrum.recursive(NESTED)),
        lambda: kestrum.recursive(NESTED).is_valid([[1, {"a": [2]}], 3]),
        lambda: kestrum.recursive(lambda p: p | int),
        lambda: kestrum.recursive(lambda p: list[p]).is_empty(),
    ]


def validating():
    rich, record, nested = Validator(RICH), Validator(RECORD), kestrum.recursive(NESTED)
    return [
        lambda: rich.validate(GOOD),
        lambda: rich.validate(BAD),
        lambda: rich.validate(BAD, fail_fast=True),
        lambda: rich.is_valid(BAD),
        lambda: record.ensure({"name": "n", "tags": ["a", "c"], "size": 3, "rest": BAD, "more": 1}),
        lambda: {"name": "nm", "tags": [], "size": 4, "rest": GOOD} in record,
        lambda: nested.validate([[1, {"a": [2, "x"]}], 3.5]),
    ]


# RE2 compiles a pattern with walkers whose destructors log through absl when
# an exception leaves them half way, and that log allocates: once every
# allocation fails, the library ends in std::terminate out of the module's
# reach. Patterns are therefore swept with one failed allocation at a time.
def patterns():
    words = Validator(dict[str, list[PATTERN]])
    return [
        lambda: repr(Validator(list[PATTERN])),
        lambda: Validator(Annotated[str, Regex("a(")]),
        lambda: words.validate({"a": ["ab1", "x", "Ab"], "b": ["cd"]}),
        lambda: words.is_valid_json('{"a": ["ab1", "cd"]}'),
        lambda: words.validate_json('{"a": ["ab1", "C"]}'),
        lambda: Validator(Annotated[str, Regex("a+"), Regex("b+")]).is_empty(),
        lambda: words.is_subtype_of(dict[str, list[str]]),
    ]
patterns.alone_only = True


def validating_json():
    rich, record = Validator(RICH), Validator(RECORD)
    return [
        lambda: rich.validate_json('{"a": [[1, null, 1.5]], "c": "abc12", "d": 3}'),
        lambda: rich.validate_json('{"a": [[1, null, -1.5], ["y", 2]], "c": "A", "d": "\\u00e9"}'),
        lambda: rich.is_valid_json(b'{"a": [[1, "s", 2.5]], "big": 123456789012345678901234567890}'),
        lambda: record.load('{"name": "n", "tags": ["a"], "size": 2, "rest": {"x": "yy"}}'),
        lambda: record.load('{"name": "", "tags": ["c"], "size": 1, "rest": {"x": 1.5}}'),
        lambda: record.validate_json('{"name": "n", "tags": [1, '),
        lambda: record.is_valid_json("[1, 2"),
    ]


MEMORY = "MemoryError"


def outcome(step):
    try:
        return ("result", step())
    except ValidationError as e:
        return ("invalid", e.errors)
    except MemoryError:
        return MEMORY
    except Exception as e:
        return ("raised", type(e).__name__, str(e))


def run(scenario, fail_at=0, once=1):
    steps = scenario()
    failing.fail_new_from(fail_at, once)
    try:
        return [outcome(step) for step in steps], failing.allocations_counted()
    finally:
        failing.fail_new_from(0, 1)


scenario = globals()[sys.argv[2]]
expected, allocations = run(scenario)
assert MEMORY not in expected, expected
if scenario is freeing:
    # Nothing is asked for, so nothing can fail.
    outcomes, asked = run(scenario, 1, 0)
    assert (outcomes, asked) == (expected, 0), (outcomes, asked)
memory_errors = 0
for once in (1,) if getattr(scenario, "alone_only", False) else (1, 0):
    for n in range(1, allocations + 1):
        print(n, "alone" if once else "and on", flush=True)
        outcomes, _ = run(scenario, n, once)
        for step, (got, want) in enumerate(zip(outcomes, expected)):
            assert got in (want, MEMORY), (step, got, want)
            memory_errors += got == MEMORY
print("swept", allocations, memory_errors)
'''


@pytest.fixture(scope="module")
def failing_new():
    return built("libfailing_new.so")


@pytest.mark.parametrize("scenario", ["freeing", "compiling", "rewriting", "asking", "recursing", "validating",
                                      "validating_json", "patterns"])
def test_every_failed_allocation_is_a_memory_error(failing_new, scenario):
    done = subprocess.run([sys.executable, "-c", SWEEP, str(failing_new), scenario],
                          env={**os.environ, "LD_PRELOAD": str(failing_new)},
                          cwd=ROOT / "tests", capture_output=True, text=True, timeout=300)
    last = done.stdout.splitlines()[-1:] or [""]
    assert done.returncode == 0, f"after allocation {last[0]!r}: {done.stderr[-3000:]}"
    _, allocations, memory_errors = last[0].split()
    if scenario != "freeing":
        assert int(allocations) > 0 and int(memory_errors) > 0


# Each run is a child forked with a limit on its address space a little above
# what it uses, so that memory runs out somewhere in the compilation or the
# check: in the allocator's heap, in Python's, or in the C library's own
# per-thread data, which it makes on a thread's first use and cannot fail to
# make without ending the process.
HEADROOM_SWEEP = r"""
import json, os, resource
from collections import Counter
from kestrum import Validator

schema = {f"field{i}": list[int] for i in range(20_000)}
document = json.dumps({f"field{i}": [i] for i in range(20_000)})

def address_space():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmSize")) << 10

outcomes = Counter()
for headroom in range(1 << 20, 16 << 20, 128 << 10):
    pid = os.fork()
    if pid == 0:
        limit = address_space() + headroom
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            status = "member" if Validator(schema).is_valid_json(document) else "not a member"
        except MemoryError:
            status = "MemoryError"
        os._exit({"member": 0, "not a member": 1, "MemoryError": 2}[status])
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    outcomes[{0: "member", 1: "not a member", 2: "MemoryError"}.get(code, f"ended with {code}")] += 1
print(json.dumps(outcomes))
"""


def test_memory_running_out_under_an_address_space_limit_is_a_memory_error():
    done = subprocess.run([sys.executable, "-c", HEADROOM_SWEEP], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    outcomes = json.loads(done.stdout)
    # The sweep reaches from too little memory to enough.
    assert set(outcomes) == {"member", "MemoryError"}, outcomes


def test_thread_locals_ask_for_no_memory_on_first_use():
    # A thread-local in the general model is made by the C library on a
    # thread's first touch (through __tls_get_addr), and one with a destructor
    # registers it (__cxa_thread_atexit): both allocate, and the C library ends
    # the process when they cannot.
    import kestrum._kestrum

    symbols = subprocess.run(["nm", "-D", "--undefined-only", kestrum._kestrum.__file__], capture_output=True,
                             text=True, check=True).stdout
    assert "__tls_get_addr" not in symbols and "__cxa_thread_atexit" not in symbols
