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


class Text(str):
    pass


class Number(int):
    pass


# Wherever the union stands, its index settles the exact ints and strs, and
# every other value (of another type, a subclass, beyond 64 bits, with a lone
# surrogate) goes to the members, which reject it, from objects and JSON alike.
PLACES = {
    "root": (lambda t: t, lambda x: x),
    "list item": (lambda t: list[t], lambda x: [x]),
    "field": (lambda t: {"k": t}, lambda x: {"k": x}),
    "map value": (lambda t: dict[str, t], lambda x: {"k": x}),
}


@pytest.mark.parametrize("place", sorted(PLACES))
@pytest.mark.parametrize("value, member", [(1, True), (2, True), ("a", True), (3, False), ("b", False),
                                           (2.0, False), (True, False), (None, False), (2**80, False),
                                           ("\ud800", False), (Text("a"), False), (Number(1), False)])
def test_literal_unions(value, member, place):
    schema, put = PLACES[place]
    v = Validator(schema(Literal[1, 2, "a"]))
    assert v.is_valid(put(value)) is member
    assert (put(value) in v) is member
    if type(value) in (int, str, float, bool, type(None)) and value != "\ud800":
        assert v.is_valid_json(json.dumps(put(value))) is member
    if place == "root" and not member:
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
# the value, in its order. A union is tagged only when every member requires
# the tag and its literals are all ints within 64 bits or strs; a tag value the
# tables cannot read in place (a str beyond ASCII, a str or int subclass, an
# int beyond 64 bits) leaves the choice to the members.
class Text(str):
    pass


class Flag(int):
    pass


KIND_NAMES = ["a", "b", "c", "d"]
TAG_NAMES = ["kind", "ké"]
TAGS = ["k0", "k1", "é", "ключ", 0, 1, -(2**63), 2**63 - 1]
ODD_TAGS = [b"k0", 1.5, 2**64 + 1]  # no tag table holds them
tag_values = st.sampled_from(TAGS + ODD_TAGS + [True, 1.0, None, 2**64, Text("k0"), Text("é"), Flag(1)])


@st.composite
def record_kinds(draw):
    """Two to six kinds of (fields, open); in half of the unions each kind has
    a tag field, which one kind does not require in a third of them, and
    whose literals hold a tag no tag table holds in one kind of half of them."""
    kinds = []
    tag = draw(st.sampled_from(TAG_NAMES)) if draw(st.booleans()) else None
    n = draw(st.integers(2, 6))
    optional = draw(st.integers(-2 * n, n - 1))
    odd = draw(st.integers(-n, n - 1))
    for i in range(n):
        fields = {}
        if tag:
            tags = draw(st.lists(st.sampled_from(TAGS), min_size=1, max_size=2, unique=True))
            if i == odd:
                tags.append(draw(st.sampled_from(ODD_TAGS)))
            fields[tag] = ("tag", tuple(tags), i != optional)
        for name in draw(st.lists(st.sampled_from(KIND_NAMES), max_size=3, unique=True)):
            fields[name] = (draw(st.sampled_from(["int", "str"])), None, draw(st.booleans()))
        kinds.append((fields, draw(st.booleans())))  # (fields, open)
    return kinds


def kind_schema(kind):
    fields, is_open = kind
    out = {}
    for name, (form, tags, required) in fields.items():
        node = Literal[tags] if form == "tag" else int if form == "int" else str
        out[name if required else name + "?"] = node
    return (out | {str: object}) if is_open else out


def kind_admits(kind, value):
    fields, is_open = kind
    if type(value) is not dict:
        return False
    for name, (form, tags, required) in fields.items():
        if name not in value:
            if required:
                return False
            continue
        v = value[name]
        if form == "tag":
            ok = any(type(v) is type(t) and v == t for t in tags)
        else:
            ok = isinstance(v, int) if form == "int" else isinstance(v, str)
        if not ok:
            return False
    return is_open or all(k in fields for k in value)


record_values = st.dictionaries(st.sampled_from(KIND_NAMES + TAG_NAMES + ["x", Text("kind")]),
                                st.one_of(tag_values, st.integers(-2, 2), st.sampled_from(["s", ""])), max_size=5)


@st.composite
def kind_values(draw, kinds):
    """A dict after one of the kinds: its fields with values of their forms,
    or other tags; now and then a field left out, a key added, the keys in
    another order."""
    fields, _ = draw(st.sampled_from(kinds))
    items = []
    for name, (form, tags, required) in fields.items():
        if draw(st.integers(0, 9)) == 0 or (not required and draw(st.booleans())):
            continue
        if form == "tag":
            value = draw(st.one_of(st.sampled_from(tags), st.sampled_from(tags), tag_values))
        else:
            fits = st.integers(-2, 2) if form == "int" else st.sampled_from(["s", ""])
            value = draw(st.one_of(fits, fits, fits, st.integers(-2, 2), st.sampled_from(["s", ""])))
        items.append((name, value))
    if draw(st.integers(0, 4)) == 0:
        items.append((draw(st.sampled_from(KIND_NAMES + ["x"])), draw(st.integers(-2, 2))))
    if draw(st.booleans()):
        draw(st.randoms(use_true_random=False)).shuffle(items)
    return dict(items)


@st.composite
def kinds_and_values(draw):
    kinds = draw(record_kinds())
    values = st.one_of(kind_values(kinds), kind_values(kinds), kind_values(kinds), record_values, st.integers(),
                       st.none())
    return kinds, draw(st.lists(values, min_size=1, max_size=6))


@settings(max_examples=300, deadline=None)
@given(kinds_and_values())
def test_unions_of_records_admit_what_their_members_admit(case):
    kinds, values = case
    v = union(*(kind_schema(k) for k in kinds))
    many = Validator(list[v])
    for value in values:
        expected = any(kind_admits(k, value) for k in kinds)
        assert v.is_valid(value) is expected, (kinds, value)
        assert (failures(v, value) == []) is expected
        # The same through JSON (which has no bytes, and no subclasses).
        if not isinstance(value, dict) or b"k0" not in value.values():
            document = json.dumps(value)
            expected = any(kind_admits(k, json.loads(document)) for k in kinds)
            assert v.is_valid_json(document) is expected, document
            assert v.is_valid_json(document.encode()) is expected, document
    assert many.is_valid(values) is all(any(kind_admits(k, x) for k in kinds) for x in values)
    if not any(isinstance(x, dict) and b"k0" in x.values() for x in values):
        document = json.dumps(values)
        expected = all(any(kind_admits(k, x) for k in kinds) for x in json.loads(document))
        assert many.is_valid_json(document) is expected, document


# Where a tag table cannot decide, the members do: a member that does not
# require the tag, tag literals of other types beside the strs and ints, and
# tag values that are no exact str, or no exact int within 64 bits.
TAG_CASES = {
    "optional tag": (
        union({"kind": Literal["a"], "n": int}, {"kind?": Literal["b"], "m": str}),
        [({"m": "x"}, True), ({"kind": "b", "m": "x"}, True), ({"n": 1}, False), ({"kind": "a", "m": "x"}, False)],
    ),
    "bytes and floats": (
        union({"kind": Literal["a", b"a"], "n": int}, {"kind": Literal["b", 2.5], "n": int}),
        [({"kind": b"a", "n": 1}, True), ({"n": 1, "kind": 2.5}, True), ({"kind": "b", "n": 1}, True),
         ({"kind": b"b", "n": 1}, False), ({"kind": 2, "n": 1}, False)],
    ),
    "tagged": (
        union({"kind": Literal["a", 1], "n": int}, {"kind": Literal["é", -(2**63)], "n": int},
              {"ké": Literal["ж"], "n": int}),
        [({"kind": "é", "n": 1}, True), ({"n": 1, "kind": -(2**63)}, True), ({"ké": "ж", "n": 1}, True),
         ({"kind": "ж", "n": 1}, False), ({"kind": Text("a"), "n": 1}, False), ({"kind": Text("é"), "n": 1}, False),
         ({"kind": Flag(1), "n": 1}, False), ({"kind": True, "n": 1}, False), ({"kind": 2**64 + 1, "n": 1}, False)],
    ),
    "beyond 64 bits": (
        union({"kind": Literal[2**64 + 1], "n": int}, {"kind": Literal[1], "m": int}),
        [({"kind": 2**64 + 1, "n": 1}, True), ({"kind": 1, "m": 1}, True), ({"kind": 1, "n": 1}, False),
         ({"kind": 2**64, "n": 1}, False)],
    ),
}


@pytest.mark.parametrize("name", TAG_CASES)
def test_tags_the_tables_cannot_decide_are_left_to_the_members(name):
    v, cases = TAG_CASES[name]
    for value, admitted in cases:
        assert v.is_valid(value) is admitted, value
        assert (failures(v, value) == []) is admitted, value
        # JSON holds the same value unless it has bytes or subclasses.
        if all(type(x) in (str, int, float) for x in value.values()):
            assert v.is_valid_json(json.dumps(value)) is admitted, value
            assert v.is_valid_json(json.dumps(value).encode()) is admitted, value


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
