"""Reference ownership across construction, failed construction and
destruction: every pooled object is held exactly once per validator and
released with it, however long a chain of validators holding validators is;
JSON documents read into objects leave no reference behind; nothing else
leaks. Checked with sys.getrefcount on pooled objects and cached strs, and
with tracemalloc over loops of constructions and of documents."""

import gc
import pathlib
import subprocess
import sys
import tracemalloc
import typing
from typing import NewType

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import ValidationError, Validator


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


def traced_growth(work, warm, rounds):
    """The bytes that `rounds` more calls of work leave allocated, once `warm`
    calls have filled what caches fill."""
    work()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(warm):
            work()
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(rounds):
            work()
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return second - first


def test_no_growth_over_many_constructions():
    # Warmed: typing names, interned strings, method caches. 2000 rounds of ~40
    # constructions each: a leak of even one small object per round would add
    # far more than this.
    assert traced_growth(churn, 200, 2000) < 64 * 1024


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


# ---- documents read into objects --------------------------------------------------------
#
# Short strs come from a process-wide cache, which keeps one reference per slot
# and gives it up when another text takes the slot. A document holding a float
# beyond the double range is read whole by the exact parser, whose pending
# objects wait on a stack of references of its own; any other goes the fast
# parser's way.
ANY = Validator(object)
TEXT = "held-by-the-cache"
ROUTES = {"fast": "", "exact": ", 1e400"}


def test_the_string_cache_gives_up_what_it_evicts():
    held = ANY.load(f'["{TEXT}"]')[0]
    again = ANY.load(f'["{TEXT}"]')[0]
    assert again is held
    del again
    cached = sys.getrefcount(held)
    # Other texts, enough to take every slot many times over.
    for start in range(0, 50_000, 1000):
        ANY.load("[" + ",".join(f'"flood-{i}"' for i in range(start, start + 1000)) + "]")
    assert sys.getrefcount(held) == cached - 1


@pytest.mark.parametrize("route", sorted(ROUTES))
def test_a_load_gives_back_every_reference_it_takes(route):
    document = f'[{{"{TEXT}": "{TEXT}", "k": [1, 2.5, null, true, 123456789012345678901234567890]}}, "{TEXT}"'
    document += ROUTES[route] + "]"
    held = ANY.load(document)[1]
    before = sys.getrefcount(held)
    for _ in range(200):
        assert ANY.load(document)[1] is held
    assert sys.getrefcount(held) == before


RECORDS = Validator(list[{"id": int, "name": str, "tags?": list[str]}])
DOCUMENTS = [
    '[{"id": 1, "name": "a", "tags": ["x", "y\\u00e9"]}, {"name": "b", "id": 2}]',
    '[{"id": 1, "name": "a"}, {"id": "2", "name": 3, "extra": [1, 2]}]',
    '[{"id": 1e400, "name": "a"}]',
    '[{"id": 1, "name": "a", "tags": ["x"]}, {"id": 123456789012345678901234567890, "name": "\\u00e9", "x": 1e400}]',
    '[{"id": 1, "name": "a", "tags": ["x", 1e400, {"k": [null, true]}]}',  # malformed after the exact parser began
    '[{"id": 1, "name": "a", "tags": ["x", {"k": [null, true]}]}',  # malformed, found by the fast parser
]


def read_documents():
    for document in DOCUMENTS:
        for data in (document, document.encode()):
            for call in (RECORDS.load, RECORDS.validate_json, ANY.load, ANY.validate_json):
                try:
                    call(data)
                except ValidationError:
                    pass
            RECORDS.is_valid_json(data)


def test_no_growth_over_many_documents():
    # 500 rounds of 60 reads: one object left behind by each would add far more.
    assert traced_growth(read_documents, 50, 500) < 64 * 1024
