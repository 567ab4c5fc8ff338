"""Reference ownership across construction, failed construction and
destruction: every pooled object is held exactly once per validator and
released with it, however long a chain of validators holding validators is;
nothing else leaks. Checked with sys.getrefcount on pooled objects and with
tracemalloc over loops of constructions."""

import gc
import pathlib
import subprocess
import sys
import tracemalloc
import typing
from typing import NewType

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator


class Thing:
    pass


def test_a_validator_holds_one_reference_per_pooled_object():
    obj = Thing()
    base = sys.getrefcount(obj)
    v = Validator(obj)
    assert sys.getrefcount(obj) == base + 1
    w = Validator(v)  # grafted: the new pool takes its own reference
    assert sys.getrefcount(obj) == base + 2
    del v
    assert sys.getrefcount(obj) == base + 1
    assert w == Validator(obj)
    del w
    assert sys.getrefcount(obj) == base


def test_classes_are_held_and_released():
    cls = type("Local", (), {})
    base = sys.getrefcount(cls)
    vs = [Validator(cls) for _ in range(50)]
    assert sys.getrefcount(cls) == base + 50
    del vs
    assert sys.getrefcount(cls) == base


def test_failed_constructions_keep_nothing():
    var = typing.TypeVar("Held")
    chain = var
    for i in range(100):
        chain = NewType(f"N{i}", chain)
    base = sys.getrefcount(var)
    for _ in range(100):
        with pytest.raises(NotImplementedError):
            Validator(var)
        with pytest.raises(NotImplementedError):
            Validator(chain)
        with pytest.raises(TypeError):
            Validator(var, var)
    assert sys.getrefcount(var) == base


def churn():
    obj = Thing()
    for schema in (int, None, obj, "text", 10**40, Thing, typing.Any, ext.anything, Validator(obj)):
        v = Validator(schema)
        Validator(v)
        hash(v)
        v == Validator(schema)
    for bad in ((int,), {int}, typing.Optional, [int], {"a": int}, list[int]):
        try:
            Validator(bad)
        except NotImplementedError:
            pass
    try:
        Validator()
    except TypeError:
        pass
    try:
        ext.anything.validate(1, fail_fast=1)
    except TypeError:
        pass


def test_no_growth_over_many_constructions():
    churn()  # warm caches: typing names, interned strings, method caches
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(200):
            churn()
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(2000):
            churn()
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # 2000 rounds of ~40 constructions each: a leak of even one small object
    # per round would add far more than this.
    assert second - first < 64 * 1024


# Each validator holds the previous one as a bound, so freeing the last frees
# the whole chain; the sentinel in the first one's pool shows that all of it
# went. Halfway along, the link is a tuple that also holds an object whose
# __del__ builds and frees validators, a chain among them, in the middle of
# the freeing.
CHAIN_SCRIPT = """
import sys, threading
from typing import Annotated
from kestrum import Validator
from threads import run_in_threads

class Bound:
    __hash__ = None  # keeps Annotated[...] out of typing's cache, which would hold it

    def __init__(self, ge):
        self.ge = ge

class Dropping:
    def __del__(self):
        assert Validator(list[int]).is_valid([1])
        chain(1000, None, False)

def chain(length, first, dropping=True):
    v = Validator(Annotated[int, Bound(first)])
    for i in range(length):
        link = (v, Dropping()) if dropping and i == length // 2 else v
        v = Validator(Annotated[int, Bound(link)])
    return v

def build_and_free(length):
    sentinel = object()
    base = sys.getrefcount(sentinel)
    v = chain(length, sentinel)
    assert sys.getrefcount(sentinel) == base + 1
    del v
    assert sys.getrefcount(sentinel) == base

threads, length, stack = map(int, sys.argv[1:])
if threads == 0:
    build_and_free(length)
else:
    threading.stack_size(stack)
    run_in_threads(lambda _: build_and_free(length), threads)
print("freed")
"""


@pytest.mark.parametrize(
    "threads, length, stack",
    [(0, 60_000, 0), (1, 60_000, 512 * 1024), (4, 20_000, 512 * 1024)],
    ids=["main thread", "small stack thread", "threads at once"],
)
def test_a_long_chain_of_validators_is_freed_on_bounded_stack(threads, length, stack):
    out = subprocess.run([sys.executable, "-c", CHAIN_SCRIPT, str(threads), str(length), str(stack)],
                         cwd=pathlib.Path(__file__).parent, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["freed"] and "Exception ignored" not in out.stderr
