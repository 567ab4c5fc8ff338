"""repr() and str() of a Validator: its schema in annotation syntax.

Every form of the rendering has a row below. Where the text is itself an
annotation that compiles to the same tree, it is compiled again and compared.
"""

import dataclasses
import enum
import typing
from typing import Annotated, Any, Literal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kestrum._kestrum as ext
from kestrum._kestrum import Validator, anything, complement, intersection, nothing, recursive, union
from metadata import Ge, Gt, Le, Lt, MaxLen, MinLen, MultipleOf, Regex
from threads import run_in_threads


class Plain:
    pass


@dataclasses.dataclass
class Point:
    x: int
    y: int


class Movie(typing.TypedDict):
    title: str
    year: typing.NotRequired[int]


class Pair(typing.NamedTuple):
    a: int


class Color(enum.Enum):
    RED = 1


class Unrepresentable:
    def __repr__(self):
        raise RuntimeError("no repr")


class NamelessMeta(type):
    @property
    def __name__(cls):
        return 5


class Nameless(metaclass=NamelessMeta):
    pass


NAMES = {
    "Any": Any, "Literal": Literal, "Annotated": Annotated,
    "anything": anything, "nothing": nothing, "intersection": intersection, "complement": complement,
    "Ge": Ge, "Gt": Gt, "Le": Le, "Lt": Lt, "MinLen": MinLen, "MaxLen": MaxLen, "MultipleOf": MultipleOf,
    "Regex": Regex, "Plain": Plain, "Point": Point, "Pair": Pair, "Color": Color,
}

LONG = "x" * 79  # its repr, quotes included, is 81 characters

# (schema maker, text, whether the text compiles back to an equal validator)
CASES = [
    # leaves
    (lambda: int, "int", True),
    (lambda: bool, "bool", True),
    (lambda: float, "float", True),
    (lambda: str, "str", True),
    (lambda: bytes, "bytes", True),
    (lambda: None, "None", True),
    (lambda: Any, "Any", True),
    (lambda: object, "anything", True),
    (lambda: anything, "anything", True),
    (lambda: nothing, "nothing", True),
    (lambda: typing.Never, "nothing", True),
    (lambda: Plain, "Plain", True),
    (lambda: Point, "Point", True),
    (lambda: Pair, "Pair", True),
    (lambda: Color, "Color", True),
    (lambda: Nameless, f"{Nameless!r}", False),
    # literals
    (lambda: Literal["a"], "Literal['a']", True),
    (lambda: 5, "Literal[5]", True),
    (lambda: Literal["a", 1], "Literal['a'] | Literal[1]", True),
    (lambda: LONG, "Literal['" + "x" * 79 + "...]", False),
    (lambda: Unrepresentable(), "Literal[<unrepresentable>]", False),
    # sequences
    (lambda: list[int], "list[int]", True),
    (lambda: [int], "list[int]", True),
    (lambda: [int, str], "[int, str]", True),
    (lambda: [int, str, ...], "[int, str, ...]", True),
    (lambda: [], "[]", True),
    (lambda: tuple[int, ...], "tuple[int, ...]", True),
    (lambda: tuple[int, str], "tuple[int, str]", True),
    (lambda: tuple[int, str, ...], "tuple[int, str, ...]", True),
    (lambda: tuple[()], "tuple[]", False),
    (lambda: set[int], "set[int]", True),
    (lambda: frozenset[str], "frozenset[str]", True),
    (lambda: list[tuple[int, set[str]]], "list[tuple[int, set[str]]]", True),
    # dicts and records
    (lambda: dict[str, int], "dict[str, int]", True),
    (lambda: {str: int}, "dict[str, int]", True),
    (lambda: dict[object, object], "dict[anything, anything]", True),
    (lambda: {"a": int, "b?": str}, "{'a': int, 'b?': str}", True),
    (lambda: {"a": int, str: float}, "{'a': int, str: float}", True),
    (lambda: {}, "{}", True),
    (lambda: Movie, "{'title': str, 'year?': int}", True),
    (lambda: {"it's": int}, "{'it's': int}", False),
    (lambda: {"a": {"b": list[int]}}, "{'a': {'b': list[int]}}", True),
    # combinators
    (lambda: int | None, "int | None", True),
    (lambda: typing.Optional[str], "str | None", True),
    (lambda: union(), "", False),
    (lambda: union(int), "int", False),
    (lambda: union(int | str, bytes), "int | str | bytes", False),
    (lambda: union(int, str, None), "int | str | None", True),
    (lambda: intersection(), "intersection()", True),
    (lambda: intersection(int, complement(bool)), "intersection(int, complement(bool))", True),
    (lambda: complement(int), "complement(int)", True),
    (lambda: list[int | str] | None, "list[int | str] | None", True),
    # constraints
    (lambda: Annotated[int, Ge(0)], "Annotated[int, Ge(0)]", True),
    (lambda: Annotated[float, Gt(0.5), Le(1), Lt(2)], "Annotated[float, Gt(0.5), Le(1), Lt(2)]", True),
    (lambda: Annotated[str, MinLen(3), MaxLen(5)], "Annotated[str, MinLen(3), MaxLen(5)]", True),
    (lambda: Annotated[int, MultipleOf(3)], "Annotated[int, MultipleOf(3)]", True),
    (lambda: Annotated[int, lambda x: x > 0], "Annotated[int, Predicate(...)]", False),
    (lambda: Annotated[str, Regex(r"\d+")], r'Annotated[str, Regex("\\d+")]', True),
    (lambda: Annotated[str, Regex('a"b\t')], r'Annotated[str, Regex("a\"b\t")]', True),
    # A combining mark and a zero-width space are escaped; other letters stand.
    (lambda: Annotated[str, Regex("é\u0301\u200b")], r'Annotated[str, Regex("é\u{301}\u{200b}")]', False),
    (lambda: Annotated[int, Ge(Unrepresentable())], "Annotated[int, Ge(<unrepresentable>)]", False),
    # recursion
    (lambda: recursive(lambda x: list[x]), "list[...]", False),
    (lambda: recursive(lambda x: int | list[x]), "int | list[...]", False),
    (lambda: recursive(lambda x: {"next?": x, "value": int}), "{'next?': ..., 'value': int}", False),
    (lambda: recursive(lambda x: 5), "Literal[5]", False),
]


def compile_schema(make):
    """The validator of make(): a combinator's result as it is, an annotation compiled."""
    schema = make()
    return schema if isinstance(schema, Validator) else Validator(schema)


@pytest.mark.parametrize("make, text, round_trips", CASES, ids=[c[1] or "empty" for c in CASES])
def test_repr(make, text, round_trips):
    v = compile_schema(make)
    assert repr(v) == text
    assert str(v) == text
    if round_trips:
        again = compile_schema(lambda: eval(text, dict(NAMES)))
        assert again == v


def test_placeholder_renders_as_dots():
    seen = []
    recursive(lambda x: (seen.append(x), 5)[1])
    assert repr(seen[0]) == "..."


def chain(links):
    """A body in each of `links` definitions: the complement of the one before."""
    v = Validator(int)
    for _ in range(links):
        v = recursive(lambda x, v=v: complement(v))
    return v


def test_rendering_depth_is_bounded():
    # Every link adds two levels: a Ref, then its body's Complement. The
    # innermost int sits at depth 200 after 100 links, past it after 101.
    assert repr(chain(100)) == "complement(" * 100 + "int" + ")" * 100
    assert repr(chain(101)) == "complement(" * 100 + "..." + ")" * 100


def test_same_body_side_by_side_is_written_twice():
    r = recursive(lambda x: 5)
    # Grafting twice gives two copies of the body, each written where it is met.
    assert repr(union(r, r)) == "Literal[5] | Literal[5]"
    assert repr(complement(r) | r) == "complement(Literal[5]) | Literal[5]"


def test_open_record_shows_the_rest():
    v = Validator({"a": int, "b?": str}).open()
    assert repr(v) == "{'a': int, 'b?': str, ...}"


def test_many_threads_render_one_validator():
    v = compile_schema(lambda: union(int, complement(str), "a", Plain))
    texts = [t for local in run_in_threads(lambda _: [repr(v) for _ in range(200)]) for t in local]
    assert set(texts) == {"int | complement(str) | Literal['a'] | Plain"}


# ---- round trip over generated annotations -----------------------------------------


def is_union(a):
    return isinstance(a, typing.Union) or (isinstance(a, Validator) and repr(a) != repr(union(a)))


def either(a, b):
    # A union written flat reads back flat, so unions are not nested here.
    # A list or dict literal has no | of its own: its text would not read back.
    if is_union(a) or is_union(b) or not (isinstance(a, Validator) or isinstance(b, Validator)) and (
        isinstance(a, (list, dict, type(None))) or isinstance(b, (list, dict))
    ):
        return a
    return a | b


LEAVES = st.sampled_from([int, str, float, bool, bytes, None, Any, object, Plain]) | st.builds(
    lambda v: Literal[v], st.sampled_from([0, 1, True, "a", b"x"])
)


def extend(children):
    pair = st.tuples(children, children)
    return st.one_of(
        st.builds(lambda c: list[c], children),
        st.builds(lambda c: set[c], children),
        st.builds(lambda c: frozenset[c], children),
        st.builds(lambda c: tuple[c, ...], children),
        st.builds(lambda p: tuple[p[0], p[1]], pair),
        st.builds(lambda p: [p[0], p[1]], pair),
        st.builds(lambda p: [p[0], p[1], ...], pair),
        st.builds(lambda p: dict[p[0], p[1]], pair),
        st.builds(lambda p: {"a": p[0], "b?": p[1]}, pair),
        st.builds(lambda p: {"a": p[0], str: p[1]}, pair),
        st.builds(lambda p: either(p[0], p[1]), pair),
        st.builds(lambda p: intersection(p[0], p[1]), pair),
        st.builds(complement, children),
        st.builds(lambda n: Annotated[int, Ge(n), Lt(n + 10)], st.integers(-5, 5)),
        st.builds(lambda n: Annotated[str, MinLen(n), Regex("[a-z]+")], st.integers(0, 3)),
    )


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.recursive(LEAVES, extend, max_leaves=8))
def test_rendered_annotation_compiles_back_to_an_equal_validator(annotation):
    v = Validator(annotation)
    again = Validator(eval(repr(v), dict(NAMES)))
    assert again == v, repr(v)
