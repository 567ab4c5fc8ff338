"""The fast path's contract: whatever quick route a value takes, the answer and
the error records are those of the exact walk, for Python values and JSON
documents alike, and load gives back what json.loads reads.

Each generated schema is checked beside its twin, the same schema with an
always-true predicate on every node. A predicate runs user code, which no
quick route may spare, so the twin takes every check off them:
- no value of a constrained node is settled by its type cells, in a list's
  runs, a tuple, a set, a union's member test or a record's field;
- a predicate has no native form: no bound, length or pattern of the node is
  checked natively;
- a union whose members are constrained is neither a union of literals (no
  literal index) nor a union of records (no tag table, no filter by keys);
- a record whose fields run predicates never takes the quick record route;
- load's guide leaves a constrained node to the walk, so every document is
  built whole and then walked;
- validate_json of a schema that runs user code parses into objects and walks
  them, never the parsed tree.
The schemas cover what those routes handle: literals of every scalar type
(ints beyond 64 bits, non-ASCII strs, bytes, floats) and of ints alone,
bounds (upper ones alone among them), lengths and patterns, containers (lists
of scalars among the leaves, maps whose key node refuses texts that their
value node holds), records open and closed with optional fields (the other
keys of an open one any str to anything, or a map's), unions of records tagged
by str and int literals (one member's tag optional, tags mixed with bytes and
floats), untagged unions, complements, intersections.
The values are members and near misses: other or missing tags, tags of str
and int subclasses or beyond 64 bits, keys reordered, extra or of str
subclasses, values of other types, unsigned 64-bit integers with the bits of
a member, objects where arrays are expected and arrays where objects are,
map keys that the key node refuses and the value node would take; their
documents repeat a key now and then, and some hold a float beyond the double
range, which sends the whole document to the exact parser.
"""

import json
import math
from typing import Annotated, Literal, NotRequired, TypedDict

from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import ValidationError, Validator, complement, intersection, union

from metadata import Marker


def always(value):
    return True


class Text(str):
    pass


class Flag(int):
    pass


BIG = [2**63 - 1, -(2**63), 2**63, 2**64 + 1, -(2**64) + 1, 2**70]
# Unsigned 64-bit integers, a tape type of their own: those near 2**64 have the
# bits of small negative ints, 2**63 those of the least int.
U64 = [2**63, 2**63 + 1, 2**64 - 1, 2**64 - 2, 2**64 - 7]
LITERALS = [0, 1, -1, *BIG, "a", "é", "ж", "", "abc", b"a", 1.5, 1.0, -0.0, True, False, None]
FIELD_NAMES = ["a", "b", "id", "é", "ключ", "x" * 20, "kind"]
TAG_NAMES = ["kind", "type", "ké"]
# Values that only look like tags.
TAG_LOOKALIKES = [Text("a"), Text("é"), Flag(1), Flag(0), 2**64, 2**64 + 7, -(2**64) + 1, 2**64 - 1, 2**63, 1.0, True,
                  "A", "e", b"a"]
TRICKY = [0, 1, -1, 2**64 + 1, 2**64 - 1, 2**63, 1.5, -0.0, math.inf, math.nan, "", "a", "é", Text("a"), Flag(1), True,
          None, b"a", [], {}, ()]
PATTERNS = ["[a-c]+", r"\w\d?", "é*x|ab"]

# ---- schemas ---------------------------------------------------------------------------------
#
# A schema is a small tree of tuples; annotation() makes it into an annotation, or
# into its twin's.


def bounded_schemas():
    number_bounds = st.fixed_dictionaries({}, optional={
        "ge": st.sampled_from([-1, 0, 2, 2.5, -0.5, 2**64]),
        "lt": st.sampled_from([3, 10, 2.5, 1e300]),
        "gt": st.sampled_from([-3, 0.5]),
        "le": st.sampled_from([5, 5.5, True]),
        "multiple_of": st.sampled_from([2, 3, 0.5]),
    })
    length_bounds = st.fixed_dictionaries({}, optional={"min_length": st.integers(0, 3),
                                                        "max_length": st.integers(0, 4)})
    # Upper bounds alone, which every int below them meets.
    upper_bounds = st.sampled_from([{"le": 5}, {"lt": 3}, {"le": -1}, {"lt": 2.5}])
    return st.one_of(
        st.tuples(st.just("bounded"), st.sampled_from(["int", "float"]), number_bounds | upper_bounds),
        st.tuples(st.just("bounded"), st.just("str"), length_bounds),
        st.tuples(st.just("bounded"), st.just("str"), st.sampled_from(PATTERNS).map(lambda p: {"pattern": p})),
    )


scalar_schemas = st.one_of(
    st.sampled_from([("int",), ("float",), ("str",), ("bool",), ("none",), ("bytes",), ("any",)]),
    st.lists(st.sampled_from(LITERALS), min_size=1, max_size=4,
             unique_by=lambda x: (type(x), repr(x))).map(lambda xs: ("lit", tuple(xs))),
    # Ints alone, all within 64 bits: what a literal index decides by itself.
    st.lists(st.sampled_from([0, 1, -1, -7, 2**63 - 1, -(2**63)]), min_size=1, max_size=3,
             unique=True).map(lambda xs: ("lit", tuple(xs))),
    bounded_schemas(),
)
# Lists of scalars among the leaves: a record's field or a map's value that
# settles item by item.
leaf_schemas = st.one_of(scalar_schemas, scalar_schemas, scalar_schemas, scalar_schemas.map(lambda s: ("list", s)))
# Nodes whose values can go into a set.
hashable_schemas = st.one_of(st.sampled_from([("int",), ("str",), ("bytes",)]),
                             st.lists(st.sampled_from(LITERALS), min_size=1, max_size=3,
                                      unique_by=lambda x: (type(x), repr(x))).map(lambda xs: ("lit", tuple(xs))))


SAFE_TAGS = ["a", "b", "é", "ж", "long-" * 5, 0, 1, -1, 7, 2**63 - 1, -(2**63)]
# Tags beyond what a tag table holds: a union with one is not tagged by them.
ODD_TAGS = [2**64 + 1, 2**70, b"a", 1.5, 1.0, True, None]


@st.composite
def records(draw, values, tag=None):
    """A record of fields named from FIELD_NAMES, some not required, open or
    closed, a typed dict or a dict literal; with tag (a field), that field
    among them at any place."""
    names = draw(st.lists(st.sampled_from([n for n in FIELD_NAMES if n != tag[0]] if tag else FIELD_NAMES),
                          min_size=0 if tag else 1, max_size=3, unique=True))
    fields = [(name, draw(values), draw(st.booleans())) for name in names]
    if tag:
        fields.insert(draw(st.integers(0, len(fields))), tag)
    others = draw(other_keys) if draw(st.booleans()) else None
    return ("record", draw(st.sampled_from(["typed", "literal"])), tuple(fields), others)


@st.composite
def tagged_unions(draw, values):
    """A union of records that all name one field with literal values, a tag:
    in about half of them one member does not require it, in a third one
    member has a tag that no tag table holds."""
    name = draw(st.sampled_from(TAG_NAMES))
    n = draw(st.integers(2, 4))
    optional = draw(st.integers(-n, n - 1))
    odd = draw(st.integers(-2 * n, n - 1))
    members = []
    for i in range(n):
        tags = draw(st.lists(st.sampled_from(SAFE_TAGS), min_size=1, max_size=2, unique=True))
        if i == odd:
            tags.append(draw(st.sampled_from(ODD_TAGS)))
        members.append(draw(records(values, (name, ("lit", tuple(tags)), i != optional))))
    return ("union", tuple(members))


def union_of(members):
    """A union node as the compiler builds it: unions among the members (a
    literal of many values is one) are taken apart into their members."""
    flat = []
    for m in members:
        if m[0] == "union":
            flat += m[1]
        elif m[0] == "lit" and len(m[1]) > 1:
            flat += [("lit", (x,)) for x in m[1]]
        else:
            flat.append(m)
    return ("union", tuple(flat))


# The key nodes of maps and of the other keys of open records: a JSON key is
# a str, which a literal, a length or a pattern may refuse.
MAP_KEYS = [("str",), ("int",), ("lit", ("a", "b")), ("lit", ("a", "é", 1)), ("bounded", "str", {"max_length": 1}),
            ("bounded", "str", {"pattern": "[a-c]+"})]
# Their values: any schema, or one that holds texts, which then admits keys
# that the key node refuses (no route may settle a key by its value's node).
text_schemas = st.sampled_from([("str",), ("lit", ("a", "zzz", "c", "")), ("bounded", "str", {"max_length": 4}),
                                ("bounded", "str", {"pattern": PATTERNS[2]}), ("list", ("str",)), ("any",)])
# The other keys of an open record: any str to anything, as most are, or a
# map's key and value nodes.
other_keys = st.one_of(st.just((("str",), ("any",))), st.tuples(st.sampled_from(MAP_KEYS), leaf_schemas | text_schemas))


# Records, tagged unions and the containers that hold them come first: theirs
# are most of the quick routes.
KINDS = ["record", "record", "tagged", "tagged", "tagged", "list", "list", "dict", "dict", "tuple_var", "tuple", "set",
         "union", "optional", "not", "and"]


@st.composite
def schemas(draw, depth=2):
    """A schema tree of containers to depth levels over leaves."""
    if depth == 0 or draw(st.integers(0, 4)) == 0:
        return draw(leaf_schemas)
    inner = schemas(depth - 1)
    kind = draw(st.sampled_from(KINDS))
    if kind in ("list", "tuple_var", "not"):
        return (kind, draw(inner))
    if kind == "tuple":
        return ("tuple", tuple(draw(st.lists(inner, min_size=1, max_size=3))))
    if kind == "set":
        return ("set", draw(hashable_schemas))
    if kind == "dict":
        return ("dict", draw(st.sampled_from(MAP_KEYS)), draw(inner | text_schemas))
    if kind == "record":
        return draw(records(inner))
    if kind == "union":
        return union_of(draw(st.lists(inner, min_size=2, max_size=3)))
    if kind == "optional":
        return union_of([draw(inner), ("none",)])
    if kind == "tagged":
        return draw(tagged_unions(leaf_schemas))
    return ("and", (draw(inner), draw(inner)))


def annotation(node, twin):
    """The annotation of a schema tree; with twin, every node of it wrapped in
    Annotated[..., always]."""
    def wrap(a):
        return Annotated[a, always] if twin else a

    def inner(n):
        return annotation(n, twin)

    kind = node[0]
    simple = {"int": int, "float": float, "str": str, "bool": bool, "none": None, "bytes": bytes, "any": object}
    if kind in simple:
        return wrap(simple[kind])
    if kind == "lit":
        if not twin:
            return Literal[node[1]]
        members = [wrap(Literal[x]) for x in node[1]]
        return wrap(members[0] if len(members) == 1 else union(*members))
    if kind == "bounded":
        base = simple[node[1]]
        return Annotated[base, Marker(**node[2]), always] if twin else Annotated[base, Marker(**node[2])]
    if kind == "list":
        return wrap(list[inner(node[1])])
    if kind == "tuple_var":
        return wrap(tuple[inner(node[1]), ...])
    if kind == "tuple":
        return wrap(tuple[tuple(inner(s) for s in node[1])])
    if kind == "set":
        return wrap(set[inner(node[1])])
    if kind == "dict":
        return wrap(dict[inner(node[1]), inner(node[2])])
    if kind == "record":
        _, style, fields, others = node
        if style == "typed" and not others:
            return wrap(TypedDict("R", {name: inner(n) if required else NotRequired[inner(n)]
                                        for name, n, required in fields}))
        out = {(name if required else name + "?"): inner(n) for name, n, required in fields}
        if others:
            out[inner(others[0])] = inner(others[1])
        return wrap(out)
    if kind == "union":
        return wrap(union(*(inner(m) for m in node[1])))
    if kind == "not":
        return wrap(complement(inner(node[1])))
    if kind == "and":
        return wrap(intersection(*(inner(m) for m in node[1])))
    raise AssertionError(node)


# ---- values ----------------------------------------------------------------------------------

json_like = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=4),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=3), inner, max_size=3),
    max_leaves=6,
)
tricky = st.sampled_from(TRICKY + TAG_LOOKALIKES)
extra_keys = st.sampled_from(FIELD_NAMES + TAG_NAMES + ["other", "é" * 3, 1, Text("a"), Text("kind")])


def members(node):
    """Values likely to be members of node."""
    kind = node[0]
    if kind == "int":
        return st.integers(-3, 3) | st.integers() | st.sampled_from(BIG + U64)
    if kind == "float":
        return st.floats() | st.sampled_from([math.inf, -math.inf, 1e300, 5e-324, -0.0])
    if kind == "str":
        return st.text(max_size=4) | st.sampled_from(["a", "é", "abc", "x" * 70, "\ud800"])
    if kind == "bytes":
        return st.binary(max_size=3)
    if kind == "bool":
        return st.booleans()
    if kind == "none":
        return st.none()
    if kind == "any":
        return json_like
    if kind == "lit":
        ints = [x for x in node[1] if type(x) is int]
        return st.sampled_from(node[1]) | (shadows(st.sampled_from(ints)) if ints else st.nothing())
    if kind == "bounded":
        if node[1] == "str":
            return st.text(max_size=5) | st.sampled_from(["abc", "ééx", "x", "a1", "ab"])
        return (st.integers(-4, 12) | st.sampled_from([2.5, 0.5, -0.5, 3.0, 9.5, 2**64, 2**64 + 2, math.nan])
                | st.floats(-20, 20) | shadows(st.integers(-4, 12)) | st.sampled_from(U64))
    if kind == "list":
        return st.lists(values(node[1]), max_size=4)
    if kind == "tuple_var":
        return st.lists(values(node[1]), max_size=3).map(tuple)
    if kind == "tuple":
        return st.tuples(*(values(s) for s in node[1]))
    if kind == "set":
        return st.sets(members(node[1]), max_size=3)
    if kind == "dict":
        return st.dictionaries(map_keys(node[1], node[2]), values(node[2]), min_size=1, max_size=3)
    if kind == "record":
        return record_values(node)
    if kind in ("union", "and"):
        return st.one_of(*(values(m) for m in node[1]))
    if kind == "not":
        return values(node[1])
    raise AssertionError(node)


def map_keys(key, value):
    """A map's keys: members of its key node mostly, texts that its value node
    holds (which the key node may refuse), and a few others."""
    keys = members(key) if key[0] in ("lit", "bounded") else st.text(max_size=3)
    if key == ("int",):
        keys = st.integers(-3, 3)
    holds_texts = value[0] == "str" or value[:2] == ("bounded", "str") or value[0] == "lit" and any(
        type(x) is str for x in value[1])
    texts = [members(value)] if holds_texts else []
    return st.one_of(keys, keys, keys, *texts, st.sampled_from(["1", "c", "", "ab", Text("k"), Text("a"), 1]))


def shadows(ints):
    """Integers past the 64-bit signed ones that share the low 64 bits of ints
    (an unsigned one, for a negative int)."""
    return st.tuples(ints, st.sampled_from([2**64, -(2**64)])).map(sum)


def misfits(node):
    """Containers of the other kind: an object where an array is expected, an
    array where an object is, with items of the node's own."""
    kind = node[0]
    if kind in ("list", "tuple_var", "tuple", "set"):
        item = node[1][0] if kind == "tuple" else node[1]
        return st.dictionaries(st.sampled_from(["a", "é", "kind", ""]), members(item), max_size=2)
    if kind in ("record", "dict"):
        item = node[2] if kind == "dict" else (node[2][0][1] if node[2] else ("any",))
        return st.lists(members(item), max_size=2) | st.lists(members(item), max_size=2).map(tuple)
    if kind in ("union", "and"):
        return st.one_of(*(misfits(m) for m in node[1]))
    if kind == "not":
        return misfits(node[1])
    return tricky


def values(node):
    """Members of node mostly, near misses sometimes."""
    m = members(node)
    return st.one_of(m, m, m, m, tricky, misfits(node), json_like)


@st.composite
def record_values(draw, node):
    """A dict for a record: fields missing and present, keys in another order,
    of a str subclass, or extra; values off their nodes."""
    _, _, fields, others = node
    items = []
    for name, n, required in fields:
        if draw(st.integers(0, 9)) == 0 or (not required and draw(st.booleans())):
            continue
        key = Text(name) if draw(st.integers(0, 12)) == 0 else name
        items.append((key, draw(st.one_of(values(n), tricky) if draw(st.integers(0, 5)) == 0 else values(n))))
    if draw(st.integers(0, 4)) == 0:
        items.append((draw(extra_keys), draw(tricky)))
    if others and draw(st.booleans()):
        items += draw(st.lists(st.tuples(map_keys(*others), values(others[1])), max_size=2))
    if draw(st.booleans()):
        draw(st.randoms(use_true_random=False)).shuffle(items)
    return dict(items)


# ---- documents -------------------------------------------------------------------------------


def key_text(key):
    """The JSON key json.dumps writes for a dict key, None for one it skips."""
    if isinstance(key, str):
        return str(key)
    if isinstance(key, bool) or key is None:
        return json.dumps(key)
    if isinstance(key, int):
        return int.__repr__(key)
    if isinstance(key, float):
        return json.dumps(float(key))
    return None


def document(value, rnd):
    """A JSON text of value: subclasses as their base, tuples and sets as arrays,
    bytes as text, infinities beyond the double range (which leaves the whole
    document to the exact parser); escapes, and a repeated key now and then."""
    if value is None or isinstance(value, bool):
        return json.dumps(value)
    if isinstance(value, int):
        return int.__repr__(value)
    if isinstance(value, float):
        if math.isinf(value):
            return "1e400" if value > 0 else "-1e400"
        return float.__repr__(value)  # NaN: no JSON, rejected by every route alike
    if isinstance(value, (str, bytes)):
        text = str.__str__(value) if isinstance(value, str) else value.decode("latin-1")
        return json.dumps(text, ensure_ascii=rnd.random() < 0.5)
    if isinstance(value, (list, tuple, set, frozenset)):
        return "[" + ", ".join(document(x, rnd) for x in value) + "]"
    if isinstance(value, dict):
        pairs = [(key_text(k), document(v, rnd)) for k, v in value.items() if key_text(k) is not None]
        if pairs and rnd.random() < 0.15:
            pairs.insert(rnd.randrange(len(pairs) + 1), (rnd.choice(pairs)[0], rnd.choice(pairs)[1]))
        return "{" + ", ".join(json.dumps(k, ensure_ascii=rnd.random() < 0.5) + ": " + v for k, v in pairs) + "}"
    return json.dumps(repr(value))


# ---- what a check says -----------------------------------------------------------------------


def typed(x):
    """x with the type of every part kept, floats by repr (NaN and -0.0 included)."""
    if isinstance(x, dict):
        return ("dict", tuple((typed(k), typed(v)) for k, v in x.items()))
    if isinstance(x, (list, tuple)):
        return (type(x).__name__, tuple(typed(i) for i in x))
    if isinstance(x, float):
        return ("float", repr(x))
    return (type(x).__name__, x)


def outcome(call, *args, **kwargs):
    try:
        result = call(*args, **kwargs)
    except ValidationError as e:
        return ("error", e.errors, str(e))
    return ("ok", typed(result) if call.__name__ in ("load", "ensure") else result)


def malformed(route):
    """Whether a JSON route's outcomes say the document is malformed."""
    return route[1][0] == "error" and route[1][1][0]["code"] == "json_invalid"


def python_route(v, value):
    return (v.is_valid(value), value in v, outcome(v.validate, value), outcome(v.validate, value, fail_fast=True))


def json_route(v, doc):
    return (v.is_valid_json(doc), outcome(v.validate_json, doc), outcome(v.validate_json, doc, fail_fast=True),
            outcome(v.load, doc), outcome(v.load, doc, fail_fast=True))


@st.composite
def cases(draw):
    node = draw(schemas())
    items = draw(st.lists(values(node), min_size=1, max_size=5))
    rnd = draw(st.randoms(use_true_random=False))
    return node, items, [document(x, rnd) for x in items], draw(st.booleans()), draw(st.booleans())


@settings(max_examples=600, deadline=None)
@given(cases())
def test_quick_routes_answer_as_the_exact_walk(case):
    node, items, docs, as_bytes, exact = case
    v = Validator(annotation(node, twin=False))
    twin = Validator(annotation(node, twin=True))
    for value in items:
        assert python_route(v, value) == python_route(twin, value), value
    for doc in docs:
        data = doc.encode(errors="surrogatepass") if as_bytes else doc
        route = json_route(v, data)
        assert route == json_route(twin, data), doc
        # And a well-formed document is checked as the Python value it stands
        # for, which load gives back.
        if not malformed(route):
            expected = json.loads(doc)
            assert route[0] is v.is_valid(expected), doc
            assert route[3] == outcome(v.ensure, expected), doc
    # The values as the items of one list, where lists and records take their
    # own quick routes; or beside a float beyond the double range, which
    # leaves the whole document to the exact parser.
    if exact:
        node = union_of([("float",), node])
        items = items + [math.inf]
        docs = docs + ["1e400"]
    many = Validator(list[annotation(node, twin=False)])
    many_twin = Validator(list[annotation(node, twin=True)])
    assert python_route(many, items) == python_route(many_twin, items)
    joined = "[" + ", ".join(docs) + "]"
    route = json_route(many, joined)
    assert route == json_route(many_twin, joined)
    if not malformed(route):
        assert route[3] == outcome(many.ensure, json.loads(joined))
