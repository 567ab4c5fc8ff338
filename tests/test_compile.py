"""Compilation of annotations: which node each form becomes, and what is rejected.

The node a schema compiles to is read off its hash: hash(v) is SipHash-1-3 of
a byte stream of the nodes (tests/sip.py), so a leaf kind and its pool index
show exactly.
"""

import dataclasses
import enum
import types
import typing
from typing import NamedTuple, NewType, Protocol, TypedDict, TypeVar, runtime_checkable

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator

from sip import leaf, validator_hash
from threads import run_in_threads


class MyInt(int):
    pass


class Color(enum.Enum):
    RED = 1


@dataclasses.dataclass
class Point:
    x: int


@dataclasses.dataclass(frozen=True)
class DataEnum(enum.Enum):
    A = 1


class Pair(NamedTuple):
    a: int


class Movie(TypedDict):
    title: str


@runtime_checkable
class Closeable(Protocol):
    def close(self) -> None: ...


class Plain(Protocol):
    def close(self) -> None: ...


UserId = NewType("UserId", int)
type IntAlias = int


@pytest.mark.parametrize(
    "schema, stream",
    [
        (None, leaf("NoneType")),
        (type(None), leaf("NoneType")),
        (bool, leaf("Bool")),
        (int, leaf("Int")),
        (float, leaf("Float")),
        (str, leaf("Str")),
        (bytes, leaf("Bytes")),
        (object, leaf("Anything")),
        (typing.Any, leaf("Any")),
        (typing.Never, leaf("Nothing")),
        (typing.NoReturn, leaf("Nothing")),
        (MyInt, leaf("Instance", 0)),
        (list, leaf("Instance", 0)),
        (type, leaf("Instance", 0)),
        (Color, leaf("Instance", 0)),
        (DataEnum, leaf("Instance", 0)),
        (Closeable, leaf("Instance", 0)),
        (UserId, leaf("Int")),
        (IntAlias, leaf("Int")),
        ("int", leaf("Literal", 0)),
        (3, leaf("Literal", 0)),
        (True, leaf("Literal", 0)),
        (b"x", leaf("Literal", 0)),
        (..., leaf("Literal", 0)),
        (frozenset({1}), leaf("Literal", 0)),
        (Color.RED, leaf("Literal", 0)),
        (Point(1), leaf("Literal", 0)),
        (Validator(str), leaf("Str")),
        (Validator(7), leaf("Literal", 0)),
    ],
    ids=lambda x: f"Validator({x.__hash__()})" if isinstance(x, Validator) else repr(x),
)
def test_dispatch(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_literal_and_instance_pool_their_object():
    assert Validator("int") != Validator(str)
    assert Validator(MyInt) == Validator(MyInt)
    assert Validator(MyInt) != Validator(Color)
    assert Validator(Color.RED) == Validator(Color.RED)
    assert Validator(Validator(7)) == Validator(7)
    assert Validator(Validator(Validator(MyInt))) == Validator(MyInt)


TYPE_VAR = TypeVar("T")
CONSTRUCT = (
    " is a typing construct, not a value: a type variable, ParamSpec, TypeVarTuple, or special form "
    "(such as Final or ClassVar) cannot be a schema; use a concrete type"
)


@pytest.mark.parametrize(
    "schema, message",
    [
        ((int, str), "a tuple literal is not a schema; write a fixed-length tuple as tuple[A, B] "
                     "(the list literal [A, B] is the fixed-length list)"),
        ((), "a tuple literal is not a schema; write a fixed-length tuple as tuple[A, B] "
             "(the list literal [A, B] is the fixed-length list)"),
        ({int}, "a set literal is not a schema; write a set as set[T]"),
        (Plain, "a Protocol must be @runtime_checkable to be used as a schema"),
        (typing.Union, "<class 'typing.Union'> is a typing special form, not a value; write a concrete type "
                       "(for a union, X | Y or Union[X, Y])"),
        (typing.Optional, "typing.Optional" + CONSTRUCT),
        (typing.Literal, "typing.Literal" + CONSTRUCT),
        (typing.Final, "typing.Final" + CONSTRUCT),
        (typing.ClassVar, "typing.ClassVar" + CONSTRUCT),
        (TYPE_VAR, "~T" + CONSTRUCT),
        (typing.ParamSpec("P"), "~P" + CONSTRUCT),
        (typing.TypeVarTuple("Ts"), "Ts" + CONSTRUCT),
    ],
    ids=repr,
)
def test_rejections(schema, message):
    with pytest.raises(NotImplementedError) as info:
        Validator(schema)
    assert str(info.value) == message



def test_rejection_message_cuts_the_repr():
    var = TypeVar("V" * 100)
    with pytest.raises(NotImplementedError) as info:
        Validator(var)
    assert str(info.value) == "~" + "V" * 79 + "..." + CONSTRUCT


class MetadataOnly:
    __metadata__ = (1,)



def test_annotated_lookalike_without_origin():
    with pytest.raises(AttributeError):
        Validator(MetadataOnly())


class BadMetadata:
    __origin__ = int
    __metadata__ = [1]


def test_metadata_must_be_a_tuple():
    with pytest.raises(TypeError, match=r"^'list' object is not an instance of 'tuple'$"):
        Validator(BadMetadata())


class Marker:
    pass


def test_typing_get_origin_failure_propagates(monkeypatch):
    def boom(obj):
        raise LookupError("origin")

    monkeypatch.setattr(typing, "get_origin", boom)
    with pytest.raises(LookupError, match="origin"):
        Validator(Marker())
    assert Validator(int) == Validator(int)  # classes never ask for an origin


@pytest.mark.parametrize(
    "result, message",
    [([int], "'list' object is not an instance of 'tuple'"), (None, "'None' is not an instance of 'tuple'")],
)
def test_typing_get_args_must_give_a_tuple(monkeypatch, result, message):
    monkeypatch.setattr(typing, "get_args", lambda obj: result)
    with pytest.raises(TypeError) as info:
        Validator(list[int])
    assert str(info.value) == message


class ExplodingAttr:
    def __getattr__(self, name):
        raise ZeroDivisionError(name)


def test_exceptions_of_attribute_probes_propagate():
    with pytest.raises(ZeroDivisionError, match="__metadata__"):
        Validator(ExplodingAttr())


class Watched(type):
    """Records the lookups that reach a class's own code."""

    seen = []

    def __getattr__(cls, name):
        Watched.seen.append(name)
        raise AttributeError(name)


def test_an_alias_hands_its_lookups_to_its_origin():
    # types.GenericAlias answers a name it does not keep by asking its origin,
    # so the origin's code sees the probe for Annotated, and nothing else.
    origin = Watched("Origin", (), {})
    Watched.seen.clear()
    with pytest.raises(NotImplementedError, match="^unsupported typing form with origin"):
        Validator(types.GenericAlias(origin, (int,)))
    assert Watched.seen == ["__metadata__"]


class ProtocolProbeRaises(type):
    def __getattribute__(cls, name):
        if name in ("_is_protocol", "_is_runtime_protocol"):
            raise RuntimeError(name)
        return super().__getattribute__(name)


def test_protocol_probes_that_raise_count_as_false():
    cls = ProtocolProbeRaises("Odd", (), {})
    assert hash(Validator(cls)) == validator_hash(leaf("Instance", 0))


def newtype_chain(n):
    t = int
    for i in range(n):
        t = NewType(f"N{i}", t)
    return t


NESTING = (
    "schema nesting is too deep to compile; a class whose own type appears in its fields is recursive and "
    "must be written with recursive(...), which ties the fixpoint explicitly"
)


def test_compilation_nesting_bound():
    # Each NewType is one nested compilation: 99 of them over int are 100 levels.
    assert Validator(newtype_chain(99)) == Validator(int)
    with pytest.raises(NotImplementedError) as info:
        Validator(newtype_chain(100))
    assert str(info.value) == NESTING
    # The count returned to zero: the same thread compiles at full depth again.
    assert Validator(newtype_chain(99)) == Validator(int)


def test_nesting_counts_compilations_started_from_inside_one():
    class Alias:
        # A __supertype__ that compiles a schema itself on the way.
        @property
        def __supertype__(self):
            inner.append(Validator(newtype_chain(98)))
            return int

    inner = []
    assert Validator(Alias()) == Validator(int)
    with pytest.raises(NotImplementedError, match="too deep to compile"):
        Validator(NewType("Outer", Alias()))


def test_compilation_in_threads():
    def work(_):
        return [Validator(newtype_chain(20)) == Validator(int) for _ in range(200)]

    results = [r for local in run_in_threads(work) for r in local]
    assert all(results) and len(results) == 1600


def run_fresh(code):
    """Runs code in a fresh interpreter, where the typing names are not loaded yet."""
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.strip()


def test_typing_names_load_on_first_use_and_retry_after_a_failure():
    out = run_fresh(
        "import sys\n"
        "from kestrum._kestrum import Validator\n"
        "saved = sys.modules.get('typing')\n"
        "sys.modules['typing'] = None\n"
        "v = Validator(None)\n"  # needs no typing names
        "try:\n"
        "    Validator(int)\n"
        "except ImportError:\n"
        "    print('import failed')\n"
        "if saved is None:\n"
        "    del sys.modules['typing']\n"
        "else:\n"
        "    sys.modules['typing'] = saved\n"
        "print(Validator(int) == Validator(int), v == Validator(type(None)))\n"
    )
    assert out.splitlines() == ["import failed", "True True"]


def test_every_compilation_imports_typing():
    # The table is loaded first, so only the import of each compilation can fail;
    # a class fails as a parameterised form does, and None needs no typing at all.
    out = run_fresh(
        "import sys, typing\n"
        "from kestrum._kestrum import Validator\n"
        "Validator(list[int])\n"
        "sys.modules['typing'] = None\n"
        "for schema in (int, object, typing.Any, Validator, [int], list[int]):\n"
        "    try:\n"
        "        Validator(schema)\n"
        "        print('compiled')\n"
        "    except ImportError as e:\n"
        "        print(isinstance(e, ImportError), 'typing' in str(e))\n"
        "none = Validator(None)\n"
        "sys.modules['typing'] = typing\n"
        "print(none == Validator(type(None)), Validator(int) == Validator(int))\n"
    )
    assert out.splitlines() == ["True True"] * 6 + ["True True"]


def test_first_compilations_racing_in_threads():
    out = run_fresh(
        "import threading\n"
        "from kestrum._kestrum import Validator\n"
        "barrier = threading.Barrier(8)\n"
        "results = []\n"
        "def work():\n"
        "    barrier.wait()\n"
        "    results.append(Validator(int) == Validator(int))\n"
        "threads = [threading.Thread(target=work) for _ in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "print(results.count(True))\n"
    )
    assert out == "8"
