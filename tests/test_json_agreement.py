"""A JSON document is checked as the Python value it stands for: for any value
that JSON can carry and any schema, validate_json, load and is_valid_json
answer exactly as validate, ensure and is_valid do on json.loads of the document."""

import json
import math
from typing import Annotated, Literal, NotRequired, Optional, TypedDict

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, union

from check_records import outcome
from metadata import Marker


class Movie(TypedDict):
    title: str
    year: int


class Tagged(TypedDict, total=False):
    a: list[int]
    b: Optional[str]


class Mixed(TypedDict):
    a: int | str
    b: NotRequired[list[float]]


TYPED_DICTS = {"movie": Movie, "tagged": Tagged, "mixed": Mixed}
PATTERN = r"[a-cé]+\d?"
KEYS = ["a", "b", "title", "year", "", "é", "long key " * 3]

json_scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.integers(min_value=-(10**40), max_value=10**40),
    st.floats(allow_nan=False, allow_infinity=False),
    st.text(max_size=6),
    st.sampled_from(KEYS),
)
json_values = st.recursive(
    json_scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.dictionaries(st.one_of(st.sampled_from(KEYS), st.text(max_size=4)), inner, max_size=4),
    ),
    max_leaves=12,
)

# A schema as a small tree, turned into an annotation and into values that are
# likely members of it.
base_schemas = st.one_of(
    st.sampled_from([("int",), ("float",), ("str",), ("bool",), ("none",), ("any",)]),
    st.lists(st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.sampled_from(["a", "b", "é", ""])),
             min_size=1, max_size=3, unique_by=lambda x: (type(x), x)).map(lambda xs: ("lit", tuple(xs))),
    st.integers(-2, 2).map(lambda n: ("int_ge", n)),
    st.integers(0, 3).map(lambda n: ("str_max", n)),
    st.tuples(st.integers(-3, 3), st.integers(0, 4)).map(lambda ab: ("int_range", ab[0], ab[0] + ab[1])),
    st.sampled_from([-1.5, 0.0, 2.0]).map(lambda x: ("float_gt", x)),
    st.integers(1, 3).map(lambda n: ("str_len", n)),
    st.integers(2, 3).map(lambda n: ("multiple", n)),
    st.just(("pattern",)),
    st.sampled_from(sorted(TYPED_DICTS)).map(lambda name: ("typed", name)),
)
schemas = st.recursive(
    base_schemas,
    lambda inner: st.one_of(
        inner.map(lambda s: ("list", s)),
        inner.map(lambda s: ("dict", s)),
        st.lists(inner, min_size=1, max_size=3).map(lambda ss: ("tuple", tuple(ss))),
        inner.map(lambda s: ("tuple_var", s)),
        st.lists(inner, min_size=1, max_size=3).map(lambda ss: ("shape", tuple(ss))),
        st.lists(inner, min_size=1, max_size=2).map(lambda ss: ("fixed", tuple(ss))),
        st.lists(inner, min_size=2, max_size=3).map(lambda ss: ("union", tuple(ss))),
        inner.map(lambda s: ("optional", s)),
        st.tuples(inner, inner).map(lambda ab: ("record", ab)),
    ),
    max_leaves=5,
)


def annotation(node):
    kind = node[0]
    simple = {"int": int, "float": float, "str": str, "bool": bool, "none": None, "any": object}
    if kind in simple:
        return simple[kind]
    if kind == "lit":
        return Literal[node[1]]
    if kind == "int_ge":
        return Annotated[int, Marker(ge=node[1])]
    if kind == "str_max":
        return Annotated[str, Marker(max_length=node[1])]
    if kind == "int_range":
        return Annotated[int, Marker(ge=node[1], le=node[2])]
    if kind == "float_gt":
        return Annotated[float, Marker(gt=node[1])]
    if kind == "str_len":
        return Annotated[str, Marker(min_length=node[1], max_length=node[1] + 2)]
    if kind == "multiple":
        return Annotated[int, Marker(multiple_of=node[1])]
    if kind == "pattern":
        return Annotated[str, Marker(pattern=PATTERN)]
    if kind == "typed":
        return TYPED_DICTS[node[1]]
    if kind == "list":
        return list[annotation(node[1])]
    if kind == "dict":
        return dict[str, annotation(node[1])]
    if kind == "tuple":
        return tuple[tuple(annotation(s) for s in node[1])]
    if kind == "tuple_var":
        return tuple[annotation(node[1]), ...]
    if kind == "shape":
        return [annotation(s) for s in node[1]] + [...]
    if kind == "fixed":
        return [annotation(s) for s in node[1]]
    if kind == "union":
        return union(*(annotation(s) for s in node[1]))
    if kind == "optional":
        inner = annotation(node[1])
        try:
            return Optional[inner]
        except TypeError:  # a dict literal is no type for typing
            return union(inner, None)
    if kind == "record":
        return {"a": annotation(node[1][0]), "b?": annotation(node[1][1])}
    raise AssertionError(node)


def members(node):
    kind = node[0]
    if kind == "int":
        return st.integers() | st.integers(min_value=-(10**30), max_value=10**30)
    if kind == "float":
        return st.floats(allow_nan=False, allow_infinity=False) | st.integers(-5, 5)
    if kind == "str":
        return st.text(max_size=5)
    if kind == "bool":
        return st.booleans()
    if kind == "none":
        return st.none()
    if kind == "any":
        return json_values
    if kind == "lit":
        return st.sampled_from(node[1])
    if kind == "int_ge":
        return st.integers(node[1] - 2, node[1] + 3)
    if kind == "str_max":
        return st.text(max_size=node[1] + 1)
    if kind == "int_range":
        return st.integers(node[1] - 1, node[2] + 1)
    if kind == "float_gt":
        return st.sampled_from([node[1], node[1] + 0.5, node[1] - 0.5, int(node[1]), 1e300])
    if kind == "str_len":
        return st.text(min_size=node[1] - 1, max_size=node[1] + 3)
    if kind == "multiple":
        return st.integers(-7, 7)
    if kind == "pattern":
        return st.from_regex(PATTERN, fullmatch=True) | st.text(alphabet="abcé1", max_size=4)
    if kind == "typed":
        return {
            "movie": st.fixed_dictionaries({"title": st.text(max_size=3), "year": st.integers()}),
            "tagged": st.fixed_dictionaries({}, optional={"a": st.lists(st.integers(), max_size=2),
                                                          "b": st.none() | st.text(max_size=2)}),
            "mixed": st.fixed_dictionaries({"a": st.integers() | st.text(max_size=2)},
                                           optional={"b": st.lists(st.floats(allow_nan=False,
                                                                             allow_infinity=False), max_size=2)}),
        }[node[1]]
    if kind == "list":
        return st.lists(values_for(node[1]), max_size=3)
    if kind == "dict":
        return st.dictionaries(st.text(max_size=3), values_for(node[1]), max_size=3)
    if kind == "tuple":
        return st.tuples(*(values_for(s) for s in node[1])).map(list)
    if kind == "tuple_var":
        return st.lists(values_for(node[1]), max_size=3)
    if kind == "shape":
        *fixed, rest = node[1]
        return st.tuples(st.tuples(*(values_for(s) for s in fixed)), st.lists(values_for(rest), max_size=3)).map(
            lambda parts: list(parts[0]) + parts[1])
    if kind == "fixed":
        return st.tuples(*(values_for(s) for s in node[1])).map(list)
    if kind == "union":
        return st.one_of(*(values_for(s) for s in node[1]))
    if kind == "optional":
        return st.none() | values_for(node[1])
    if kind == "record":
        return st.fixed_dictionaries({"a": values_for(node[1][0])}, optional={"b": values_for(node[1][1])})
    raise AssertionError(node)


def values_for(node):
    # Mostly members, sometimes anything at all.
    return st.one_of(members(node), members(node), json_values)


@st.composite
def schema_and_document(draw):
    node = draw(schemas)
    value = draw(values_for(node))
    style = draw(st.sampled_from(["compact", "ascii", "unicode", "indent"]))
    if style == "compact":
        document = json.dumps(value, separators=(",", ":"))
    elif style == "ascii":
        document = json.dumps(value)
    elif style == "unicode":
        document = json.dumps(value, ensure_ascii=False)
    else:
        document = json.dumps(value, indent=2)
    data = draw(st.sampled_from([document, document.encode()]))
    return node, data


def strict_equal(a, b):
    """Equal with the same types throughout (1, 1.0 and True differ)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(strict_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(strict_equal(a[k], b[k]) for k in a)
    if isinstance(a, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a == b


@settings(max_examples=600, deadline=None)
@given(schema_and_document())
def test_json_checks_agree_with_python_checks(case):
    node, data = case
    v = Validator(annotation(node))
    expected_value = json.loads(data)

    assert v.is_valid_json(data) is v.is_valid(expected_value)

    for fail_fast in (False, True):
        got = outcome(lambda: v.validate_json(data, fail_fast=fail_fast))
        want = outcome(lambda: v.validate(expected_value, fail_fast=fail_fast))
        assert got == want

    loaded = outcome(lambda: v.load(data))
    want = outcome(lambda: v.ensure(expected_value))
    assert loaded[0] == want[0]
    if loaded[0] == "ok":
        assert strict_equal(loaded[1], expected_value)
    else:
        assert loaded[1:] == want[1:]


@settings(max_examples=300, deadline=None)
@given(json_values)
def test_load_reads_what_the_standard_library_reads(value):
    document = json.dumps(value)
    assert strict_equal(Validator(object).load(document), json.loads(document))
    assert strict_equal(Validator(object).load(document.encode()), json.loads(document))


# JSON scalars are held to literals in place, without making their Python
# form: each pair must answer as the Python form does, across types, at the
# edges of the 64-bit integers and for texts that only escapes spell alike.
LITERAL_EDGES = [None, True, False, 0, 1, -1, 2**63 - 1, -(2**63), 2**63, 2**64, 1.0, 1.5, -0.0, 0.0,
                 "a", "é", "\ud800", ""]
JSON_EDGES = ["null", "true", "false", "0", "1", "-1", "1.0", "1.5", "-0.0", "0.0", "1e0",
              "9223372036854775807", "-9223372036854775808", "9223372036854775808", "18446744073709551616",
              '"a"', '"\\u0061"', '"é"', '"\\u00e9"', '""', '"1"']


@pytest.mark.parametrize("literal", LITERAL_EDGES, ids=repr)
def test_json_scalars_meet_literals_as_their_python_forms_do(literal):
    v = Validator(Literal[literal])
    in_list = Validator(list[Literal[literal, "other"]])
    for doc in JSON_EDGES:
        value = json.loads(doc)
        assert v.is_valid_json(doc) is v.is_valid(value), doc
        assert in_list.is_valid_json(f"[{doc}, {doc}]") is in_list.is_valid([value, value]), doc


# A union of literals answers JSON strings by their text and JSON integers by
# their value from its index, whatever the number of members: members and near
# misses (a text one character off, a prefix, an integer one off) answer as
# their Python forms, in a list, as a record's field and as a map's values.
literal_texts = st.text(st.characters(codec="utf-8"), max_size=24)
literal_ints = st.integers(-(2**63), 2**63 - 1) | st.integers(-3, 3)


def near_misses(value):
    if isinstance(value, int):
        return [value - 1, value + 1, str(value)]
    return [value[:-1], value + "x", value[:-1] + chr(ord(value[-1]) ^ 1)] if value else ["x", " "]


@settings(max_examples=120, deadline=None)
@given(st.lists(literal_texts | literal_ints, min_size=1, max_size=300, unique_by=lambda x: (type(x), x)), st.data())
def test_literal_unions_of_any_size_agree_with_python_checks(members, data):
    probes = data.draw(st.lists(st.sampled_from(members), max_size=6))
    probes += [miss for p in data.draw(st.lists(st.sampled_from(members), max_size=3)) for miss in near_misses(p)]
    probes += data.draw(st.lists(literal_texts | literal_ints | st.floats(allow_nan=False) | st.booleans(), max_size=3))
    choice = Literal[tuple(members)]
    for schema, value in [(list[choice], probes), (dict[str, choice], {str(i): p for i, p in enumerate(probes)})]:
        v = Validator(schema)
        assert v.is_valid_json(json.dumps(value)) is v.is_valid(value)
    record = Validator({"a": choice})
    for p in probes:
        assert record.is_valid_json(json.dumps({"a": p})) is record.is_valid({"a": p}), p


# Objects whose keys repeat, which json.dumps never writes: a record's fields
# and the other keys of a map or an open record count with their last value,
# whether the pairs' nodes run user code (and meet each key once, in the order
# of first occurrences) or not (and may meet the members in any order).
def object_text(members):
    return "{" + ", ".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in members) + "}"


REPEATING = {
    "map of ints": dict[str, int],
    "map of lists": dict[str, list[int]],
    "map of literals": dict[str, Literal[1, 2, "a"]],
    "map with keys of a pattern": dict[Annotated[str, Marker(pattern="[ab]+")], int],
    "open record": {"a": int, "b?": str, str: list[int] | int},
    "closed record": {"a": int, "b?": str},
    "map of records": dict[str, {"n": int}],
    "map with a predicate": dict[str, Annotated[int, lambda n: n != 3]],
}


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(sorted(REPEATING)),
       st.lists(st.tuples(st.sampled_from(["a", "b", "ab", "é", ""]),
                          st.one_of(st.integers(0, 3), st.sampled_from(["a", "x", [1], [1, "x"], {"n": 1}, {"n": "x"}]))),
                max_size=6))
def test_repeated_keys_count_with_their_last_value(name, members):
    v = Validator(REPEATING[name])
    document = object_text(members)
    value = json.loads(document)
    assert v.is_valid_json(document) is v.is_valid(value)
    assert outcome(lambda: v.validate_json(document)) == outcome(lambda: v.validate(value))


# The same through the quick routes of records and unions of records, at any
# depth: members of each schema as trees (an object as ("object", members)),
# then mutated: a key repeated before or after its place with another value
# (the tag among them), a key dropped, an unknown key added.
repeat_scalars = st.one_of(st.integers(0, 3), st.sampled_from(["a", "é", "x", None, True, 1.5]))


def record_tree(fields):
    """A tree of an object with the fields given (name -> strategy; a name
    ending in '?' may be left out), in declared order."""
    def build(draw):
        members = []
        for name, values in fields.items():
            if name.endswith("?") and draw(st.booleans()):
                continue
            members.append((name.rstrip("?"), draw(values)))
        return ("object", members)
    return st.composite(lambda draw: build(draw))()


ints = st.integers(0, 3)
kind_a = record_tree({"kind": st.just("a"), "n": ints, "b?": st.lists(ints, max_size=2)})
kind_e = record_tree({"kind": st.sampled_from(["é", 3]), "a": st.lists(record_tree({"n": ints}), max_size=2)})
kind_b = record_tree({"kind": st.just("b"), "n": ints})
KIND_A = {"kind": Literal["a"], "n": int, "b?": list[int]}
KIND_E = {"kind": Literal["é", 3], "a": list[{"n": int}]}
NESTED = {
    "list of records": (list[{"n": int, "b?": list[int], "a?": {"n": str}}],
                        st.lists(record_tree({"n": ints, "b?": st.lists(ints, max_size=2),
                                              "a?": record_tree({"n": st.sampled_from(["a", "é"])})}), max_size=3)),
    "tagged union": (union(KIND_A, KIND_E), kind_a | kind_e),
    "list of tagged unions": (list[union(KIND_A, KIND_E)], st.lists(kind_a | kind_e, max_size=3)),
    "tagged union with a loud member": (
        list[union(KIND_A, {"kind": Literal["b"], "n": Annotated[int, lambda n: n != 2]}, KIND_E)],
        st.lists(kind_a | kind_b | kind_e, max_size=3)),
    "untagged union": (list[union({"n": int}, {"a": str, "b?": list[int]})],
                       st.lists(record_tree({"n": ints}) | record_tree({"a": st.just("x"),
                                                                        "b?": st.lists(ints, max_size=2)}),
                                max_size=3)),
    "record of unions": ({"a": union(KIND_A, KIND_E), "b?": list[union(KIND_E, KIND_A)]},
                         record_tree({"a": kind_a | kind_e, "b?": st.lists(kind_e | kind_a, max_size=2)})),
}


@st.composite
def mutated(draw, tree):
    if isinstance(tree, list):
        return [draw(mutated(item)) for item in tree]
    if not isinstance(tree, tuple):
        return tree
    members = [(k, draw(mutated(v))) for k, v in tree[1]]
    for _ in range(draw(st.integers(0, 2))):
        change = draw(st.sampled_from(["repeat", "drop", "add", "keep"]))
        if change == "repeat" and members:
            key = draw(st.sampled_from([k for k, _ in members]))
            at = draw(st.integers(0, len(members)))
            members.insert(at, (key, draw(repeat_scalars | st.sampled_from(["a", "b", "é", [], [1, "x"]]))))
        elif change == "drop" and members:
            del members[draw(st.integers(0, len(members) - 1))]
        elif change == "add":
            members.insert(draw(st.integers(0, len(members))), (draw(st.sampled_from(["c", "kind", "n"])),
                                                                draw(repeat_scalars)))
    return ("object", members)


def tree_text(tree):
    if isinstance(tree, tuple):
        return "{" + ", ".join(f"{json.dumps(k)}: {tree_text(v)}" for k, v in tree[1]) + "}"
    if isinstance(tree, list):
        return "[" + ", ".join(tree_text(v) for v in tree) + "]"
    return json.dumps(tree)


@settings(max_examples=500, deadline=None)
@given(st.sampled_from(sorted(NESTED)), st.data())
def test_repeated_keys_at_any_depth_count_with_their_last_value(name, data):
    schema, trees = NESTED[name]
    v = Validator(schema)
    document = tree_text(data.draw(trees.flatmap(mutated)))
    value = json.loads(document)
    assert v.is_valid_json(document) is v.is_valid(value)
    assert outcome(lambda: v.validate_json(document)) == outcome(lambda: v.validate(value))


# User code meets the object json.loads makes: the same calls, in the same
# order, up to the same failure, whatever the order of the keys and however
# they repeat, for records and unions of records with predicates in fields,
# in the other keys' values, and in a member of a union before or after its tag.
def logging_schemas(seen):
    def logged(tag):
        def test(n):
            seen.append((tag, n))
            return n != 2
        return Annotated[int, test]

    return {
        "record": {"a": logged("a"), "b?": logged("b"), "c?": int},
        "closed record with a tag": {"kind": Literal["a"], "a": logged("a")},
        "open record": {"a": logged("a"), str: logged("other")},
        "open record, quiet other keys": {"a": logged("a"), str: int},
        "tagged union": union({"kind": Literal["a"], "n": int}, {"kind": Literal["b"], "n": logged("n")},
                              {"kind": Literal["a", "c"], "a": logged("a")}),
        "map of records": dict[str, {"a": logged("a"), "b?": int}],
    }


loud_objects = st.lists(st.tuples(st.sampled_from(["a", "b", "c", "kind", "n", "x"]),
                                  st.one_of(st.integers(0, 3), st.sampled_from(["a", "b", "c", "x"]))), max_size=6)


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(sorted(logging_schemas([]))), st.lists(loud_objects, min_size=1, max_size=3))
def test_user_code_meets_json_objects_as_their_loaded_dicts(name, objects):
    texts = [object_text(members) for members in objects]
    if name == "map of records":
        texts = ["{" + ", ".join(f'"{i % 2}": {text}' for i, text in enumerate(texts)) + "}"]
    document = "[" + ", ".join(texts) + "]"
    seen = {"json": [], "python": []}
    answers = {"json": Validator(list[logging_schemas(seen["json"])[name]]).is_valid_json(document),
               "python": Validator(list[logging_schemas(seen["python"])[name]]).is_valid(json.loads(document))}
    assert answers["json"] is answers["python"]
    assert seen["json"] == seen["python"]
