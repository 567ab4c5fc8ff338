"""Parameterised forms and list literals: the node each compiles to, the values
it admits and rejects, and the forms that are refused with their messages."""

import collections.abc
import typing
from typing import Literal, NotRequired, Optional, Required, TypeVar, Union

import pytest

from kestrum._kestrum import Validator

from check_records import assert_admits
from node_streams import (
    ANYTHING, BYTES, FLOAT, INT, NONE, STR, concat, fixed, frozenset_of, instance, list_of, literal, one, record,
    repeat, set_of, tuple_of, union,
)
from sip import validator_hash


class Alpha:
    pass


@pytest.mark.parametrize(
    "schema, stream",
    [
        (list[int], list_of(repeat(INT))),
        (typing.List[int], list_of(repeat(INT))),
        (list[list[str]], list_of(repeat(list_of(repeat(STR))))),
        (set[int], set_of(INT)),
        (typing.Set[int], set_of(INT)),
        (frozenset[str], frozenset_of(STR)),
        (dict[str, int], record(pairs=[(STR, INT)])),
        (typing.Dict[str, object], record(pairs=[(STR, ANYTHING)])),
        (tuple[()], tuple_of(concat())),
        (tuple[int], tuple_of(fixed(INT))),
        (tuple[int, str], tuple_of(fixed(INT, STR))),
        (tuple[int, ...], tuple_of(repeat(INT))),
        (tuple[int, str, ...], tuple_of(concat(one(INT), repeat(STR)))),
        (tuple[int, str, bytes, ...], tuple_of(concat(one(INT), one(STR), repeat(BYTES)))),
        (int | None, union(INT, NONE)),
        (None | int, union(NONE, INT)),
        (Optional[int], union(INT, NONE)),
        (Union[int, str, float], union(INT, STR, FLOAT)),
        # No flattening of a written union, and a one-member Union form stays a union.
        (Union[int, Union[str, bytes]], union(INT, STR, BYTES)),
        (Literal[None], NONE),
        (Literal[int], INT),
        (Required[int], INT),
        (NotRequired[list[int]], list_of(repeat(INT))),
        ([], list_of(concat())),
        ([int], list_of(repeat(INT))),
        ([int, ...], list_of(repeat(INT))),
        ([int, str], list_of(fixed(INT, STR))),
        ([int, str, ...], list_of(concat(one(INT), repeat(STR)))),
        ([int, str, float, ...], list_of(concat(one(INT), one(STR), repeat(FLOAT)))),
        ([[int]], list_of(repeat(list_of(repeat(INT))))),
        ({"a": [int]}, record(fields=[("a", list_of(repeat(INT)), True)])),
    ],
    ids=repr,
)
def test_form_compiles_to(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_typing_union_interns_nothing():
    # Neither the origin nor the union object enters the pool: the members do.
    assert Validator(int | str) == Validator(Union[int, str])
    assert Validator(int | str) != Validator(str | int)


@pytest.mark.parametrize(
    "schema, stream",
    [
        (Literal[1], literal(0)),
        (Literal[1, "a"], union(literal(0), literal(1))),
        (Literal["a", None, 2], union(literal(0), NONE, literal(1))),
        (list[Literal["x"]], list_of(repeat(literal(0)))),
        (dict[Alpha, Literal[3]], record(pairs=[(instance(0), literal(1))])),
        (collections.abc.Callable[[int], str], instance(0)),
        (typing.Callable[..., typing.Any], instance(0)),
    ],
    ids=repr,
)
def test_pooled_forms(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_literal_values_and_callable_origin_are_pooled_by_identity():
    assert Validator(Literal[1, "a"]) == Validator(Literal[1, "a"])
    assert Validator(Literal[1, "a"]) != Validator(Literal[1, "b"])
    assert Validator(collections.abc.Callable[[int], str]) == Validator(collections.abc.Callable)
    assert Validator(collections.abc.Callable[[int], str]) == Validator(typing.Callable[[str], bytes])


def test_one_class_in_two_places_takes_one_slot():
    # The second Alpha reuses index 0: Instance(0) twice.
    assert hash(Validator(tuple[Alpha, list[Alpha]])) == validator_hash(
        tuple_of(fixed(instance(0), list_of(repeat(instance(0)))))
    )


def test_grafted_validator_inside_forms():
    inner = Validator(Literal["a", "b"])
    assert hash(Validator(list[inner])) == validator_hash(list_of(repeat(union(literal(0), literal(1)))))
    assert hash(Validator([inner, inner])) == validator_hash(
        list_of(fixed(union(literal(0), literal(1)), union(literal(0), literal(1))))
    )


def test_union_and_literal_with_no_arguments_admit_nothing(monkeypatch):
    monkeypatch.setattr(typing, "get_args", lambda obj: ())
    assert hash(Validator(int | str)) == validator_hash(union())
    assert hash(Validator(Literal[1])) == validator_hash(union())


ONE_ARGUMENT = "expected exactly one type argument"
DICT_ARGUMENTS = "dict[...] needs a key type and a value type"
TUPLE_ELLIPSIS = "`...` may appear only as the last element of a tuple schema"
LIST_ELLIPSIS = "`...` may appear only as the last element of a list schema"
UNSUPPORTED = "unsupported typing form with origin {}; supported: list, set, dict, tuple, Union, Optional, Literal, Callable"
STARRED = [*tuple[str, ...]][0]  # what tuple[int, *tuple[str, ...]] holds as its second argument
UNPACK = typing.Unpack[tuple[str, ...]]
FORWARD = typing.ForwardRef("int")
UNPACKED = (
    "{} is an unpacked form, not a schema; write its elements into the tuple itself (for an int followed by any "
    "number of strs, tuple[int, str, ...] rather than tuple[int, *tuple[str, ...]])"
)
FORWARD_REFERENCE = (
    "{} is a forward reference, which cannot be resolved here; write the class itself, or the string inside a "
    "typed dict or dataclass whose type hints resolve it"
)


@pytest.mark.parametrize(
    "schema, message",
    [
        (typing.List, ONE_ARGUMENT),
        (list[int, str], ONE_ARGUMENT),
        (set[int, str], ONE_ARGUMENT),
        (frozenset[()], ONE_ARGUMENT),
        (typing.Set, ONE_ARGUMENT),
        (dict[str], DICT_ARGUMENTS),
        (typing.Dict, DICT_ARGUMENTS),
        (dict[str, int, float], DICT_ARGUMENTS),
        (tuple[...], TUPLE_ELLIPSIS),
        (tuple[..., int], TUPLE_ELLIPSIS),
        (tuple[int, ..., ...], TUPLE_ELLIPSIS),
        (tuple[int, ..., str], TUPLE_ELLIPSIS),
        ([...], LIST_ELLIPSIS),
        ([..., int], LIST_ELLIPSIS),
        ([int, ..., ...], LIST_ELLIPSIS),
        ([int, ..., str], LIST_ELLIPSIS),
        (type[int], UNSUPPORTED.format("<class 'type'>")),
        (typing.ClassVar[int], UNSUPPORTED.format("typing.ClassVar")),
        (typing.Final[int], UNSUPPORTED.format("typing.Final")),
        (collections.abc.Sequence[int], UNSUPPORTED.format("<class 'collections.abc.Sequence'>")),
        (list[typing.ClassVar[int]], UNSUPPORTED.format("typing.ClassVar")),
        # Unpacked forms report the tuple as their origin and forward references
        # look like any other value: wherever they stand, they are refused rather
        # than compiled to a tuple nested in the tuple or to a literal that
        # nothing equals.
        (STARRED, UNPACKED.format("*tuple[str, ...]")),
        (tuple[int, *tuple[str, ...]], UNPACKED.format("*tuple[str, ...]")),
        (typing.Tuple[int, *typing.Tuple[str, ...]], UNPACKED.format("typing.Unpack[typing.Tuple[str, ...]]")),
        (UNPACK, UNPACKED.format("typing.Unpack[tuple[str, ...]]")),
        (tuple[*typing.TypeVarTuple("Ts")], UNPACKED.format("typing.Unpack[Ts]")),
        ([*list[int]][0], UNPACKED.format("*list[int]")),
        (list[*tuple[int]], UNPACKED.format("*tuple[int]")),
        (dict[str, *tuple[int]], UNPACKED.format("*tuple[int]")),
        (int | STARRED, UNPACKED.format("*tuple[str, ...]")),
        (Optional[UNPACK], UNPACKED.format("typing.Unpack[tuple[str, ...]]")),
        (typing.Annotated[STARRED, "note"], UNPACKED.format("*tuple[str, ...]")),
        ([int, STARRED], UNPACKED.format("*tuple[str, ...]")),
        ({"a": STARRED}, UNPACKED.format("*tuple[str, ...]")),
        ({STARRED: int}, UNPACKED.format("*tuple[str, ...]")),
        (FORWARD, FORWARD_REFERENCE.format("ForwardRef('int')")),
        (typing.List["int"], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (typing.Dict[str, "int"], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (typing.Set["int"], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (typing.Optional["int"], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (Union[str, "int"], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (typing.Annotated["int", "note"], FORWARD_REFERENCE.format("ForwardRef('int', is_class=True)")),
        (Literal[FORWARD], FORWARD_REFERENCE.format("ForwardRef('int')")),
        (list[FORWARD], FORWARD_REFERENCE.format("ForwardRef('int')")),
        ([FORWARD, int], FORWARD_REFERENCE.format("ForwardRef('int')")),
        ({"a": FORWARD}, FORWARD_REFERENCE.format("ForwardRef('int')")),
    ],
    ids=repr,
)
def test_rejected_forms(schema, message):
    with pytest.raises(NotImplementedError) as info:
        Validator(schema)
    assert str(info.value) == message


def test_strings_stay_literal_values_where_no_forward_reference_is_made():
    # A builtin alias keeps its string argument as it is; only typing's aliases
    # turn it into a forward reference.
    assert_admits(list["int"], [[], ["int"]], [[1], ["str"]])
    assert_admits("int", ["int"], [1, int])


def test_qualifier_needs_one_argument(monkeypatch):
    monkeypatch.setattr(typing, "get_args", lambda obj: (int, str))
    with pytest.raises(NotImplementedError, match=f"^{ONE_ARGUMENT}$"):
        Validator(Required[int])


def test_unsupported_origin_message_cuts_its_repr():
    class Long(typing.Generic[TypeVar("T")]):
        pass

    Long.__qualname__ = "L" * 120
    with pytest.raises(NotImplementedError) as info:
        Validator(Long[int])
    text = repr(Long)
    assert str(info.value) == UNSUPPORTED.format(text[:80] + "...")


def test_arguments_compile_left_to_right_and_stop_at_the_first_failure():
    calls = []

    class Named:
        def __init__(self, name, fails=False):
            self.name, self.fails = name, fails

        @property
        def __supertype__(self):
            # Probed, then read: each annotation is counted once.
            if self.name not in calls:
                calls.append(self.name)
            if self.fails:
                raise LookupError(self.name)
            return int

    with pytest.raises(LookupError, match="b"):
        Validator(tuple[Named("a"), Named("b", True), Named("c")])
    assert calls == ["a", "b"]
    calls.clear()
    with pytest.raises(LookupError, match="a"):
        Validator(dict[Named("a", True), Named("b")])
    assert calls == ["a"]
    calls.clear()
    # The misplaced `...` is met after the elements before it were compiled.
    with pytest.raises(NotImplementedError, match="tuple schema"):
        Validator(tuple[Named("a"), ..., Named("b"), ...])
    assert calls == ["a"]


def test_required_lookup_failure_is_skipped(monkeypatch):
    monkeypatch.delattr(typing, "Required")
    monkeypatch.delattr(typing, "NotRequired")
    assert Validator(list[int]) == Validator([int])
    with pytest.raises(NotImplementedError, match="unsupported typing form with origin typing.ClassVar"):
        Validator(typing.ClassVar[int])


class Shrinker:
    """An annotation whose compilation empties the list that holds it."""

    def __init__(self, holder):
        self.holder = holder

    @property
    def __supertype__(self):
        self.holder.clear()
        return int


def test_list_literal_emptied_while_compiling_raises_index_error():
    schema = []
    schema.extend([Shrinker(schema), str])
    with pytest.raises(IndexError):
        Validator(schema)


def test_list_literal_grown_while_compiling_ignores_the_new_elements():
    schema = []

    class Grower:
        @property
        def __supertype__(self):
            schema.append(bytes)
            return int

    schema.extend([Grower(), str])
    assert hash(Validator(schema)) == validator_hash(list_of(fixed(INT, STR)))


def test_list_subclass_is_a_list_literal():
    class Shape(list):
        pass

    assert hash(Validator(Shape([int, str]))) == validator_hash(list_of(fixed(INT, STR)))


class Dummy:
    pass


@pytest.mark.parametrize(
    "schema, admitted, rejected",
    [
        (list[int], [[], [1, 2]], [(1,), [1, "a"], "ab", None]),
        (set[int], [set(), {1}], [frozenset({1}), [1], {"a"}]),
        (frozenset[str], [frozenset(), frozenset({"a"})], [{"a"}, ("a",)]),
        (dict[str, int], [{}, {"a": 1}], [{"a": "b"}, {1: 1}, [("a", 1)]]),
        (tuple[()], [()], [(1,), []]),
        (tuple[int], [(1,)], [(), (1, 2), [1]]),
        (tuple[int, ...], [(), (1,), (1, 2, 3)], [(1, "a"), [1]]),
        (tuple[int, str, ...], [(1,), (1, "a", "b")], [(), ("a",), (1, 2)]),
        (tuple[int, str], [(1, "a")], [(1,), (1, "a", "b"), ("a", 1)]),
        (int | None, [1, None], ["1", 1.5]),
        (Literal[1, "a"], [1, "a"], [2, "b", None]),
        (Literal[None], [None], [0, False]),
        (collections.abc.Callable[[int], str], [len, Dummy, lambda: 0], [1, "f", Dummy()]),
        ([], [[]], [[1], ()]),
        ([int], [[], [1, 2]], [["a"], (1,)]),
        ([int, ...], [[], [1, 2]], [["a"]]),
        ([int, str], [[1, "a"]], [[1], [1, "a", "b"], ["a", 1], (1, "a")]),
        ([int, str, ...], [[1], [1, "a", "b"]], [[], ["a"], [1, 2]]),
    ],
    ids=repr,
)
def test_admits_and_rejects(schema, admitted, rejected):
    assert_admits(schema, admitted, rejected)


def test_empty_union_admits_nothing(monkeypatch):
    monkeypatch.setattr(typing, "get_args", lambda obj: ())
    v = Validator(int | str)
    monkeypatch.undo()
    for value in (1, "a", None, object()):
        assert not v.is_valid(value)


# ---- Generated forms: every value built to fit a written form is admitted ----

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402


class AtLeast:
    def __init__(self, ge):
        self.ge = ge


LEAVES = [
    (int, st.integers()),
    (str, st.text(max_size=4)),
    (bytes, st.binary(max_size=4)),
    (type(None), st.none()),
    (float, st.floats(allow_nan=False)),
    (Literal[1, "x"], st.sampled_from([1, "x"])),
    (typing.Annotated[int, AtLeast(0)], st.integers(min_value=0)),
    (set[int], st.sets(st.integers(), max_size=3)),
    (frozenset[str], st.frozensets(st.text(max_size=2), max_size=3)),
]


def _union(a, b):
    # Union members are hashed by typing: an unhashable literal goes in as a Validator.
    try:
        return Union[a, b]
    except TypeError:
        return Union[Validator(a), Validator(b)]


def _extend(children):
    """Forms over generated forms, each with a strategy of the values it admits."""
    pair = st.tuples(children, children)
    return st.one_of(
        children.map(lambda c: (list[c[0]], st.lists(c[1], max_size=3))),
        children.map(lambda c: ([c[0]], st.lists(c[1], max_size=3))),
        children.map(lambda c: ([c[0], ...], st.lists(c[1], max_size=3))),
        children.map(lambda c: (tuple[c[0], ...], st.lists(c[1], max_size=3).map(tuple))),
        children.map(lambda c: (dict[str, c[0]], st.dictionaries(st.text(max_size=2), c[1], max_size=3))),
        children.map(lambda c: (_union(c[0], None), st.one_of(st.none(), c[1]))),
        pair.map(lambda p: (tuple[p[0][0], p[1][0]], st.tuples(p[0][1], p[1][1]))),
        pair.map(lambda p: ([p[0][0], p[1][0]], st.tuples(p[0][1], p[1][1]).map(list))),
        pair.map(lambda p: ([p[0][0], p[1][0], ...],
                            st.tuples(p[0][1], st.lists(p[1][1], max_size=3)).map(lambda t: [t[0], *t[1]]))),
        pair.map(lambda p: (tuple[p[0][0], p[1][0], ...],
                            st.tuples(p[0][1], st.lists(p[1][1], max_size=3)).map(lambda t: (t[0], *t[1])))),
        pair.map(lambda p: (_union(p[0][0], p[1][0]), st.one_of(p[0][1], p[1][1]))),
        pair.map(lambda p: ({"a": p[0][0], "b?": p[1][0]},
                            st.fixed_dictionaries({"a": p[0][1]}, optional={"b": p[1][1]}))),
        pair.map(lambda p: ({"a": p[0][0], str: p[1][0]},
                            st.fixed_dictionaries({"a": p[0][1]}).flatmap(
                                lambda d: st.dictionaries(st.text(max_size=2).filter(lambda k: k != "a"), p[1][1],
                                                          max_size=2).map(lambda extra: {**d, **extra})))),
    )


FORMS = st.recursive(st.sampled_from(LEAVES), _extend, max_leaves=6)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(FORMS, st.data())
def test_values_built_to_fit_a_form_are_admitted(form, data):
    schema, values = form
    v = Validator(schema)
    value = data.draw(values)
    assert v.is_valid(value), (schema, value)
    # No generated form admits an arbitrary object.
    assert not v.is_valid(object())
