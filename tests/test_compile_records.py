"""Records: dict literals with fields and key/value patterns, dataclasses and
NamedTuples as objects of their class, typed dicts as closed records. Classes
are read through typing.get_type_hints, so the deferred annotations of the
running interpreter (forward references, string annotations) resolve there."""

import dataclasses
import typing
from typing import Annotated, NamedTuple, NotRequired, Required, TypedDict

import pytest

from kestrum._kestrum import Validator

from check_records import assert_admits
from node_streams import (
    ANYTHING, BOOL, FLOAT, INT, NONE, STR, bound, constrained, instance, list_of, literal, obj, record, repeat,
    union,
)
from sip import validator_hash
from threads import run_in_threads


class Key(str):
    pass


@pytest.mark.parametrize(
    "schema, stream",
    [
        ({}, record()),
        ({"a": int, "b?": str}, record(fields=[("a", INT, True), ("b", STR, False)])),
        ({"a": int, str: object}, record(fields=[("a", INT, True)], pairs=[(STR, ANYTHING)])),
        ({int: str}, record(pairs=[(INT, STR)])),
        ({"a": int, "a?": str}, record(fields=[("a", INT, True), ("a", STR, False)])),
        ({"?": int, "": str, "a??": bool}, record(fields=[("", INT, False), ("", STR, True), ("a?", BOOL, False)])),
        ({Key("k?"): int}, record(fields=[("k", INT, False)])),
        ({"é?": None}, record(fields=[("é", NONE, False)])),
        ({"inner": {"x?": float}}, record(fields=[("inner", record(fields=[("x", FLOAT, False)]), True)])),
    ],
    ids=repr,
)
def test_dict_literal(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


@pytest.mark.parametrize(
    "schema, stream",
    [
        ({1: str}, record(pairs=[(literal(0), STR)])),
        ({...: int}, record(pairs=[(literal(0), INT)])),
        ({"a": 1, int: 2}, record(fields=[("a", literal(0), True)], pairs=[(INT, literal(1))])),
    ],
    ids=repr,
)
def test_dict_literal_keys_that_are_values(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_dict_literal_keeps_dict_order_and_subclasses():
    class Ordered(dict):
        pass

    assert hash(Validator(Ordered({"b": int, str: int, "a": str}))) == validator_hash(
        record(fields=[("b", INT, True), ("a", STR, True)], pairs=[(STR, INT)])
    )


RECORD_KEY = "a record key must be valid Unicode; a field name cannot contain a lone surrogate"


def test_dict_literal_key_with_lone_surrogate():
    with pytest.raises(ValueError) as info:
        Validator({"a\ud800": int})
    assert str(info.value) == RECORD_KEY


def test_dict_literal_value_failure_propagates():
    with pytest.raises(NotImplementedError, match="a set literal is not a schema"):
        Validator({"a": int, "b": {int}})


class Mutator:
    """An annotation whose compilation changes the dict that holds it."""

    def __init__(self, change):
        self.change = change

    @property
    def __supertype__(self):
        self.change()
        self.change = lambda: None
        return int


def test_dict_literal_changed_size_while_compiling():
    schema = {}
    schema.update(a=Mutator(lambda: schema.update(c=str)), b=int)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        Validator(schema)


def test_dict_literal_keys_changed_while_compiling():
    schema = {}

    def swap():
        del schema["a"]
        schema["c"] = str

    schema.update(a=Mutator(swap), b=int)
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        Validator(schema)


@dataclasses.dataclass
class Point:
    x: int
    y: float = 0.0


class PointTuple(NamedTuple):
    x: int
    y: float = 0.0


@dataclasses.dataclass
class Labelled(Point):
    label: str = ""


@dataclasses.dataclass
class Forward:
    # Resolved when the schema is compiled, after Later exists.
    later: Later
    quoted: "list[int]"


@dataclasses.dataclass
class Later:
    flag: bool


def is_even(n):
    return n % 2 == 0


@dataclasses.dataclass
class WithExtras:
    # A marker that carries no constraint leaves the base as it is.
    n: Annotated[int, "doc"]
    m: Annotated[int, is_even]


@pytest.mark.parametrize(
    "schema, stream",
    [
        (Point, obj(0, [("x", INT), ("y", FLOAT)])),
        (PointTuple, obj(0, [("x", INT), ("y", FLOAT)])),
        (Labelled, obj(0, [("x", INT), ("y", FLOAT), ("label", STR)])),
        (Forward, obj(0, [("later", obj(1, [("flag", BOOL)])), ("quoted", list_of(repeat(INT)))])),
        (WithExtras, obj(0, [("n", INT), ("m", constrained(INT, bound("Predicate", 1)))])),
    ],
    ids=lambda x: getattr(x, "__name__", ""),
)
def test_class_with_hints(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_object_holds_its_class():
    assert Validator(Point) == Validator(Point)
    assert Validator(Point) != Validator(PointTuple)


def test_class_is_interned_before_its_hints_compile():
    @dataclasses.dataclass
    class Holder:
        a: list[Point]
        b: Point | None

    point = obj(1, [("x", INT), ("y", FLOAT)])
    assert hash(Validator(Holder)) == validator_hash(obj(0, [("a", list_of(repeat(point))), ("b", union(point, NONE))]))


def test_unresolvable_hint_raises_from_get_type_hints():
    @dataclasses.dataclass
    class Broken:
        x: Missing  # noqa: F821

    with pytest.raises(NameError, match="Missing"):
        Validator(Broken)


def test_class_var_hint_is_an_unsupported_form():
    @dataclasses.dataclass
    class Counter:
        total: typing.ClassVar[int] = 0
        x: int = 0

    with pytest.raises(NotImplementedError, match="^unsupported typing form with origin typing.ClassVar;"):
        Validator(Counter)


@dataclasses.dataclass
class Chain:
    next: Chain | None


def test_class_naming_itself_needs_recursive():
    with pytest.raises(NotImplementedError, match="^schema nesting is too deep to compile;"):
        Validator(Chain)


class Movie(TypedDict):
    title: str
    year: int


class Partial(TypedDict, total=False):
    title: Required[str]
    year: int


class Mixed(TypedDict):
    title: str
    year: NotRequired[int]


class Extended(Partial):
    rating: float


class Review(TypedDict, total=False):
    # Deferred: Critic is defined below; the string is evaluated by typing.
    critic: Required[Critic]
    score: "Annotated[int, is_even]"


class Critic(NamedTuple):
    name: str


@pytest.mark.parametrize(
    "schema, stream",
    [
        (Movie, record(fields=[("title", STR, True), ("year", INT, True)])),
        (Partial, record(fields=[("title", STR, True), ("year", INT, False)])),
        (Mixed, record(fields=[("title", STR, True), ("year", INT, False)])),
        (Extended, record(fields=[("title", STR, True), ("year", INT, False), ("rating", FLOAT, True)])),
        (Review, record(fields=[("critic", obj(0, [("name", STR)]), True),
                                ("score", constrained(INT, bound("Predicate", 1)), False)])),
    ],
    ids=lambda x: getattr(x, "__name__", ""),
)
def test_typed_dict(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_typed_dict_leaves_no_trace_of_its_class():
    assert Validator(Movie) == Validator({"title": str, "year": int})
    assert Validator(Partial) == Validator({"title": str, "year?": int})


@pytest.mark.parametrize("schema", [Point, Movie])
@pytest.mark.parametrize(
    "hints, message",
    [([("x", int)], "'list' object is not an instance of 'dict'"), (None, "'None' is not an instance of 'dict'")],
)
def test_hints_must_be_a_dict(monkeypatch, schema, hints, message):
    monkeypatch.setattr(typing, "get_type_hints", lambda obj, include_extras=False: hints)
    with pytest.raises(TypeError) as info:
        Validator(schema)
    assert str(info.value) == message


def test_hints_are_asked_with_extras(monkeypatch):
    seen = []

    def hints(obj, **kwargs):
        seen.append((obj, kwargs))
        return {"x": int}

    monkeypatch.setattr(typing, "get_type_hints", hints)
    assert hash(Validator(Point)) == validator_hash(obj(0, [("x", INT)]))
    assert seen == [(Point, {"include_extras": True})]


@pytest.mark.parametrize("schema", [Point, Movie])
def test_hint_name_with_lone_surrogate(monkeypatch, schema):
    monkeypatch.setattr(typing, "get_type_hints", lambda obj, include_extras=False: {"\ud800": int})
    with pytest.raises(ValueError) as info:
        Validator(schema)
    assert str(info.value) == RECORD_KEY


def test_hint_names_are_str_of_the_keys(monkeypatch):
    monkeypatch.setattr(typing, "get_type_hints", lambda obj, include_extras=False: {1: int})
    assert hash(Validator(Point)) == validator_hash(obj(0, [("1", INT)]))
    # A typed dict asks __required_keys__ about the key itself, not its text.
    assert hash(Validator(Movie)) == validator_hash(record(fields=[("1", INT, False)]))


def test_records_compile_in_threads():
    schemas = [Forward, Review, {"a": int, "b?": [str, ...], int: Point}]
    expected = [hash(Validator(s)) for s in schemas]

    def work(_):
        return [[hash(Validator(s)) for s in schemas] == expected for _ in range(100)]

    results = [r for local in run_in_threads(work) for r in local]
    assert results == [True] * 800


@pytest.mark.parametrize(
    "schema, admitted, rejected",
    [
        ({"a": int, "b?": str}, [{"a": 1}, {"a": 1, "b": "x"}], [{}, {"b": "x"}, {"a": 1, "c": 2}, {"a": "1"}]),
        ({"a": int, str: object}, [{"a": 1, "z": None}], [{"z": None}, {"a": 1, 2: 3}]),
        ({int: str}, [{}, {1: "a"}], [{"a": "a"}, {1: 1}]),
        ({}, [{}], [{"a": 1}, []]),
        (Movie, [{"title": "t", "year": 1}], [{"title": "t"}, {"title": "t", "year": 1, "x": 0}]),
        (Partial, [{"title": "t"}, {"title": "t", "year": 2}], [{}, {"year": 2}]),
        (Point, [Point(1, 2.0), Point(1)], [PointTuple(1, 2.0), {"x": 1, "y": 2.0}, Point("1", 2.0)]),
        (PointTuple, [PointTuple(1, 2.0)], [(1, 2.0), Point(1, 2.0)]),
        (Forward, [Forward(Later(True), [1])], [Forward(Later(1), [1]), Forward(Later(True), ["a"])]),
        (Review, [{"critic": Critic("c")}, {"critic": Critic("c"), "score": 2}],
         [{}, {"critic": ("c",)}, {"critic": Critic("c"), "score": 3}]),
    ],
    ids=lambda x: getattr(x, "__name__", repr(x)),
)
def test_admits_and_rejects(schema, admitted, rejected):
    assert_admits(schema, admitted, rejected)
