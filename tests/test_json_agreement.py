"""A JSON document is checked as the Python value it stands for: for any value
that JSON can carry and any schema, validate_json, load and is_valid_json
answer exactly as validate, ensure and is_valid do on json.loads of the document."""

import json
import math
import random
import typing
from typing import Annotated, Literal, NotRequired, Optional, TypedDict

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, recursive, union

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

# Integers the parser keeps as tape types of their own: unsigned 64-bit ones
# (2**64 - n has the bits of the int -n) and longer ones.
U64_EDGES = [2**63, 2**63 + 1, 2**64 - 1, 2**64 - 2, 2**64 - 3]
wide_ints = st.one_of(st.integers(2**63, 2**64 - 1), st.sampled_from(U64_EDGES + [2**64, -(2**63) - 1, 10**20]))
json_scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.integers(min_value=-(10**40), max_value=10**40),
    wide_ints,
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
    st.lists(st.integers(-3, 3), min_size=1, max_size=3, unique=True).map(lambda xs: ("lit", tuple(xs))),
    st.integers(-2, 2).map(lambda n: ("int_ge", n)),
    st.integers(-2, 2).map(lambda n: ("int_le", n)),
    st.integers(0, 3).map(lambda n: ("str_max", n)),
    st.tuples(st.integers(-3, 3), st.integers(0, 4)).map(lambda ab: ("int_range", ab[0], ab[0] + ab[1])),
    st.sampled_from([-1.5, 0.0, 2.0]).map(lambda x: ("float_gt", x)),
    st.integers(1, 3).map(lambda n: ("str_len", n)),
    st.integers(2, 3).map(lambda n: ("multiple", n)),
    st.just(("pattern",)),
    st.sampled_from(sorted(TYPED_DICTS)).map(lambda name: ("typed", name)),
    # Lists of what settles item by item, as record fields and map values take them.
    st.sampled_from([("int",), ("str",), ("lit", ("a", -1)), ("lit", (-1, 0, 3)), ("int_range", -1, 2)]).map(
        lambda s: ("list", s)),
)
# The tags of unions of records: strs, ints within 64 bits (negative ones
# among them, which unsigned integers of the same bits would pass for).
TAGS = ["a", "b", "é", -1, -3, 0, 1, 2**63 - 1, -(2**63)]
tag_lists = st.lists(st.sampled_from(TAGS), min_size=1, max_size=2, unique=True).map(tuple)
SCHEMA_KINDS = ["list", "dict", "tuple", "tuple_var", "shape", "fixed", "union", "optional", "record", "record",
                "loose", "dict", "open", "tagged", "tagged"]
# The key nodes of maps and of the other keys of open records. A JSON key is a
# str, which all but the first may refuse: a text outside a literal, too long,
# off the pattern.
MAP_KEYS = [("str",), ("lit", ("a", "b")), ("str_max", 1), ("pattern",), ("lit", ("a", "é", 1))]
# Their values: any schema, or one that holds texts, which then admits keys
# that the key node refuses (a route must not settle a key by its value's node).
TEXT_KINDS = {"str", "str_max", "str_len", "pattern", "lit"}
text_schemas = st.sampled_from([("str",), ("str_max", 3), ("str_len", 1), ("pattern",), ("lit", ("a", "zzz", "c", "")),
                                ("list", ("str",))])


@st.composite
def schemas(draw, depth=2):
    """A schema tree of containers to depth levels over leaves, each kind as
    likely at any level (a recursive strategy that shares out leaves favours
    the kinds of one child)."""
    if depth == 0 or draw(st.integers(0, 3)) == 0:
        return draw(base_schemas)
    inner = schemas(depth - 1)
    kind = draw(st.sampled_from(SCHEMA_KINDS))
    if kind in ("list", "tuple_var", "optional"):
        return (kind, draw(inner))
    if kind == "dict":
        return ("dict", draw(st.sampled_from(MAP_KEYS)), draw(inner | text_schemas))
    if kind == "open":
        return ("open", (draw(inner), draw(st.sampled_from(MAP_KEYS)), draw(inner | text_schemas)))
    if kind in ("tuple", "shape", "fixed", "union"):
        low, high = {"tuple": (1, 3), "shape": (1, 3), "fixed": (1, 2), "union": (2, 3)}[kind]
        return (kind, tuple(draw(st.lists(inner, min_size=low, max_size=high))))
    if kind in ("record", "loose"):
        return (kind, (draw(inner), draw(inner)))
    return ("tagged", (draw(tag_lists), draw(inner), draw(tag_lists), draw(inner)))


def annotation(node):
    kind = node[0]
    simple = {"int": int, "float": float, "str": str, "bool": bool, "none": None, "any": object}
    if kind in simple:
        return simple[kind]
    if kind == "lit":
        return Literal[node[1]]
    if kind == "int_ge":
        return Annotated[int, Marker(ge=node[1])]
    if kind == "int_le":
        return Annotated[int, Marker(le=node[1])]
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
        return dict[annotation(node[1]), annotation(node[2])]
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
    if kind == "loose":
        return {"a?": annotation(node[1][0]), "b?": annotation(node[1][1])}
    if kind == "open":
        field, key, value = node[1]
        return {"a": annotation(field), annotation(key): annotation(value)}
    if kind == "tagged":
        tags_a, a, tags_b, b = node[1]
        return union({"kind": Literal[tags_a], "v": annotation(a)},
                     {"kind": Literal[tags_b], "w": annotation(b), "v?": list[int]})
    raise AssertionError(node)


def members(node, whole=False):
    """Values likely to be members of node. Whole, their parts are members
    too (but for a map's keys and a union's tags, which stray now and then);
    else the parts are values_for theirs, near misses among them."""
    item = (lambda n: members(n, whole=True)) if whole else values_for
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
    if kind == "int_le":
        return st.integers(node[1] - 3, node[1] + 2)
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
        return st.lists(item(node[1]), max_size=3)
    if kind == "dict":
        return st.dictionaries(map_keys(node[1], node[2]), item(node[2]), max_size=3)
    if kind == "open":
        field, key, value = node[1]
        others = st.dictionaries(map_keys(key, value), item(value), max_size=2)
        return st.tuples(item(field), others, st.booleans()).map(
            lambda parts: {"a": parts[0], **parts[1]} if parts[2] else {**parts[1], "a": parts[0]})
    if kind == "tuple":
        return st.tuples(*(item(s) for s in node[1])).map(list)
    if kind == "tuple_var":
        return st.lists(item(node[1]), max_size=3)
    if kind == "shape":
        *fixed, rest = node[1]
        return st.tuples(st.tuples(*(item(s) for s in fixed)), st.lists(item(rest), max_size=3)).map(
            lambda parts: list(parts[0]) + parts[1])
    if kind == "fixed":
        return st.tuples(*(item(s) for s in node[1])).map(list)
    if kind == "union":
        return st.one_of(*(item(s) for s in node[1]))
    if kind == "optional":
        return st.none() | item(node[1])
    if kind == "record":
        return st.fixed_dictionaries({"a": item(node[1][0])}, optional={"b": item(node[1][1])})
    if kind == "loose":
        return st.fixed_dictionaries({}, optional={"a": item(node[1][0]), "b": item(node[1][1])})
    if kind == "tagged":
        tags_a, a, tags_b, b = node[1]
        return st.one_of(
            st.fixed_dictionaries({"kind": tag_values(tags_a), "v": item(a)}),
            st.fixed_dictionaries({"kind": tag_values(tags_b), "w": item(b)},
                                  optional={"v": st.lists(st.integers(-1, 1), max_size=2)}))
    raise AssertionError(node)


def map_keys(key, value):
    """A map's keys: members of its key node mostly, texts that its value node
    holds (which the key node may refuse), and a few others."""
    texts = [members(value)] if value[0] in TEXT_KINDS else []
    return st.one_of(members(key), members(key), *texts, st.sampled_from(["a", "b", "c", "é", "", "zzz"]))


def shadows(ints):
    """Integers past the 64-bit signed ones that share the low 64 bits of ints."""
    return st.tuples(ints, st.sampled_from([2**64, -(2**64)])).map(sum)


def tag_values(tags):
    """A member's tags mostly, the other tags, and integers past 64 bits with the bits of its int tags."""
    ints = [t for t in tags if isinstance(t, int)]
    odd = [shadows(st.sampled_from(ints))] if ints else []
    return st.one_of(st.sampled_from(tags), st.sampled_from(tags), st.sampled_from(TAGS), *odd)


INT_KINDS = {"int", "int_ge", "int_le", "int_range", "multiple"}


def misfits(node):
    """Values of a kind the node's quick routes do not expect: integers past
    64 bits signed where ints are, an object where an array is, an array
    where an object is."""
    kind = node[0]
    if kind in INT_KINDS:
        return st.one_of(wide_ints, shadows(members(node)), shadows(members(node)))
    if kind == "lit":
        ints = [x for x in node[1] if type(x) is int]
        return shadows(st.sampled_from(ints)) if ints else wide_ints
    if kind in ("list", "tuple_var", "tuple", "fixed", "shape"):
        element = node[1] if kind in ("list", "tuple_var") else node[1][-1]
        return st.dictionaries(st.sampled_from(KEYS), values_for(element), max_size=2)
    if kind in ("record", "loose", "tagged"):
        return st.lists(values_for(node[1][1] if kind == "tagged" else node[1][0]), max_size=2)
    if kind == "dict":
        return st.lists(values_for(node[2]), max_size=2)
    if kind == "open":
        return st.lists(values_for(node[1][0]), max_size=2)
    if kind == "typed":
        return st.lists(json_scalars, max_size=2)
    if kind in ("union", "optional"):
        return st.one_of(*(misfits(s) for s in (node[1] if kind == "union" else [node[1]])))
    return wide_ints


def values_for(node):
    # Mostly members, sometimes misfits, sometimes anything at all.
    m = members(node)
    return st.one_of(m, m, m, misfits(node), json_values)


def key_text(key):
    """A dict's key as json.dumps writes it: a map's keys may be ints, None or bools."""
    return json.dumps({key: 0})[1:-len(": 0}")]


def repeating_text(value, rnd):
    """A JSON text of value whose objects now and then repeat a key, with the
    value of another member or an odd one: json.loads keeps the key's first
    place and its last value."""
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(repeating_text(x, rnd) for x in value) + "]"
    if not isinstance(value, dict):
        return json.dumps(value)
    pairs = [(key_text(k), repeating_text(v, rnd)) for k, v in value.items()]
    if pairs and rnd.random() < 0.5:
        again = rnd.choice([v for _, v in pairs] + ["18446744073709551615", "{}", "[]", '"a"', "-1"])
        pairs.insert(rnd.randrange(len(pairs) + 1), (rnd.choice(pairs)[0], again))
    return "{" + ", ".join(f"{k}: {v}" for k, v in pairs) + "}"


@st.composite
def schema_and_document(draw):
    node = draw(schemas())
    # Whole members now and then: in a value of many parts, one that a route
    # wrongly admits would most often sit beside another that fails anyway.
    value = draw(values_for(node) | members(node, whole=True))
    style = draw(st.sampled_from(["compact", "ascii", "unicode", "indent", "repeating"]))
    if style == "repeating":
        document = repeating_text(value, draw(st.randoms(use_true_random=False)))
    elif style == "compact":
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


def assert_json_agrees(v, data):
    """v's JSON routes answer for data as its Python checks for json.loads(data)."""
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


@settings(max_examples=600, deadline=None)
@given(schema_and_document())
def test_json_checks_agree_with_python_checks(case):
    node, data = case
    assert_json_agrees(Validator(annotation(node)), data)


# The same for values of a kind that a quick route does not expect, in every
# position that has one: integers past 64 bits signed (unsigned ones with the
# bits of a member among them) where ints, int literals and bounded ints are
# expected; objects where arrays are, arrays where objects are; keys that no
# literal key type holds.
class Loose(TypedDict, total=False):
    a: int
    b: list[str]


# Each node with members of it, which the values below twist.
EXPECTING = {
    "int": (int, [0, -1, 5]),
    "int literals": (Literal[-1, 0, 3, -(2**63)], [-1, 3, -(2**63)]),
    "int and str literals": (Literal[-1, "a", 7], [-1, "a"]),
    "ints below": (Annotated[int, Marker(le=5)], [-1, 5, -9]),
    "ints between": (Annotated[int, Marker(ge=-3, lt=4)], [-3, 0, 3]),
    "multiples": (Annotated[int, Marker(multiple_of=3)], [-3, 0, -9]),
    "bounded multiples": (Annotated[int, Marker(ge=-9, multiple_of=3)], [-9, -3, 6]),
    "list of strs": (list[str], [["a"], ["a", "b"], []]),
    "list of int literals": (list[Literal[-1, 0, 3]], [[-1], [0, -1], [3]]),
    "list of bounded ints": (list[Annotated[int, Marker(le=5)]], [[-1], [5, -9]]),
    "loose record": ({"a?": int, "b?": list[str]}, [{"a": -1}, {"b": ["x"]}, {}]),
    "loose typed dict": (Loose, [{"a": -1, "b": []}, {}]),
    "map": (dict[str, int], [{"k": -1}, {}]),
    "map with literal keys": (dict[Literal["a", "b"], int], [{"a": -1, "b": 0}, {"b": 1}]),
}
# Each position: the schema around a node, and the value around its value.
POSITIONS = {
    "root": (lambda a: a, lambda x: x),
    "list item": (lambda a: list[a], lambda x: [x]),
    "map value": (lambda a: dict[str, a], lambda x: {"k": x}),
    "record field": (lambda a: {"a": a, "b?": int}, lambda x: {"a": x}),
    "list in a record": (lambda a: {"a": list[a]}, lambda x: {"a": [x]}),
    "record in a record": (lambda a: {"r": {"a?": a}, "n?": int}, lambda x: {"r": {"a": x}}),
    "tag": (lambda a: union({"kind": a, "n": int}, {"kind": Literal["z"], "m": int}), lambda x: {"kind": x, "n": 1}),
    # After an item that takes anything: each position is held to its own node.
    "fixed item after another": (lambda a: [object, a], lambda x: [None, x]),
    "items after another": (lambda a: [object, a, ...], lambda x: [None, x, x]),
}
small_ints = st.integers(-9, 9)
unexpected = st.one_of(
    small_ints,
    shadows(small_ints),
    wide_ints,
    st.integers(2**63 - 9, 2**63 + 9),
    st.sampled_from(["a", "c", "", {}, {"a": 1}, {"a": "b"}, {"c": 1}, {"a": [1]}, [], [1], ["a"], [-1], [[]], [{}]]),
)


@st.composite
def twisted(draw, value):
    """value with its ints now and then moved by 2**64 (a negative one up, to
    the unsigned int with its bits), its arrays and objects now and then made
    the other kind, an object's key now and then one no field or literal names."""
    if type(value) is int:
        if draw(st.booleans()):
            return value
        return value + 2**64 if value < 0 else value + draw(st.sampled_from([2**64, -(2**64)]))
    if isinstance(value, list):
        items = [draw(twisted(x)) for x in value]
        return dict(zip("abc", items)) if draw(st.integers(0, 2)) == 0 else items
    if isinstance(value, dict):
        pairs = [(draw(st.sampled_from([k, k, k, "c"])), draw(twisted(v))) for k, v in value.items()]
        return [v for _, v in pairs] if draw(st.integers(0, 2)) == 0 else dict(pairs)
    return value


PLACED = {}


def placed(expecting, position):
    if (expecting, position) not in PLACED:
        PLACED[expecting, position] = Validator(POSITIONS[position][0](EXPECTING[expecting][0]))
    return PLACED[expecting, position]


@settings(max_examples=1000, deadline=None)
@given(st.sampled_from(sorted(EXPECTING)), st.sampled_from(sorted(POSITIONS)), st.data())
def test_unexpected_kinds_agree_in_every_position(expecting, position, data):
    twisted_member = st.sampled_from(EXPECTING[expecting][1]).flatmap(twisted)
    value = data.draw(st.one_of(twisted_member, twisted_member, unexpected))
    document = json.dumps(POSITIONS[position][1](value))
    assert_json_agrees(placed(expecting, position), document.encode() if data.draw(st.booleans()) else document)


# A map's keys meet its key node and its values its value node, on every
# route, whatever the two are: nodes that hold texts the other refuses (a
# literal, a length, a pattern, ints, anything), so that a route that settled
# keys by the value's node, or values by the key's, would take what the walk
# refuses. The keys are texts either node holds and a few others, now and
# then repeated; the values members of either node, or lists of those texts
# (which a list's items settled by the key's node would pass). The map stands
# alone, as a list item, a record's field, a map's value, a union's member,
# and as the other keys of an open record.
MAP_NODES = [("str",), ("lit", ("a", "b")), ("lit", ("a", "é", 1)), ("lit", ("a", "zzz", "c", "")), ("str_max", 1),
             ("str_len", 2), ("pattern",), ("int",), ("any",), ("list", ("str",)), ("list", ("int",)),
             ("list", ("lit", ("a", "b")))]
MAP_KEY_NODES = [n for n in MAP_NODES if n[0] in TEXT_KINDS | {"str", "int"}]
# Each place: the schema around the key and value nodes, and the document around the object's text.
MAP_PLACES = {
    "alone": (lambda k, v: dict[k, v], lambda text: text),
    "list item": (lambda k, v: list[dict[k, v]], lambda text: f"[{text}]"),
    "record field": (lambda k, v: {"m": dict[k, v], "n?": int}, lambda text: f'{{"m": {text}}}'),
    "map value": (lambda k, v: dict[str, dict[k, v]], lambda text: f'{{"k": {text}}}'),
    "union member": (lambda k, v: union(int, list[int], dict[k, v]), lambda text: text),
    "open record": (lambda k, v: {"n?": int, k: v}, lambda text: text),
}
MAPS = {}


def map_validator(key, value, schema):
    """The validator of schema (of MAP_PLACES) over the key and value nodes, made once."""
    if (key, value, schema) not in MAPS:
        MAPS[key, value, schema] = Validator(schema(annotation(key), annotation(value)))
    return MAPS[key, value, schema]


def either_members(key, value):
    return st.one_of(*(members(n) for n in (key, value) if n[0] in TEXT_KINDS | {"str"}),
                     st.sampled_from(["a", "b", "c", "é", "", "zzz", "1"]))


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(MAP_KEY_NODES), st.sampled_from(MAP_NODES), st.data())
def test_map_keys_and_values_meet_their_own_nodes(key, value, data):
    texts = either_members(key, value)
    values = values_for(value) | members(value) | texts | st.lists(texts, max_size=2)
    pairs = data.draw(st.lists(st.tuples(texts, values), max_size=4))
    # The object, and each of its pairs alone, which no other pair's failure hides.
    for text in {object_text(pairs), *(object_text([pair]) for pair in pairs)}:
        for schema, document in MAP_PLACES.values():
            assert_json_agrees(map_validator(key, value, schema), document(text))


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
    return "{" + ", ".join(f"{key_text(k)}: {json.dumps(v)}" for k, v in members) + "}"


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
# order, up to the same failure, on every JSON route beside the Python check
# of the loaded value, whatever the order of the keys and however they repeat,
# for records and unions of records with predicates in fields, in the other
# keys' values, in a member of a union before or after its tag, in a tuple
# after a plain item, under a constrained list, inside a recursive validator
# and at the end of a chain of two or three of them (one grafted into
# another's recursive schema, and that into a third's).
def logging_schemas(seen):
    def logged(tag):
        def test(n):
            seen.append((tag, n))
            return n != 2
        return Annotated[int, test]

    chained = Validator(recursive(lambda s: {"v": logged("v"), "next?": s}))
    grafted = Validator(recursive(lambda s: {"k": chained, "next?": s}))
    return {
        "record": {"a": logged("a"), "b?": logged("b"), "c?": int},
        "closed record with a tag": {"kind": Literal["a"], "a": logged("a")},
        "open record": {"a": logged("a"), str: logged("other")},
        "open record, quiet other keys": {"a": logged("a"), str: int},
        "tagged union": union({"kind": Literal["a"], "n": int}, {"kind": Literal["b"], "n": logged("n")},
                              {"kind": Literal["a", "c"], "a": logged("a")}),
        "map of records": dict[str, {"a": logged("a"), "b?": int}],
        "constrained list": {"a": Annotated[list[logged("a")], Marker(min_length=1)], "b?": logged("b")},
        "constrained list alone": {"a": Annotated[list[logged("a")], Marker(min_length=1)], "c?": int},
        "recursive record": recursive(lambda s: {"v": logged("v"), "k?": s}),
        "recursive list": recursive(lambda s: union(list[s], logged("n"))),
        "chain of recursive validators": recursive(lambda t: {"a": chained, "b?": t}),
        "chain of three recursive validators": recursive(lambda t: {"a": grafted, "b?": t}),
        "tuple, plain then loud, in a union member": union({"kind": Literal["a"], "x": tuple[int, logged("x")]},
                                                           {"kind": Literal["b"], "n": int, "x?": tuple[int, int]}),
    }


LOUD_KEYS = ["a", "b", "c", "kind", "n", "x", "v", "k", "next"]
loud_scalars = st.one_of(st.integers(0, 3), st.sampled_from(["a", "b", "c", "x"]))
# Values as trees (an object as ("object", members)): lists and objects
# nested, whose keys may repeat.
loud_trees = st.recursive(
    loud_scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=3),
                            st.lists(st.tuples(st.sampled_from(LOUD_KEYS), inner), max_size=4).map(
                                lambda members: ("object", members))),
    max_leaves=8)
# The members of an object: the first fields' keys often, so that they repeat;
# lists of ints often, the value of a list of predicates.
loud_keys = st.sampled_from(LOUD_KEYS) | st.sampled_from(["a", "b"])
loud_values = st.one_of(loud_scalars, loud_scalars, st.lists(st.integers(0, 3), min_size=1, max_size=3), loud_trees)
loud_objects = st.lists(st.tuples(loud_keys, loud_values), max_size=6).map(lambda members: ("object", members))
# Members of the recursive schemas, which trees of any keys seldom are, and
# of the tuple's union: mutated, they reach the user code deep down.
v_chain = st.deferred(lambda: record_tree({"v": ints, "next?": v_chain}))
k_chain = st.deferred(lambda: record_tree({"k": v_chain, "next?": k_chain}))
two_chain = st.deferred(lambda: record_tree({"a": v_chain, "b?": two_chain}))
three_chain = st.deferred(lambda: record_tree({"a": k_chain, "b?": three_chain}))
v_k_chain = st.deferred(lambda: record_tree({"v": ints, "k?": v_k_chain}))
nested_lists = st.deferred(lambda: ints | st.lists(nested_lists, max_size=3))
pairs_of_ints = st.lists(ints, min_size=2, max_size=2)
SHAPED = {
    "recursive record": v_k_chain,
    "recursive list": nested_lists,
    "chain of recursive validators": two_chain,
    "chain of three recursive validators": three_chain,
    "tuple, plain then loud, in a union member": record_tree({"kind": st.sampled_from(["a", "b", "c"]),
                                                              "x": pairs_of_ints, "n?": ints}),
}

# Each JSON route and the Python check of the loaded value that must make the same calls, to the same outcome.
JSON_AND_PYTHON = {
    "is_valid": (lambda v, d: v.is_valid_json(d), lambda v, x: v.is_valid(x)),
    # Collecting, the walk goes on past the first failure, and a union walks its members again for their records.
    "validate": (lambda v, d: outcome(lambda: v.validate_json(d)), lambda v, x: outcome(lambda: v.validate(x))),
    "validate, fail fast": (lambda v, d: outcome(lambda: v.validate_json(d, fail_fast=True)),
                            lambda v, x: outcome(lambda: v.validate(x, fail_fast=True))),
    "load": (lambda v, d: outcome(lambda: v.load(d)), lambda v, x: outcome(lambda: v.ensure(x))),
}


def calls_of(check, data, seen):
    """What check answers for data, and the calls of user code it makes (logged in seen)."""
    seen.clear()
    answer = check(data)
    return answer, list(seen)


def assert_routes_call_alike(json_v, python_v, document, seen_json, seen_python):
    """Each JSON route of json_v makes the calls that python_v's check of the
    loaded document makes (seen_json and seen_python log them), to the same outcome."""
    loaded = json.loads(document)
    for name, (json_route, python_route) in JSON_AND_PYTHON.items():
        assert calls_of(lambda d: json_route(json_v, d), document, seen_json) == calls_of(
            lambda x: python_route(python_v, x), loaded, seen_python), name


@pytest.mark.parametrize("name", sorted(logging_schemas([])))
@settings(max_examples=60, deadline=None)
@given(st.data())
def test_user_code_meets_json_objects_as_their_loaded_dicts(name, data):
    shaped = [SHAPED[name].flatmap(mutated)] * 3 if name in SHAPED else []
    items = data.draw(st.lists(st.one_of(loud_objects, loud_objects, loud_objects, loud_trees, *shaped),
                               min_size=1, max_size=3))
    texts = [tree_text(item) for item in items]
    if name == "map of records":
        texts = ["{" + ", ".join(f'"{i % 2}": {text}' for i, text in enumerate(texts)) + "}"]
    document = "[" + ", ".join(texts) + "]"
    seen = {"json": [], "python": []}
    json_v = Validator(list[logging_schemas(seen["json"])[name]])
    python_v = Validator(list[logging_schemas(seen["python"])[name]])
    assert_routes_call_alike(json_v, python_v, document, seen["json"], seen["python"])


# A union of records walks each member that may call user code once, in the
# union's order, until one admits the value: the calls are those of each
# member's own check of the value in turn, for a Python value, for a JSON
# document and for the dict json.loads makes of it, whichever members its tag
# or keys leave (a tag that picks a member is no reason to walk it twice, nor
# to spare a loud member before it). The predicates sit behind a recursive
# field, at the end of a chain of three recursive validators (each grafted
# into the next one's recursive schema), and in tuples (after a plain item
# among them) and lists; a quiet member shares a field with a loud one before it.
def union_members(seen):
    def logged(n):
        seen.append(n)
        return n != 2

    calls = Annotated[int, logged]
    chained = Validator(recursive(lambda s: {"v": calls, "next?": s}))
    grafted = Validator(recursive(lambda s: {"v": int, "next?": s, "down?": chained}))
    three_deep = Validator(recursive(lambda s: {"v": int, "next?": s, "down?": grafted}))
    return {
        "tuple or recursive": [{"kind": Literal["a"], "x": tuple[calls, ...]}, {"kind": Literal["b"], "next": chained}],
        "int tags, a quiet member": [{"kind": Literal[0, -1], "x": list[calls]},
                                     {"kind": Literal[1], "n": int, "x?": list[int]},
                                     {"kind": Literal["b", 2], "next": chained, "y?": tuple[calls, calls]}],
        "untagged, a quiet member": [{"x": list[calls], "n?": int}, {"n": int, "x?": list[int]},
                                     {"next": chained, "y": tuple[calls, calls]}],
        "a plain item, then a loud one": [{"kind": Literal["a"], "y": tuple[int, calls]},
                                          {"kind": Literal["b", 0], "n": int, "y?": tuple[int, int]},
                                          {"y": tuple[int, int, calls], "x?": list[int]}],
        "chain of three validators": [{"kind": Literal["a", 1], "deep": three_deep},
                                      {"kind": Literal["b"], "n": int, "deep?": three_deep},
                                      {"kind": Literal["b", 2], "deep": three_deep, "x?": list[int]}],
    }


def fresh_dicts(*choices):
    """A new dict each draw (a shared one would be remembered by the walk)."""
    return st.sampled_from(choices).map(dict)


seq_ints = st.integers(0, 3)
chain_values = st.recursive(
    st.fixed_dictionaries({"v": seq_ints}) | fresh_dicts({}, {"v": "x"}, {"v": 2**64 - 1}),
    lambda inner: st.fixed_dictionaries({"v": seq_ints}, optional={"next": inner}),
    max_leaves=4)
# Values of the chain of three: the first two levels go on or down.
deep_values = st.recursive(
    st.fixed_dictionaries({"v": seq_ints}) | fresh_dicts({}, {"v": "x"}),
    lambda inner: st.fixed_dictionaries({"v": seq_ints}, optional={"next": inner, "down": inner}),
    max_leaves=5)
UNION_FIELD_VALUES = {
    "kind": st.sampled_from(["a", "b", "c", 0, -1, 1, 2, 2**64 - 1, 2**64 - 2, 2**63, 2**64, True, 1.0]),
    "x": st.one_of(st.lists(seq_ints, max_size=3), st.lists(seq_ints, max_size=3).map(tuple),
                   fresh_dicts({"a": 1}), st.just(2**64 - 1)),
    "y": st.one_of(st.tuples(seq_ints, seq_ints), st.lists(seq_ints, max_size=3), st.tuples(seq_ints, seq_ints, seq_ints),
                   fresh_dicts({})),
    "n": st.one_of(seq_ints, st.sampled_from([2**64 - 1, "x"])),
    "next": st.one_of(chain_values, chain_values, st.lists(seq_ints, max_size=2)),
    "deep": st.one_of(deep_values, deep_values, chain_values),
}


@st.composite
def union_values(draw, members):
    """A dict in the shape of one member, its tag that member's or another
    value, a field left out or one added now and then, in any order."""
    fields = {name.rstrip("?"): node for name, node in draw(st.sampled_from(members)).items()}
    pairs = []
    for name, node in fields.items():
        if draw(st.integers(0, 7)) == 0:
            continue
        if name == "kind" and draw(st.booleans()):
            pairs.append((name, draw(st.sampled_from(typing.get_args(node)))))
        else:
            pairs.append((name, draw(UNION_FIELD_VALUES[name])))
    if draw(st.integers(0, 4)) == 0:
        name = draw(st.sampled_from(sorted(UNION_FIELD_VALUES)))
        pairs.append((name, draw(UNION_FIELD_VALUES[name])))
    draw(st.randoms(use_true_random=False)).shuffle(pairs)
    return dict(pairs)


@settings(max_examples=500, deadline=None)
@given(st.sampled_from(sorted(union_members([]))), st.data())
def test_unions_of_records_walk_each_loud_member_once(name, data):
    seen = []
    members = union_members(seen)[name]
    v = Validator(union(*members))
    many = Validator(list[union(*members)])
    alone = [Validator(m) for m in members]

    def calls(check, x):
        return calls_of(check, x, seen)

    def members_in_turn(xs):
        """The calls of each member's check of each of xs in turn, up to the first that fails."""
        out = []
        for x in xs:
            for m in alone:
                answer, made = calls(m.is_valid, x)
                out += made
                if answer:
                    break
            else:
                return False, out
        return True, out

    values = data.draw(st.lists(union_values(members), min_size=1, max_size=4))
    rnd = data.draw(st.randoms(use_true_random=False))
    for value in values:
        document = repeating_text(value, rnd)
        loaded = json.loads(document)
        assert calls(v.is_valid, value) == members_in_turn([value])
        assert calls(v.is_valid, loaded) == members_in_turn([loaded])
        assert_routes_call_alike(v, v, document, seen, seen)
    document = repeating_text(values, rnd)
    loaded = json.loads(document)
    assert calls(many.is_valid, values) == members_in_turn(values)
    assert calls(many.is_valid, loaded) == members_in_turn(loaded)
    assert_routes_call_alike(many, many, document, seen, seen)


# Records of more than 64 fields, past what a mask of one bit a field holds:
# load answers as ensure does on the loaded dict (and the other JSON routes as
# theirs) when a field past the 64th is missing or of the wrong type, the
# members in declared order or not. Each field's kind comes round in turn,
# with a member and a misfit of it.
WIDE_FIELDS = [
    (int, lambda i: [i, 2**63 + i, -i][i % 3], lambda i: str(i)),
    (str, lambda i: f"s{i}", lambda i: i),
    (Literal["a", -1], lambda i: ["a", -1][i % 2], lambda i: 2**64 - 1),
    (list[str], lambda i: ["x", str(i)], lambda i: [{"a": "b"}, {}][i % 2]),
    (Optional[int], lambda i: [None, i][i % 2], lambda i: [i]),
    # Last, in the "constrained" style alone: what load's plans leave to the
    # walk (a constrained field, an integer past 64 bits).
    (Annotated[int, Marker(ge=-5, le=9)], lambda i: i % 10 - 5, lambda i: [2**64 - 1, 10][i % 2]),
    (int, lambda i: 10**20 + i, lambda i: 1.5),
]
WIDE_SIZES = [64, 65, 100, 130]


def wide_name(i):
    return f"f{i}"


def wide_kinds(style):
    return WIDE_FIELDS if style == "constrained" else WIDE_FIELDS[:-2]


def wide_schema(n, style):
    """A record of n fields of the kinds in turn: a dict literal whose fields
    at 3 mod 7 are not required, the same open to other keys of ints, or with
    a constrained kind among them, or a closed typed dict requiring all."""
    kinds = [wide_kinds(style)[i % len(wide_kinds(style))][0] for i in range(n)]
    if style == "typed":
        return TypedDict("Wide", {wide_name(i): kinds[i] for i in range(n)})
    record = {wide_name(i) + ("?" if i % 7 == 3 else ""): kinds[i] for i in range(n)}
    if style == "open":
        record[str] = int
    return record


WIDE_VALIDATORS = {}


def wide_validator(n, style):
    if (n, style) not in WIDE_VALIDATORS:
        WIDE_VALIDATORS[n, style] = Validator(wide_schema(n, style))
    return WIDE_VALIDATORS[n, style]


wide_places = st.integers(60, 129) | st.integers(0, 129)


@settings(max_examples=150, deadline=None)
@given(n=st.sampled_from(WIDE_SIZES), style=st.sampled_from(["literal", "open", "typed", "constrained"]),
       drop=st.lists(wide_places, max_size=2), wrong=st.lists(wide_places, max_size=2),
       order=st.sampled_from(["declared", "reversed", "rotated", "shuffled"]), seed=st.integers(0, 2**16),
       extra=st.sampled_from([None, 1, "x"]), repeat=st.none() | wide_places)
@example(n=100, style="literal", drop=[65], wrong=[], order="declared", seed=0, extra=None, repeat=None)
@example(n=100, style="typed", drop=[99], wrong=[], order="declared", seed=0, extra=None, repeat=None)
@example(n=65, style="literal", drop=[64], wrong=[], order="shuffled", seed=1, extra=None, repeat=None)
@example(n=130, style="open", drop=[], wrong=[65], order="declared", seed=0, extra=1, repeat=None)
@example(n=100, style="constrained", drop=[], wrong=[70], order="reversed", seed=0, extra=None, repeat=None)
@example(n=100, style="typed", drop=[1], wrong=[], order="rotated", seed=0, extra=None, repeat=65)
def test_load_of_records_past_64_fields_agrees_with_ensure(n, style, drop, wrong, order, seed, extra, repeat):
    kinds = wide_kinds(style)
    dropped, mistyped = {d % n for d in drop}, {w % n for w in wrong}
    pairs = []
    for i in range(n):
        _, member, misfit = kinds[i % len(kinds)]
        if i not in dropped:
            pairs.append((wide_name(i), misfit(i) if i in mistyped else member(i)))
    if order == "reversed":
        pairs.reverse()
    elif order == "rotated":
        pairs = pairs[n // 2:] + pairs[:n // 2]
    elif order == "shuffled":
        random.Random(seed).shuffle(pairs)
    if extra is not None:
        pairs.insert(seed % (len(pairs) + 1), ("extra", extra))
    if repeat is not None:
        # The key again, before or after its place, with a misfit or a member.
        i = repeat % n
        pairs.insert(seed % (len(pairs) + 1), (wide_name(i), kinds[i % len(kinds)][1 + seed % 2](i)))
    assert_json_agrees(wide_validator(n, style), object_text(pairs))
