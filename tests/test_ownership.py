"""Reference ownership across construction, failed construction and
destruction: every pooled object is held exactly once per validator and
released with it; nothing else leaks. Checked with sys.getrefcount on pooled
objects and with tracemalloc over loops of constructions."""

import gc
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
