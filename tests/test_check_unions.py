"""Unions: any member accepts; a literal index answers exact ints and strs;
a failing union reports the member that got furthest into the value, or one
union_error naming every member."""

import json
from typing import Annotated, Literal

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, union

from check_records import failures, mk, probe_failures  # noqa: F401  (mk is a fixture)


def test_no_member_past_the_union_gives_one_union_error():
    v = Validator(int | str)
    assert v.is_valid(1) and v.is_valid("a")
    rec = [("union_error", (), "one of: int, str", "1.5")]
    assert failures(v, 1.5) == rec
    assert failures(v, 1.5, fail_fast=True) == rec


def test_the_member_that_got_furthest_speaks():
    v = union(int, {"b": int})
    assert failures(v, {"b": "x"}) == [("int_type", ("b",), "int", "'x'")]


def test_ties_keep_the_earlier_member():
    v = union({"a": int}, {"b": int})
    assert failures(v, {"b": "x"}) == [
        ("missing_key", ("a",), 'required key "a"', "missing"),
        ("extra_forbidden", ("b",), "no unexpected key", '"b"'),
    ]


def test_fail_fast_still_reports_every_failure_of_the_winner():
    v = Validator(int | list[int])
    recs = failures(v, ["a", "b"], fail_fast=True)
    assert recs == [("int_type", (0,), "int", "'a'"), ("int_type", (1,), "int", "'b'")]


def test_union_under_a_list_reports_full_paths():
    v = Validator(list[int | list[int]])
    assert failures(v, [1, ["x"]]) == [("int_type", (1, 0), "int", "'x'")]


def test_empty_union_rejects_everything(mk, probe):
    v = mk(("union", []))
    assert not probe.is_valid(v, 1)
    assert probe_failures(probe, v, 1) == [("union_error", (), "one of: ", "1")]


def test_only_64_members_compete_but_all_are_named(mk, probe):
    # Member 65 would get furthest (depth 1) but is past the limit.
    members = ["int"] * 64 + [("dict", [("a", "int", True)], [])] + ["str"] * 5
    v = mk(("union", members))
    recs = probe_failures(probe, v, {"a": 1.5})
    assert len(recs) == 1 and recs[0][0] == "union_error"
    assert recs[0][2] == "one of: " + ", ".join(["int"] * 64 + ["dict"] + ["str"] * 5)


def test_member_names_of_constrained_and_ref(mk, probe):
    v = mk(("union", [("constrained", "int", [("min_len", 1)]), ("ref", 0), ("literal", 0)]), ["nothing"], [1])
    assert probe_failures(probe, v, None)[0][2] == "one of: int, value, literal"


@pytest.mark.parametrize("value, member", [(1, True), (2, True), ("a", True), (3, False), ("b", False),
                                           (2.0, False), (True, False), (2**80, False), ("\ud800", False)])
def test_literal_unions(value, member):
    v = Validator(Literal[1, 2, "a"])
    assert v.is_valid(value) is member
    assert (value in v) is member
    if not member:
        assert failures(v, value) == [("union_error", (), "one of: literal, literal, literal", repr(value))]


def test_literal_union_with_big_ints_and_surrogates_falls_through_to_the_members():
    big = 2**70
    v = Validator(Literal[big, "\ud800", 1])
    assert v.is_valid(big) and v.is_valid("\ud800") and v.is_valid(1)
    assert not v.is_valid(2**70 + 1) and not v.is_valid(2)


def test_user_exception_in_one_member_leaves_the_others():
    class Weird:
        def __eq__(self, other):
            raise ValueError("no")

        __hash__ = object.__hash__

        def __repr__(self):
            return "Weird()"

    w = Weird()
    v = union(Literal[w], int)
    # The literal's comparison raises only for values of Weird's own type.
    other = Weird()
    assert not v.is_valid(other)
    assert failures(v, other) == [("union_error", (), "one of: literal, int", "Weird()")]
    assert v.is_valid(3)


def test_a_type_test_never_spares_an_earlier_members_user_code():
    # A value that a later member settles by its type alone is still shown to
    # every member before it, in order, whatever the container it stands in.
    calls = []

    def seen(x):
        calls.append(x)
        return False

    guarded = union(Annotated[int, seen], int)
    nested = union(guarded, str)
    cases = [
        (guarded, 5),
        (nested, 5),
        (list[nested], [5]),
        (tuple[nested, ...], (5,)),
        ({"a": nested}, {"a": 5}),
        (set[nested], {5}),
    ]
    for schema, value in cases:
        calls.clear()
        assert Validator(schema).is_valid(value)
        assert calls == [5], schema


# Unions of records walk only the members that a value's keys leave: by a tag
# field whose literals pick the members, or by the required names and sizes of
# each member. A member whose walk could call user code is walked whatever
# the value, in its order.
KIND_NAMES = ["a", "b", "c", "d"]
tag_values = st.sampled_from(["k0", "k1", "k2", 0, 1, True, 1.0, None])


@st.composite
def record_kinds(draw):
    kinds = []
    tagged = draw(st.booleans())
    for i in range(draw(st.integers(2, 6))):
        fields = {}
        if tagged:
            tags = draw(st.lists(st.sampled_from(["k0", "k1", "k2", 0, 1]), min_size=1, max_size=2, unique=True))
            fields["kind"] = ("tag", tuple(tags))
        for name in draw(st.lists(st.sampled_from(KIND_NAMES), max_size=3, unique=True)):
            fields[name] = (draw(st.sampled_from(["int", "str"])), draw(st.booleans()))
        kinds.append((fields, draw(st.booleans())))  # (fields, open)
    return kinds


def kind_schema(kind):
    fields, is_open = kind
    out = {}
    for name, (form, detail) in fields.items():
        if form == "tag":
            out[name] = Literal[detail]
        else:
            out[name if detail else name + "?"] = int if form == "int" else str
    return (out | {str: object}) if is_open else out


def kind_admits(kind, value):
    fields, is_open = kind
    if type(value) is not dict:
        return False
    for name, (form, detail) in fields.items():
        if name not in value:
            if form == "tag" or detail:
                return False
            continue
        v = value[name]
        if form == "tag":
            ok = any(type(v) is type(t) and v == t for t in detail)
        else:
            ok = isinstance(v, int) if form == "int" else isinstance(v, str)
        if not ok:
            return False
    return is_open or all(k in fields for k in value)


record_values = st.dictionaries(st.sampled_from(KIND_NAMES + ["kind", "x"]),
                                st.one_of(tag_values, st.integers(-2, 2), st.sampled_from(["s", ""])), max_size=5)


@settings(max_examples=300, deadline=None)
@given(record_kinds(), st.lists(st.one_of(record_values, st.integers(), st.none()), min_size=1, max_size=6))
def test_unions_of_records_admit_what_their_members_admit(kinds, values):
    v = union(*(kind_schema(k) for k in kinds))
    many = Validator(list[v])
    for value in values:
        expected = any(kind_admits(k, value) for k in kinds)
        assert v.is_valid(value) is expected, (kinds, value)
        assert (failures(v, value) == []) is expected
        # The same through JSON, where a repeated key counts by its last occurrence.
        assert v.is_valid_json(json.dumps(value)) is any(kind_admits(k, json.loads(json.dumps(value))) for k in kinds)
    assert many.is_valid(values) is all(any(kind_admits(k, x) for k in kinds) for x in values)


@pytest.mark.parametrize(
    "document, admitted",
    [
        ('{"kind": "a", "n": 1, "kind": "b"}', False),  # the last tag counts
        ('{"kind": "b", "n": 1, "kind": "a"}', True),
        ('{"n": 1}', False),
        ('{"kind": 1, "n": 1}', False),
        ('{"kind": "\u00e9", "n": 1}', True),  # a tag that is no ASCII text: the members decide
    ],
)
def test_tags_of_json_objects(document, admitted):
    v = union({"kind": Literal["a"], "n": int}, {"kind": Literal["c", "é"], "n": int})
    assert v.is_valid_json(document) is admitted


def test_a_member_that_calls_user_code_is_walked_in_its_order():
    calls = []

    def seen(x):
        calls.append(x)
        return x > 0

    kinds = union({"kind": Literal["a"], "n": int}, {"kind": Literal["b"], "n": Annotated[int, seen]},
                  {"kind": Literal["c"], "n": int})
    # The member's own walk reads the dict in its order: n, with its predicate,
    # comes before the tag that rules the member out.
    for value, called in [({"n": 1, "kind": "a"}, []), ({"n": 2, "kind": "c"}, [2]), ({"n": 3, "kind": "b"}, [3]),
                          ({"n": 4, "kind": "z"}, [4]), ({"n": 5}, [5]), ({"s": 6, "kind": "c"}, [])]:
        calls.clear()
        Validator(kinds).is_valid(value)
        assert calls == called, value
