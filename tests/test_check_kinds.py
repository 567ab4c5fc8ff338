"""Membership of each node kind and the exact records of non-members, in the
three modes: is_valid (membership only), validate (every failure) and
validate(fail_fast=True) (every loop stops at its first failure)."""

import dataclasses
from typing import Literal

import pytest

from kestrum._kestrum import ValidationError, Validator, anything, complement, intersection, nothing

from check_records import all_modes, failures, mk, probe_failures  # noqa: F401  (mk is a fixture)


class IntSub(int):
    pass


class ListSub(list):
    pass


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "schema, members, non_members, code, expected",
    [
        (None, [None], [0, False, "None"], "none_type", "None"),
        (bool, [True, False], [1, 0, None, "True"], "bool_type", "bool"),
        (int, [0, -5, 2**100, True, IntSub(3)], [1.0, "1", None, b"1"], "int_type", "int"),
        (float, [0.0, float("nan"), float("inf")], [1, True, "1.0"], "float_type", "float"),
        (str, ["", "a", StrSub("x"), "\ud800"], [b"a", 1, None], "string_type", "str"),
        (bytes, [b"", b"a"], [bytearray(b"a"), memoryview(b"a"), "a"], "bytes_type", "bytes"),
    ],
)
def test_scalars(schema, members, non_members, code, expected):
    v = Validator(schema)
    for value in members:
        assert all_modes(v, value) == (True, [], [])
    for value in non_members:
        rec = [(code, (), expected, repr(value))]
        assert all_modes(v, value) == (False, rec, rec)


def test_anything_and_nothing():
    for value in (None, 1, object(), [1]):
        assert anything.is_valid(value) and value in anything
        assert not nothing.is_valid(value) and value not in nothing
        assert failures(nothing, value) == [("no_match", (), "nothing", repr(value))]


@pytest.mark.parametrize(
    "literal, members, non_members",
    [
        (1, [1], [True, 1.0, IntSub(1), 2]),
        (True, [True], [1]),
        ("a", ["a"], [StrSub("a"), "b", b"a"]),
        (2**70, [2**70], [2**70 + 1]),
    ],
)
def test_literals_need_the_exact_type_and_equality(literal, members, non_members):
    v = Validator(Literal[literal])
    for value in members:
        assert all_modes(v, value) == (True, [], [])
    for value in non_members:
        rec = [("literal_error", (), "the literal " + repr(literal), repr(value))]
        assert all_modes(v, value) == (False, rec, rec)


def test_literal_nan_is_never_equal_to_itself():
    nan = float("nan")
    v = Validator(Literal[nan])
    assert not v.is_valid(nan)


class Animal:
    pass


class Dog(Animal):
    pass


def test_instance():
    v = Validator(Animal)
    assert v.is_valid(Dog()) and v.is_valid(Animal())
    assert failures(v, 3) == [("instance_type", (), "Animal", "3")]


# ---- sequences ----------------------------------------------------------------


def test_list_elements_every_failure_or_the_first():
    v = Validator(list[int])
    assert all_modes(v, [1, True, IntSub(2)]) == (True, [], [])
    assert all_modes(v, ListSub([1, 2])) == (True, [], [])
    assert all_modes(v, [])[0]
    valid, every, first = all_modes(v, ["a", 2, None, 3.5])
    assert not valid
    assert every == [
        ("int_type", (0,), "int", "'a'"),
        ("int_type", (2,), "int", "None"),
        ("int_type", (3,), "int", "3.5"),
    ]
    assert first == every[:1]


# Long homogeneous lists are settled in chunks under the list's lock: a failure
# on either side of a chunk boundary must still be found and placed exactly.
@pytest.mark.parametrize("bad_at", [0, 4095, 4096, 4097, 8192, 9999])
@pytest.mark.parametrize(
    "schema, good, bad, code, expected",
    [
        (list[int], 7, "x", "int_type", "int"),
        (list[str | None], "s", 1, "union_error", None),
        (list[Literal["a", "b"]], "b", "c", "union_error", None),
    ],
)
def test_long_lists_report_the_failing_position(bad_at, schema, good, bad, code, expected):
    v = Validator(schema)
    value = [good] * 10_000
    assert v.is_valid(value)
    value[bad_at] = bad
    valid, every, first = all_modes(v, value)
    assert not valid
    assert [(c, p) for c, p, _, _ in every] == [(code, (bad_at,))]
    assert first == every
    if expected:
        assert every[0][2] == expected
    value.append(bad)
    assert [p for _, p, _, _ in failures(v, value)] == [(bad_at,), (10_000,)]


@pytest.mark.parametrize(
    "schema, value, code, expected",
    [
        (list[int], (1,), "list_type", "list"),
        (list[int], {1}, "list_type", "list"),
        (tuple[int, ...], [1], "tuple_type", "tuple"),
        (tuple[int, str], (1, "a", 2), "tuple_length", "tuple of length 2"),
        (tuple[int, str], (), "tuple_length", "tuple of length 2"),
        (tuple[()], (1,), "tuple_length", "tuple of length 0"),
        ([int, str], [1], "list_length", "list of length 2"),
    ],
)
def test_container_and_length_failures_stop_before_the_elements(schema, value, code, expected):
    v = Validator(schema)
    rec = [(code, (), expected, repr(value))]
    assert all_modes(v, value) == (False, rec, rec)


def test_tuple_positions_and_rest(mk, probe):
    v = mk(("tuple", ["int", "str"], "float"))
    assert probe.is_valid(v, (1, "a")) and probe.is_valid(v, (1, "a", 1.0, 2.0))
    assert probe_failures(probe, v, ("a", "b", 1.0, 2)) == [
        ("int_type", (0,), "int", "'a'"),
        ("float_type", (3,), "float", "2"),
    ]
    assert probe_failures(probe, v, (1,)) == [("tuple_length", (), "tuple of length at least 2", "(1,)")]
    assert probe_failures(probe, v, [1, "a"]) == [("tuple_type", (), "tuple", "[1, 'a']")]


def test_list_with_a_prefix_and_a_rest_rejects_a_short_list(mk, probe):
    v = mk(("list_shape", ["int"], "str"))
    assert probe.is_valid(v, [1]) and probe.is_valid(v, [1, "a", "b"])
    assert probe_failures(probe, v, []) == [("list_length", (), "list of length at least 1", "[]")]


def test_sequence_item_without_a_shape_rejects_without_a_record(mk, probe):
    v = mk(("seq", False, ("alt", [("one", "int"), ("concat", [("one", "int"), ("one", "int")])])))
    assert not probe.is_valid(v, [1])
    # No record at all: the error falls back to its synthetic record.
    with pytest.raises(probe.error_type()) as info:
        probe.validate(v, [1])
    assert len(info.value.errors) == 1 and info.value.errors[0]["code"] != "list_type"


def test_sets():
    v = Validator(set[int])
    assert v.is_valid({1, 2}) and v.is_valid(set())
    assert failures(v, frozenset({1})) == [("set_type", (), "set", "frozenset({1})")]
    assert failures(v, [1]) == [("set_type", (), "set", "[1]")]
    fv = Validator(frozenset[int])
    assert fv.is_valid(frozenset({1}))
    assert failures(fv, {1}) == [("frozen_set_type", (), "frozenset", "{1}")]
    # Element failures carry the set's own path.
    nested = Validator(list[set[int]])
    assert failures(nested, [{"a"}]) == [("int_type", (0,), "int", "'a'")]


# ---- combinations -------------------------------------------------------------


def test_intersection():
    v = intersection(int, Literal[1, 2] | bool)
    assert v.is_valid(1) and v.is_valid(True)
    assert not v.is_valid(3)
    assert intersection().is_valid(object())
    both = intersection(str, int)
    assert failures(both, 1.5) == [("string_type", (), "str", "1.5"), ("int_type", (), "int", "1.5")]
    assert failures(both, 1.5, fail_fast=True) == [("string_type", (), "str", "1.5")]


def test_complement():
    v = complement(int)
    assert v.is_valid("a") and not v.is_valid(1)
    assert failures(v, 1) == [("unexpected_match", (), "not int", "1")]
    assert failures(complement(list[int]), [1]) == [("unexpected_match", (), "not list", "[1]")]


# ---- objects --------------------------------------------------------------------


@dataclasses.dataclass
class Point:
    x: int
    y: int


class Broken:
    """Looks like a Point but its y is missing."""


def test_object_attributes():
    v = Validator(Point)
    assert all_modes(v, Point(1, 2)) == (True, [], [])
    assert failures(v, 5) == [("instance_type", (), "Point", "5")]
    p = Point("a", "b")
    assert failures(v, p) == [("int_type", ("x",), "int", "'a'"), ("int_type", ("y",), "int", "'b'")]
    assert failures(v, p, fail_fast=True) == [("int_type", ("x",), "int", "'a'")]


def test_object_missing_attribute_and_its_quoted_name(mk, probe):
    class Thing:
        pass

    t = Thing()
    t.a = 1
    v = mk(("object", 0, [('q"b', "int"), ("a", "str"), ("c", "int")]), [], [Thing])
    assert probe_failures(probe, v, t) == [
        ("missing_attribute", ('q"b',), 'attribute "q\\"b"', "missing"),
        ("str_type" if False else "string_type", ("a",), "str", "1"),
        ("missing_attribute", ("c",), 'attribute "c"', "missing"),
    ]
    assert len(probe_failures(probe, v, t, True)) == 1


# ---- indices past the end, recursion ----------------------------------------------


@pytest.mark.parametrize(
    "node",
    [("literal", 3), ("instance", 3), ("object", 3, []), ("ref", 3),
     ("constrained", "int", [("ge", 3)]), ("constrained", "int", [("predicate", 3)])],
)
def test_indices_past_the_end_reject_without_a_record(mk, probe, node):
    v = mk(("list", node), [], [])
    assert not probe.is_valid(v, [1])
    with pytest.raises(probe.error_type()) as info:
        probe.validate(v, [1])
    assert info.value.errors[0]["code"] == "validation_error"


def test_placeholder_never_matches(mk, probe):
    v = mk(("placeholder", 7))
    assert not probe.is_valid(v, 1)
    assert probe_failures(probe, v, 1) == [("unresolved_recursion", (), "a resolved recursive value", "1")]


def test_a_self_containing_list_is_a_recursion_loop(mk, probe):
    v = mk(("ref", 0), [("list", ("ref", 0))])
    a = []
    a.append(a)
    assert not probe.is_valid(v, a)
    assert probe_failures(probe, v, a) == [("recursion_loop", (0,), "a finite (non-cyclic) value", "[[...]]")]
    assert probe.is_valid(v, [[[]], []])


def test_nesting_limit_allows_128_expansions(mk, probe):
    v = mk(("ref", 0), [("union", ["int", ("list", ("ref", 0))])])

    def nest(n):
        value = 0
        for _ in range(n - 1):
            value = [value]
        return value

    assert probe.is_valid(v, nest(128))
    assert not probe.is_valid(v, nest(129))
    recs = probe_failures(probe, v, nest(129))
    assert [r[0] for r in recs] == ["recursion_limit"]
    assert recs[0][1] == (0,) * 128 and recs[0][2] == "at most 128 levels of recursion"


def test_recursive_schema_through_the_module():
    from kestrum._kestrum import recursive

    tree = recursive(lambda t: int | list[t])
    assert tree.is_valid([1, [2, [3]], []])
    assert failures(tree, [1, ["a"]]) == [("union_error", (1, 0), "one of: int, list", "'a'")]
    a = []
    a.append(a)
    assert not tree.is_valid(a)


def test_a_value_nested_100000_deep_ends_cleanly():
    from kestrum._kestrum import recursive

    tree = recursive(lambda t: int | list[t])

    def nest(n):
        value = 0
        for _ in range(n):
            value = [value]
        return value

    deep = nest(100_000)
    assert tree.is_valid(deep) is False
    with pytest.raises(ValidationError) as info:
        tree.validate(deep)
    # repr() of the rest of the value gives up: its text is the fallback.
    assert [(e["code"], len(e["path"]), e["value"]) for e in info.value.errors] == [
        ("recursion_limit", 128, "<unrepresentable>")
    ]
    # A schema without recursion meets a deep value only as deep as itself.
    assert Validator(list).is_valid(nest(100_000))
    assert Validator(list[list[int]]).is_valid(nest(100_000)) is False


# ---- the check methods ------------------------------------------------------------------


def test_methods():
    v = Validator(list[int])
    value = [1, 2]
    assert v.validate(value) is None
    assert v.ensure(value) is value
    assert value in v and "x" not in v
    with pytest.raises(ValidationError) as info:
        v.ensure([1, "a", "b"])
    assert len(info.value.errors) == 2
    with pytest.raises(ValidationError) as info:
        v.validate([1, "a", "b"], fail_fast=True)
    assert len(info.value.errors) == 1


def test_message_lists_every_failure():
    v = Validator(list[int])
    with pytest.raises(ValidationError) as info:
        v.validate(["a", 2, "b"])
    assert str(info.value) == (
        "2 validation errors:\nat [0]: expected int, got 'a' [int_type]\nat [2]: expected int, got 'b' [int_type]"
    )


@pytest.mark.parametrize(
    "text, quoted",
    [
        ("abc", '"abc"'),
        ('a"b\\c', '"a\\"b\\\\c"'),
        ("\t\n\r\0", '"\\t\\n\\r\\0"'),
        ("it's é", '"it\'s é"'),
        ("e\u0301", '"e\\u{301}"'),
        ("\u200b\u2028\xa0 ", '"\\u{200b}\\u{2028}\\u{a0} "'),
        ("\x7f\U0010ffff", '"\\u{7f}\\u{10ffff}"'),
        # Printability follows the module's Unicode tables (17.0), not the
        # interpreter's data: U+088F was assigned in 17.0, U+0378 never was.
        ("\u088f\u0378", '"\u088f\\u{378}"'),
    ],
)
def test_quoted_form(probe, text, quoted):
    assert probe.quoted(text) == quoted
