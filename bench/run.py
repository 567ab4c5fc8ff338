"""The benchmark: kestrum beside the libraries a user would otherwise pick, and beside the
floor (bench/floor/floor.cpp, the bare work of each workload), in one run.

    make bench                                   # from the repository, on the host
    VENV/bin/python bench/run.py [--runs N] [--only WORKLOAD...]

Every (workload, contender) cell runs in a fresh process, once per round; the rounds
interleave the cells so that the machine's drift falls on all of them alike. Inside its
process a cell builds its data, calls once to warm up (first-use tables, imports, caches)
and then times a few calls, keeping their median. The table shows, across rounds, the
median of those figures and their min and max (the machine's noise), and the ratios:
a peer's time over ours (above 1: we are faster), and ours over the floor's.
JSON cells also show the peak memory of one call above the process's resident size, and
what stays resident after two calls; compile cells the bytes each compiled schema holds.
`--only` takes workload names and the groups of GROUPS (unions, load, compile_table).
"""

import argparse
import ctypes
import functools
import gc
import hashlib
import importlib.util
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import sysconfig
import time
from typing import Annotated, Literal, TypedDict, Union

_HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(_HERE)
FLOOR_SOURCE = os.path.join(_HERE, "floor", "floor.cpp")
MIN_CALLS, MAX_CALLS, BUDGET = 5, 40, 0.25  # timed calls per process, and seconds to spend on them
SLOW = 0.5  # seconds: a warm-up slower than this gets a single timed call

# ---------------------------------------------------------------------------------------
# Data


class Owner(TypedDict):
    login: str
    age: int


class Record(TypedDict):
    id: int
    name: str
    score: float
    active: bool
    tags: list[str]
    owner: Owner
    note: str | None


RECORD_LITERAL = {
    "id": int,
    "name": str,
    "score": float,
    "active": bool,
    "tags": list[str],
    "owner": {"login": str, "age": int},
    "note": str | None,
}

RECORD_JSON_SCHEMA = {
    "type": "object",
    "properties": {
        "id": {"type": "integer"},
        "name": {"type": "string"},
        "score": {"type": "number"},
        "active": {"type": "boolean"},
        "tags": {"type": "array", "items": {"type": "string"}},
        "owner": {
            "type": "object",
            "properties": {"login": {"type": "string"}, "age": {"type": "integer"}},
            "required": ["login", "age"],
            "additionalProperties": False,
        },
        "note": {"type": ["string", "null"]},
    },
    "required": ["id", "name", "score", "active", "tags", "owner", "note"],
    "additionalProperties": False,
}

NAMES = [f"name{i:03d}" for i in range(100)]
NAME_LITERAL = Literal[tuple(NAMES)]


def record(i):
    return {
        "id": i,
        "name": f"user{i}",
        "score": i / 3,
        "active": i % 2 == 0,
        "tags": ["a", "b", "c"],
        "owner": {"login": f"l{i}", "age": 30 + i % 50},
        "note": None if i % 3 else f"note {i}",
    }


def records(n=10_000):
    return [record(i) for i in range(n)]


# Each record wrong once, at a field that turns with the record's number.
WRONG = [
    ("id", "1"), ("name", 7), ("score", "x"), ("active", 1),
    ("tags", ["a", 2]), ("owner", {"login": "l", "age": "30"}), ("note", 0),
]


def wrong_records(n=10_000):
    out = records(n)
    for i, r in enumerate(out):
        key, value = WRONG[i % len(WRONG)]
        r[key] = value
    return out


def json_document(target=5_000_000):
    """The records of the object workloads, as many as make about `target` bytes."""
    parts, size, i = [], 2, 0
    while size < target:
        part = json.dumps(record(i))
        parts.append(part)
        size += len(part) + 2
        i += 1
    return ("[" + ", ".join(parts) + "]").encode()


# 100 fields of varied kinds; `tag` makes every schema fresh so that no cache answers.
FIELD_KINDS = ["int", "str", "float", "bool", "list[str]", "str|None", "dict[str,int]",
               "Literal", "list[int]", "nested"]


def wide_fields(tag):
    return [(f"f{j}_{tag}", FIELD_KINDS[j % len(FIELD_KINDS)]) for j in range(100)]


def wide_python(tag, nested):
    kinds = {"int": int, "str": str, "float": float, "bool": bool, "list[str]": list[str],
             "str|None": str | None, "dict[str,int]": dict[str, int], "Literal": Literal["a", "b"],
             "list[int]": list[int]}
    fields = {}
    for name, kind in wide_fields(tag):
        fields[name] = nested(f"N{name}") if kind == "nested" else kinds[kind]
    return fields


def wide_json_schema(tag):
    kinds = {"int": {"type": "integer"}, "str": {"type": "string"}, "float": {"type": "number"},
             "bool": {"type": "boolean"}, "list[str]": {"type": "array", "items": {"type": "string"}},
             "str|None": {"type": ["string", "null"]},
             "dict[str,int]": {"type": "object", "additionalProperties": {"type": "integer"}},
             "Literal": {"enum": ["a", "b"]}, "list[int]": {"type": "array", "items": {"type": "integer"}},
             "nested": {"type": "object", "properties": {"x": {"type": "integer"}}, "required": ["x"],
                        "additionalProperties": False}}
    fields = wide_fields(tag)
    return {"type": "object", "properties": {n: kinds[k] for n, k in fields},
            "required": [n for n, _ in fields], "additionalProperties": False}


# Constraint markers as any library spells them: the validator reads their attributes by duck
# typing (`ge`, `le`, `pattern`), so the benchmark needs no constraint library of its own.


class Ge:
    def __init__(self, ge):
        self.ge = ge


class Le:
    def __init__(self, le):
        self.le = le


class Regex:
    def __init__(self, pattern):
        self.pattern = pattern


LOW, HIGH = 0, 1000
PATTERN = r"^[a-z]+-[0-9]{2,4}$"


@functools.cache
def bounded_ints():
    return [(i * 7919) % (HIGH + 1) for i in range(1_000_000)]


@functools.cache
def pattern_strs():
    rng = random.Random(15)
    letters = "abcdefghijklmnopqrstuvwxyz"
    return ["".join(rng.choices(letters, k=rng.randint(3, 10))) + "-" + str(rng.randint(10, 9999))
            for _ in range(100_000)]


# Record kinds for the unions: kind k has two to four scalar fields whose names carry k (so
# that no two kinds share a key set) and whose types turn with k; a tagged kind adds
# "type": Literal["k<k>"].
SCALARS = [int, str, float, bool]


def kind_fields(k):
    return {f"{'abcd'[j]}{k}": SCALARS[(k + j) % len(SCALARS)] for j in range(2 + k % 3)}


def kind_tag(k):
    return f"k{k}"


def scalar(t, i):
    return i if t is int else f"s{i}" if t is str else i / 4 if t is float else i % 2 == 0


@functools.cache
def union_records(kinds, tagged, n=100_000):
    """n records, each of a kind drawn at random, so that no member's place in the union is favoured."""
    rng = random.Random(kinds)
    fields = [kind_fields(k) for k in range(kinds)]
    out = []
    for i in range(n):
        k = rng.randrange(kinds)
        r = {"type": kind_tag(k)} if tagged else {}
        r.update((name, scalar(t, i)) for name, t in fields[k].items())
        out.append(r)
    return out


def kind_schemas(kinds, tagged):
    """Each kind as a dict literal: our schema language takes it as it is."""
    return [({"type": Literal[kind_tag(k)]} if tagged else {}) | kind_fields(k) for k in range(kinds)]


def kind_typed_dicts(kinds, tagged):
    return [TypedDict(f"K{k}", f) for k, f in enumerate(kind_schemas(kinds, tagged))]


def kind_tagged_structs(kinds):
    import msgspec

    return [msgspec.defstruct(f"S{k}", list(kind_fields(k).items()), tag_field="type", tag=kind_tag(k),
                              forbid_unknown_fields=True) for k in range(kinds)]


def data_dir():
    return os.environ.get("KESTRUM_BENCH_DATA") or os.path.join(ROOT, "build", "bench-data")


def cached_document(target):
    """json_document(target), written once to the data folder: the large documents take seconds to
    make and every cell of a round needs them. The name carries a digest of the first records, so
    a change of the records makes new files."""
    digest = hashlib.sha256(json_document(20_000)).hexdigest()[:12]
    path = os.path.join(data_dir(), f"records-{target}-{digest}.json")
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        pass
    doc = json_document(target)
    os.makedirs(data_dir(), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(doc)
    os.replace(path + ".tmp", path)
    return doc


# Fresh schemas for the compile table: `tag` makes each one new, so that no cache answers.
COMPILE_KINDS = {"int": int, "str": str, "float": float, "bool": bool, "list[str]": list[str],
                 "str|None": str | None, "dict[str,int]": dict[str, int], "Literal": Literal["a", "b"],
                 "list[int]": list[int]}
COMPILE_VALUES = {"int": 0, "str": "", "float": 0.0, "bool": False, "list[str]": [], "str|None": None,
                  "dict[str,int]": {}, "Literal": "a", "list[int]": [], "nested": {"x": 0}}


def fresh_typed_dict(fields, tag):
    """A typed dict of `fields` fields of the kinds of FIELD_KINDS (nested: a typed dict of one
    int), and a value it admits."""
    annotations, value = {}, {}
    for j in range(fields):
        kind, name = FIELD_KINDS[j % len(FIELD_KINDS)], f"f{j}_{tag}"
        annotations[name] = TypedDict(f"N{name}", {"x": int}) if kind == "nested" else COMPILE_KINDS[kind]
        value[name] = COMPILE_VALUES[kind]
    return TypedDict(f"W{tag}", annotations), value


def fresh_literal(tag, values=10_000):
    return Literal[tuple(f"v{tag}_{i}" for i in range(values))], f"v{tag}_{values // 2}"


def fresh_nested(tag):
    # A GenericAlias is a new object at each subscription; nothing caches it by value.
    return list[dict[str, list[dict[str, list[int]]]]], [{"a": [{"b": [tag]}]}]


# ---------------------------------------------------------------------------------------
# Contenders: each returns (setup() -> call, note). setup builds everything a user would
# build once (validators, adapters, compiled functions); call() is the timed work.


def kestrum_validator(schema):
    from kestrum import Validator

    return Validator(schema)


def must_pass(result):
    """A False answer would be fast and wrong: the benchmark refuses it."""
    if result is False:
        raise AssertionError("the passing workload failed")
    return result


def expect_failure(fn, count_errors=None):
    """The call for a failing workload: the raise is the work; the errors are read out."""
    def call():
        try:
            fn()
        except Exception as e:  # noqa: BLE001
            if count_errors:
                count_errors(e)
            return
        raise AssertionError("the failing workload passed")
    return call


def strict_pydantic(schema):
    import pydantic

    return pydantic.TypeAdapter(schema)


def msgspec_struct_types():
    import msgspec

    class OwnerS(msgspec.Struct, forbid_unknown_fields=True):
        login: str
        age: int

    class RecordS(msgspec.Struct, forbid_unknown_fields=True):
        id: int
        name: str
        score: float
        active: bool
        tags: list[str]
        owner: OwnerS
        note: str | None

    return RecordS


def typeguard_all(schema):
    import typeguard

    def call(data):
        typeguard.check_type(data, schema, collection_check_strategy=typeguard.CollectionCheckStrategy.ALL_ITEMS)
        return True
    return call


def jsonschema_validator(schema):
    import jsonschema

    cls = jsonschema.validators.validator_for(schema, default=jsonschema.Draft202012Validator)
    cls.check_schema(schema)
    return cls(schema)


NOTE_BUILDS = "builds new objects"
NOTE_FIRST = "stops at the first error"
NOTE_ALL_ITEMS = "every element with ALL_ITEMS (its default samples one)"
NOTE_INT_FLOAT = "counts an int as a number"


def object_cells(schema, data, floor_call, peers_schema, json_schema):
    """The contenders of a workload over Python objects that pass."""
    cells = {
        "kestrum is_valid": (lambda: (lambda v: lambda: must_pass(v.is_valid(data)))(kestrum_validator(schema)), ""),
        "kestrum validate": (lambda: (lambda v: lambda: v.validate(data))(kestrum_validator(schema)), ""),
        "pydantic": (lambda: (lambda a: lambda: a.validate_python(data, strict=True))(strict_pydantic(peers_schema)),
                     "validate_python(strict=True); " + NOTE_BUILDS),
        "msgspec": (lambda: (lambda m: lambda: m.convert(data, peers_schema, strict=True))(__import__("msgspec")),
                    "convert(strict=True); " + NOTE_BUILDS),
        "fastjsonschema": (lambda: (lambda f: lambda: f(data))(__import__("fastjsonschema").compile(json_schema)),
                           "compiled JSON Schema; " + NOTE_INT_FLOAT if "number" in json.dumps(json_schema)
                           else "compiled JSON Schema"),
        "jsonschema": (lambda: (lambda v: lambda: v.validate(data))(jsonschema_validator(json_schema)),
                       "Draft 2020-12 validator"),
        "typeguard": (lambda: (lambda f: lambda: f(data))(typeguard_all(peers_schema)), NOTE_ALL_ITEMS),
    }
    if floor_call:
        cells["floor"] = (floor_call, "bare type tests in C++")
    return cells


def floor_module():
    path = os.environ["KESTRUM_BENCH_FLOOR"]
    spec = importlib.util.spec_from_file_location("_kestrum_floor", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def w_list_int():
    data = list(range(1_000_000))
    return object_cells(list[int], data, lambda: (lambda f: lambda: f.list_of_int(data))(floor_module()),
                        list[int], {"type": "array", "items": {"type": "integer"}})


def w_records(schema):
    def make():
        data = records()
        cells = object_cells(list[schema], data, lambda: (lambda f: lambda: f.records(data))(floor_module()),
                             list[Record], {"type": "array", "items": RECORD_JSON_SCHEMA})
        if schema is not Record:  # the peers take a typed dict: their figures are in the next workload
            cells = {k: v for k, v in cells.items() if k.startswith("kestrum") or k == "floor"}
        return cells
    return make


def w_literals():
    data = [NAMES[(i * 37) % 100] for i in range(100_000)]
    choices = frozenset(NAMES)
    return object_cells(list[NAME_LITERAL], data,
                        lambda: (lambda f: lambda: f.literals(data, choices))(floor_module()),
                        list[NAME_LITERAL], {"type": "array", "items": {"enum": NAMES}})


def w_failing():
    data = wrong_records()

    def kestrum_errors(e):
        assert len(e.errors) == len(data), len(e.errors)

    # Both sides hand over every error as Python data: ours are built with the exception,
    # pydantic builds its error dicts when errors() is called.
    def pydantic_errors(e):
        assert len(e.errors()) == len(data), e.error_count()

    def jsonschema_all():
        v = jsonschema_validator({"type": "array", "items": RECORD_JSON_SCHEMA})

        def call():
            errors = list(v.iter_errors(data))
            assert errors
        return call

    return {
        "kestrum validate": (lambda: (lambda v: expect_failure(lambda: v.validate(data), kestrum_errors))(
            kestrum_validator(list[RECORD_LITERAL])), "every error"),
        "pydantic": (lambda: (lambda a: expect_failure(lambda: a.validate_python(data, strict=True),
                                                       pydantic_errors))(strict_pydantic(list[Record])),
                     "every error, read through errors()"),
        "msgspec": (lambda: (lambda m: expect_failure(lambda: m.convert(data, list[Record], strict=True)))(
            __import__("msgspec")), NOTE_FIRST),
        "fastjsonschema": (lambda: (lambda f: expect_failure(lambda: f(data)))(__import__("fastjsonschema").compile(
            {"type": "array", "items": RECORD_JSON_SCHEMA})), NOTE_FIRST),
        "jsonschema": (jsonschema_all, "every error (iter_errors)"),
        "typeguard": (lambda: (lambda f: expect_failure(lambda: f(data)))(typeguard_all(list[Record])), NOTE_FIRST),
    }


def json_cells(document, only=None):
    """The contenders over a JSON document (`document()` gives its bytes), or those named in `only`."""
    def kestrum(method, text=False):
        def setup():
            data = document().decode() if text else document()
            fn = getattr(kestrum_validator(list[RECORD_LITERAL]), method)
            return lambda: must_pass(fn(data))
        return setup

    def msgspec_typed():
        import msgspec

        doc = document()
        dec = msgspec.json.Decoder(list[msgspec_struct_types()], strict=True)
        return lambda: dec.decode(doc)

    def msgspec_typed_dict():
        import msgspec

        doc = document()
        dec = msgspec.json.Decoder(list[Record], strict=True)
        return lambda: dec.decode(doc)

    def pydantic():
        doc = document()
        adapter = strict_pydantic(list[Record])
        return lambda: adapter.validate_json(doc, strict=True)

    def orjson():
        import orjson

        doc = document()
        return lambda: orjson.loads(doc)

    def json_loads():
        doc = document()
        return lambda: json.loads(doc)

    def floor():
        doc = document()
        f = floor_module()
        return lambda: f.json_records(doc)

    cells = {
        "kestrum validate_json": (kestrum("validate_json"), "bytes in"),
        "kestrum load": (kestrum("load"), "bytes in; builds the objects"),
        "kestrum is_valid_json": (kestrum("is_valid_json"), "bytes in"),
        "kestrum validate_json str": (kestrum("validate_json", text=True), "str in"),
        "msgspec Struct": (msgspec_typed, "json.Decoder(list[Struct], strict=True); " + NOTE_BUILDS),
        "msgspec TypedDict": (msgspec_typed_dict, "json.Decoder(list[TypedDict], strict=True); " + NOTE_BUILDS),
        "pydantic": (pydantic, "validate_json(strict=True); " + NOTE_BUILDS),
        "orjson loads": (orjson, "parses only, no check"),
        "json.loads": (json_loads, "standard library; parses only, no check"),
        "floor": (floor, "simdjson DOM parse + type tests in C++"),
    }
    return cells if only is None else {k: cells[k] for k in only}


def w_json():
    doc = json_document()
    return json_cells(lambda: doc)


def w_compile():
    counter = iter(range(10**9))

    def fresh(make):
        """A setup whose call builds from a schema no earlier call has seen."""
        def setup():
            return lambda: make(next(counter))
        return setup

    def td(name, fields):
        return TypedDict(name, fields)

    def k(tag):
        return kestrum_validator(wide_python(tag, lambda n: {"x": int}))

    def p(tag):
        return strict_pydantic(td(f"W{tag}", wide_python(tag, lambda n: td(n, {"x": int}))))

    def m(tag):
        import msgspec

        return msgspec.json.Decoder(td(f"W{tag}", wide_python(tag, lambda n: td(n, {"x": int}))))

    def f(tag):
        return __import__("fastjsonschema").compile(wide_json_schema(tag))

    def j(tag):
        return jsonschema_validator(wide_json_schema(tag))

    return {
        "kestrum Validator": (fresh(k), ""),
        "pydantic": (fresh(p), "TypeAdapter of a typed dict (includes making the class)"),
        "msgspec": (fresh(m), "json.Decoder of a typed dict (includes making the class)"),
        "fastjsonschema": (fresh(f), "compile (generates Python code)"),
        "jsonschema": (fresh(j), "check_schema + validator"),
    }


NOTE_CONVERT = "convert(strict=True); " + NOTE_BUILDS
NOTE_PYDANTIC = "validate_python(strict=True); " + NOTE_BUILDS


def kestrum_cells(schema, data, more=()):
    """Our is_valid and validate rows over data(), and is_valid rows of the further
    (name, schema, note) in `more`."""
    def row(schema, method):
        def setup():
            fn, values = getattr(kestrum_validator(schema), method), data()
            return lambda: must_pass(fn(values))
        return setup

    cells = {"kestrum is_valid": (row(schema, "is_valid"), ""), "kestrum validate": (row(schema, "validate"), "")}
    for name, other, note in more:
        cells[f"kestrum {name}"] = (row(other, "is_valid"), note)
    return cells


def peer_cells(data, msgspec_schema=None, pydantic_schema=None, floor=None, msgspec_note=NOTE_CONVERT,
               pydantic_note=NOTE_PYDANTIC, floor_note="bare type tests in C++"):
    """msgspec's convert, pydantic's strict validate_python and the floor (floor(module, data) -> call)."""
    cells = {}
    if msgspec_schema is not None:
        def msgspec_setup():
            import msgspec

            schema, values = msgspec_schema(), data()
            return lambda: msgspec.convert(values, schema, strict=True)
        cells["msgspec"] = (msgspec_setup, msgspec_note)
    if pydantic_schema is not None:
        def pydantic_setup():
            adapter, values = strict_pydantic(pydantic_schema()), data()
            return lambda: adapter.validate_python(values, strict=True)
        cells["pydantic"] = (pydantic_setup, pydantic_note)
    if floor is not None:
        cells["floor"] = (lambda: floor(floor_module(), data()), floor_note)
    return cells


def w_constrained_ints():
    def msgspec_schema():
        import msgspec

        return list[Annotated[int, msgspec.Meta(ge=LOW, le=HIGH)]]

    def pydantic_schema():
        import pydantic

        return list[Annotated[int, pydantic.Field(ge=LOW, le=HIGH)]]

    reference = [("list[int] is_valid", list[int], "reference: the same list, no bounds")]
    return kestrum_cells(list[Annotated[int, Ge(LOW), Le(HIGH)]], bounded_ints, reference) | peer_cells(
        bounded_ints, msgspec_schema, pydantic_schema, lambda f, data: lambda: f.bounded_ints(data, LOW, HIGH),
        floor_note="exact int test + two C comparisons")


def dict_literal_row(kinds, tagged):
    """Ours once more, the kinds as dict literals joined by union(): the typed dicts are the peers' schema."""
    from kestrum import union

    return [("dict-literal", list[union(*kind_schemas(kinds, tagged))], "is_valid; union(*kinds) of dict literals")]


def w_tagged(kinds):
    def make():
        data = functools.partial(union_records, kinds, True)

        def pydantic_schema():
            import pydantic

            return list[Annotated[Union[tuple(kind_typed_dicts(kinds, True))], pydantic.Field(discriminator="type")]]

        def floor(f, data):
            table = {kind_tag(k): tuple(kind_fields(k).items()) for k in range(kinds)}
            return lambda: f.tagged(data, "type", table)

        return kestrum_cells(list[Union[tuple(kind_typed_dicts(kinds, True))]], data,
                             dict_literal_row(kinds, True)) | peer_cells(
            data, lambda: list[Union[tuple(kind_tagged_structs(kinds))]], pydantic_schema, floor,
            msgspec_note="convert(strict=True) into tagged Structs; " + NOTE_BUILDS,
            pydantic_note="discriminated union of typed dicts; " + NOTE_PYDANTIC,
            floor_note="the tag's kind from a dict, then its type tests, in C++")
    return make


def plain_loop(kinds):
    """What a user would write by hand: for each value, the first kind whose keys and exact types fit."""
    tables = [(len(fields), tuple(fields.items())) for fields in (kind_fields(k) for k in range(kinds))]

    def check(values):
        for v in values:
            if type(v) is not dict:
                return False
            size = len(v)
            for count, fields in tables:
                if size != count:
                    continue
                for key, t in fields:
                    if type(v.get(key)) is not t:
                        break
                else:
                    break
            else:
                return False
        return True
    return check


def w_untagged(kinds):
    def make():
        data = functools.partial(union_records, kinds, False)

        def loop():
            check, values = plain_loop(kinds), data()
            return lambda: must_pass(check(values))

        def floor(f, data):
            table = tuple(tuple(kind_fields(k).items()) for k in range(kinds))
            return lambda: f.untagged(data, table)

        return kestrum_cells(list[Union[tuple(kind_typed_dicts(kinds, False))]], data,
                             dict_literal_row(kinds, False)) | {
            "python loop": (loop, "reference: a plain Python loop of exact key and type tests, first kind that fits")
        } | peer_cells(data, None, lambda: list[Union[tuple(kind_typed_dicts(kinds, False))]], floor,
                       pydantic_note="smart union of typed dicts; " + NOTE_PYDANTIC,
                       floor_note="the same tests as the Python loop, in C++")
    return make


def w_patterns():
    def msgspec_schema():
        import msgspec

        return list[Annotated[str, msgspec.Meta(pattern=PATTERN)]]

    def pydantic_schema():
        import pydantic

        return list[Annotated[str, pydantic.Field(pattern=PATTERN)]]

    return kestrum_cells(list[Annotated[str, Regex(PATTERN)]], pattern_strs) | peer_cells(
        pattern_strs, msgspec_schema, pydantic_schema, lambda f, data: lambda: f.patterns(data, PATTERN),
        floor_note="exact str test + RE2 match in C++")


def w_json_large():
    return json_cells(functools.partial(cached_document, 50_000_000),
                      ["kestrum validate_json", "kestrum is_valid_json", "kestrum load", "msgspec Struct",
                       "msgspec TypedDict", "floor"])


# The load rows run twice: with the collector on, as every user runs, and off. A call that
# makes a million containers schedules a collection every few thousand of them; where the
# interpreter runs the scheduled ones (at a look at pending signals too) is part of its cost.
GC_ROWS = ["kestrum load", "orjson loads", "msgspec TypedDict"]
GC_ON, GC_OFF = " gc on", " gc off"


def with_collector(setup, on):
    def prepared():
        call = setup()
        (gc.enable if on else gc.disable)()
        return call
    return prepared


def w_load(target):
    def make():
        cells = json_cells(functools.partial(cached_document, target), GC_ROWS + ["json.loads", "kestrum is_valid_json"])
        out = {}
        for name in GC_ROWS:
            setup, note = cells.pop(name)
            out[name + GC_ON] = (with_collector(setup, True), note + "; collector on")
            out[name + GC_OFF] = (with_collector(setup, False), note + "; collector off")
        return out | cells
    return make


# The JSON routes: the shapes of everyday JSON APIs, each a document of about 200,000 values,
# through is_valid_json beside the bare parse (the same document through
# Validator(object).is_valid_json), simdjson's own DOM parse of it, msgspec's typed decode,
# orjson and our load. One summary table shows them all (print_routes).

ROUTE_VALUES = 200_000
COLOURS = ["red", "green", "blue"]
CODES = [f"code{i:04d}" for i in range(1000)]
STATUSES = [200, 404, 500]


def route_literal(choices):
    return (lambda: list[Literal[tuple(choices)]],
            lambda: [choices[(i * 7919) % len(choices)] for i in range(ROUTE_VALUES)])


def route_bounded():
    def msgspec_type():
        import msgspec

        return list[Annotated[int, msgspec.Meta(ge=LOW, le=HIGH)]]
    return (lambda: list[Annotated[int, Ge(LOW), Le(HIGH)]], lambda: bounded_ints()[:ROUTE_VALUES], msgspec_type)


def route_map():
    return (lambda: dict[str, int], lambda: {f"key{i}": i % 1000 for i in range(ROUTE_VALUES)})


def route_map_lists():
    return (lambda: dict[str, list[int]], lambda: {f"key{i}": [i % 100, i % 7] for i in range(ROUTE_VALUES // 2)})


def click_key_typed_dicts():
    return (TypedDict("Click", {"type": Literal["click"], "x": int, "y": int}),
            TypedDict("KeyPress", {"type": Literal["key"], "code": str}))


def route_tagged():
    def msgspec_type():
        import msgspec

        click = msgspec.defstruct("ClickS", [("x", int), ("y", int)], tag_field="type", tag="click",
                                  forbid_unknown_fields=True)
        key = msgspec.defstruct("KeyS", [("code", str)], tag_field="type", tag="key", forbid_unknown_fields=True)
        return list[Union[click, key]]

    def values():
        return [{"type": "click", "x": i % 1920, "y": i % 1080} if i % 3 else {"type": "key", "code": f"K{i % 90}"}
                for i in range(ROUTE_VALUES // 2)]
    return (lambda: list[Union[click_key_typed_dicts()]], values, msgspec_type)


def route_floats():
    return (lambda: list[float], lambda: [(i * 7919 % 100_000) / 100 for i in range(ROUTE_VALUES)])


ITEM = TypedDict("Item", {"id": int, "name": str, "price": float, "in_stock": bool, "category": str})


def route_typed_dict():
    return (lambda: list[ITEM],
            lambda: [{"id": i, "name": f"item {i}", "price": (i % 1000) / 4, "in_stock": i % 2 == 0,
                      "category": COLOURS[i % 3]} for i in range(ROUTE_VALUES // 4)])


def route_pattern():
    def msgspec_type():
        import msgspec

        return list[Annotated[str, msgspec.Meta(pattern=PATTERN)]]
    return (lambda: list[Annotated[str, Regex(PATTERN)]], lambda: (pattern_strs() * 2)[:ROUTE_VALUES], msgspec_type)


ROUTES = [
    ("route_lit3", "list[Literal[3 strs]]", route_literal(COLOURS)),
    ("route_lit100", "list[Literal[100 strs]]", route_literal(NAMES)),
    ("route_lit1000", "list[Literal[1000 strs]]", route_literal(CODES)),
    ("route_lit_ints", "list[Literal[3 ints]]", route_literal(STATUSES)),
    ("route_bounded", f"list[int] with ge={LOW}, le={HIGH}", route_bounded()),
    ("route_map", "dict[str, int], 200,000 keys", route_map()),
    ("route_map_lists", "dict[str, list[int]], 100,000 keys", route_map_lists()),
    ("route_tagged", "tagged union of 2 typed dicts, 100,000", route_tagged()),
    ("route_floats", "list[float]", route_floats()),
    ("route_typed_dict", "5-field typed dict, 50,000", route_typed_dict()),
    ("route_pattern", "list[str] with a pattern", route_pattern()),
]
ROUTE_ROWS = ["kestrum is_valid_json", "kestrum validate_json", "kestrum load", "parse", "simdjson parse",
              "msgspec", "orjson loads"]


def w_route(route):
    schema, values = route[0], route[1]
    msgspec_type = route[2] if len(route) > 2 else schema

    @functools.cache
    def document():
        return json.dumps(values()).encode()

    def ours(method, of=None):
        def setup():
            doc, fn = document(), getattr(kestrum_validator(of or schema()), method)
            return lambda: must_pass(fn(doc))
        return setup

    def msgspec():
        import msgspec

        doc, dec = document(), msgspec.json.Decoder(msgspec_type(), strict=True)
        return lambda: dec.decode(doc)

    def orjson():
        import orjson

        doc = document()
        return lambda: orjson.loads(doc)

    def simdjson():
        doc, f = document(), floor_module()
        return lambda: f.json_parse(doc)

    return lambda: {
        "kestrum is_valid_json": (ours("is_valid_json"), "bytes in"),
        "kestrum validate_json": (ours("validate_json"), "bytes in"),
        "kestrum load": (ours("load"), "bytes in; builds the objects"),
        "parse": (ours("is_valid_json", object), "Validator(object).is_valid_json: the bare parse"),
        "simdjson parse": (simdjson, "simdjson's DOM parse alone, in C++"),
        "msgspec": (msgspec, "json.Decoder(strict=True) of the same type; " + NOTE_BUILDS),
        "orjson loads": (orjson, "parses only, no check"),
    }


# Records of many optional fields: a JSON object's members find their fields by the
# record's table, whatever their order, so a record costs what dict[str, int] costs on
# the same document. An open record's document holds 100,000 undeclared keys with the
# fields scattered among them; a closed record's holds its fields, shuffled and repeated
# to 100,000 members (a repeated key counts with its last value).

WIDE_MEMBERS = 100_000


def w_wide_record(fields, closed):
    def schema():
        names = {f"field{i}?": int for i in range(fields)}
        return names if closed else {**names, str: int}

    @functools.cache
    def document():
        rnd = random.Random(fields)
        names = [f"field{i}" for i in range(fields)]
        if closed:
            keys = [names[i % fields] for i in range(WIDE_MEMBERS)]
            rnd.shuffle(keys)
        else:
            keys = [f"key{i}" for i in range(WIDE_MEMBERS)]
            for name in names:
                keys.insert(rnd.randrange(len(keys) + 1), name)
        return ("{" + ",".join(f'"{k}":{i % 1000}' for i, k in enumerate(keys)) + "}").encode()

    def ours(of):
        def setup():
            doc, fn = document(), kestrum_validator(of()).is_valid_json
            return lambda: must_pass(fn(doc))
        return setup

    return lambda: {
        "kestrum record": (ours(schema), "is_valid_json"),
        "kestrum map": (ours(lambda: dict[str, int]), "dict[str, int].is_valid_json of the same document"),
    }


class Fresh:
    """A compile cell: make() builds a schema no earlier call has seen and a value it admits (not
    timed); compile(schema, value) is the timed work and returns what a user keeps to check with.
    `keep` of them are made and kept alive at once to measure the memory each holds."""

    def __init__(self, make, compile, keep):
        self.make, self.compile, self.keep = make, compile, keep


def w_fresh(fresh, keep):
    """Our Validator beside msgspec's first convert of a fresh schema; fresh(tag) -> (schema, value)."""
    def make():
        counter = iter(range(10**9))

        def make_schema():
            return fresh(next(counter))

        def ours():
            from kestrum import Validator

            return Fresh(make_schema, lambda schema, value: Validator(schema), keep)

        def msgspec():
            import msgspec

            def convert(schema, value):
                # The type information stays on the schema (typed dicts and Literals), as long
                # as the schema does; the converted value is dropped.
                msgspec.convert(value, schema, strict=True)
            return Fresh(make_schema, convert, keep)

        return {
            "kestrum Validator": (ours, ""),
            "msgspec convert": (msgspec, "first convert(strict=True) of the schema: builds its type information, "
                                         "converts one value"),
        }
    return make


# Error reports of failures deep in recursive values, the shapes whose reports once grew
# faster than their documents: an intersection of two records that both recurse into the
# same field, a union of such records, and records with data at every level before the
# nested one. Each document fails only at its innermost level; an array of them makes
# about ERROR_BYTES of JSON at every depth, so that time per byte compares across depths.

ERROR_BYTES = 72_000
ERROR_DEPTHS = (15, 120)
ERROR_PAD = "[" + ",".join(map(str, range(1000))) + "]"
ERROR_SHAPES = {
    "intersection": (
        lambda s: __import__("kestrum").intersection({"a?": s, "x?": int, str: object},
                                                     {"a?": s, "y?": int, str: object}),
        lambda d: '{"a":' * d + '{"x": "s", "y": "s"}' + "}" * d,
    ),
    "union": (
        lambda s: __import__("kestrum").union({"a": s, "x": int, str: object}, {"a": s, "y": int, str: object}, int),
        lambda d: '{"a":' * d + "1" + "}" * d,
    ),
    "padded records": (
        lambda s: {"pad?": list[int], "n?": s, "v?": int},
        lambda d: ('{"pad": %s, "n":' % ERROR_PAD) * d + '{"v": "x"}' + "}" * d,
    ),
}
ERROR_ROUTES = ["kestrum validate_json", "kestrum load", "kestrum validate", "kestrum validate_json fail_fast"]


def error_case(shape, depth):
    """The validator of list[shape] and a JSON array of documents of `depth` levels."""
    from kestrum import Validator, recursive

    body, document = ERROR_SHAPES[shape]
    one = document(depth)
    count = max(1, ERROR_BYTES // len(one))
    return Validator(list[recursive(body)]), "[" + ",".join([one] * count) + "]", count


def w_error_report(shape, depth):
    def make():
        def cell(method):
            def setup():
                v, document, _ = error_case(shape, depth)
                value = json.loads(document)
                calls = {
                    "kestrum validate_json": lambda: v.validate_json(document),
                    "kestrum validate_json fail_fast": lambda: v.validate_json(document, fail_fast=True),
                    "kestrum load": lambda: v.load(document),
                    "kestrum validate": lambda: v.validate(value),
                }
                return expect_failure(calls[method])
            return setup, ""

        return {method: cell(method) for method in ERROR_ROUTES}
    return make


def print_error_reports(results):
    """Per shape and route: time per byte of JSON at each depth and their ratio; the records
    per document; validate_json's peak memory beside the records it returns."""
    names = [(shape, [f"errors_{shape.replace(' ', '_')}_{d}" for d in ERROR_DEPTHS]) for shape in ERROR_SHAPES]
    names = [(shape, ws) for shape, ws in names if all(w in results for w in ws)]
    if not names:
        return
    from kestrum import ValidationError

    lo, hi = ERROR_DEPTHS
    print(f"\nError reports of failures deep in recursive values: arrays of documents of {lo} and {hi} levels "
          f"(about {ERROR_BYTES // 1000} KB each); ns per byte of JSON (median over rounds), the ratio of the "
          f"deep one's to the shallow one's, records per document, and validate_json's peak memory")
    print(f"  {'shape':<16} {'route':<26} {f'ns/B at {lo}':>11} {f'ns/B at {hi}':>12} {'ratio':>7}")
    for shape, workloads in names:
        per_byte = {}
        for w, depth in zip(workloads, ERROR_DEPTHS):
            _, document, _ = error_case(shape, depth)
            for route in ERROR_ROUTES:
                times = [s["time"] for s in results[w].get(route, []) if "time" in s]
                per_byte[route, depth] = statistics.median(times) / len(document) * 1e9 if times else None
        for route in ERROR_ROUTES:
            a, b = per_byte[route, lo], per_byte[route, hi]
            if a is None or b is None:
                continue
            print(f"  {shape:<16} {route.removeprefix('kestrum '):<26} {a:11.1f} {b:12.1f} {b / a:6.2f}x")
        for w, depth in zip(workloads, ERROR_DEPTHS):
            v, document, count = error_case(shape, depth)
            try:
                v.validate_json(document)
                records = 0
            except ValidationError as e:
                records = len(e.errors)
            peaks = [s["peak"] for s in results[w].get("kestrum validate_json", []) if s.get("peak") is not None]
            peak = f"{statistics.median(peaks) / 1e6:.1f} MB" if peaks else "-"
            print(f"  {shape:<16} {depth} levels: {records / count:g} records per document, {records:,} in all; "
                  f"validate_json peak {peak}")


# name, title, maker, our rows (the ratios are taken against these), memory figures: "peak" (of
# one call), "kept" (resident after two calls), "each" (per schema compiled and kept alive)
OBJECTS = ["kestrum is_valid", "kestrum validate"]
JSON_MEMORY = ("peak", "kept")
LITERAL_ROW = "kestrum dict-literal"
WORKLOADS = [
    ("list_int", "list[int], 1,000,000 ints", w_list_int, OBJECTS, ()),
    ("records_literal", "10,000 records of 7 fields, dict-literal schema (the peers take the typed dict: next table)", w_records(RECORD_LITERAL),
     OBJECTS, ()),
    ("records_typed", "10,000 records of 7 fields, typed-dict schema", w_records(Record), OBJECTS, ()),
    ("literals", "union of 100 str literals, 100,000 strs", w_literals, OBJECTS, ()),
    ("json", "the records as a 5 MB JSON document", w_json,
     ["kestrum validate_json", "kestrum load", "kestrum is_valid_json", "kestrum validate_json str"], JSON_MEMORY),
    ("failing", "10,000 records, each wrong once, all errors collected", w_failing, ["kestrum validate"], ()),
    ("compile", "compiling a 100-field schema", w_compile, ["kestrum Validator"], ()),
    ("constrained_ints", f"list[Annotated[int, ge={LOW}, le={HIGH}]], 1,000,000 ints", w_constrained_ints, OBJECTS, ()),
    ("tagged_10", "union of 10 record kinds tagged by a Literal field, 100,000 records of 2 to 4 scalars",
     w_tagged(10), OBJECTS + [LITERAL_ROW], ()),
    ("tagged_100", "union of 100 record kinds tagged by a Literal field, 100,000 records of 2 to 4 scalars",
     w_tagged(100), OBJECTS + [LITERAL_ROW], ()),
    ("untagged_100", "untagged union of 100 record kinds (distinct key sets; msgspec has no such union), "
     "100,000 records", w_untagged(100), OBJECTS + [LITERAL_ROW], ()),
    ("patterns", f"str with pattern {PATTERN}, 100,000 strs", w_patterns, OBJECTS, ()),
    ("json_50mb", "the records as a 50 MB JSON document", w_json_large,
     ["kestrum validate_json", "kestrum is_valid_json", "kestrum load"], JSON_MEMORY),
] + [(f"load_{size}mb", f"load: the records as a {size} MB JSON document", w_load(int(float(size) * 1_000_000)),
       ["kestrum load" + GC_ON, "kestrum load" + GC_OFF], JSON_MEMORY + ("collections",))
      for size in ("0.2", "2", "20", "100")
] + [
    ("compile_td10", "compiling a fresh typed dict of 10 fields", w_fresh(lambda t: fresh_typed_dict(10, t), 2000),
     ["kestrum Validator"], ("each",)),
    ("compile_td1000", "compiling a fresh typed dict of 1,000 fields",
     w_fresh(lambda t: fresh_typed_dict(1_000, t), 40), ["kestrum Validator"], ("each",)),
    ("compile_td10000", "compiling a fresh typed dict of 10,000 fields",
     w_fresh(lambda t: fresh_typed_dict(10_000, t), 6), ["kestrum Validator"], ("each",)),
    ("compile_literal", "compiling a fresh Literal of 10,000 strs", w_fresh(fresh_literal, 40),
     ["kestrum Validator"], ("each",)),
    ("compile_nested", "compiling generics 5 deep, list[dict[str, list[dict[str, list[int]]]]] (a new alias each call)",
     w_fresh(fresh_nested, 5000), ["kestrum Validator"], ("each",)),
] + [(f"wide_{kind}_{n}", f"record of {n:,} optional fields, {kind}, {WIDE_MEMBERS:,} members out of order",
       w_wide_record(n, kind == "closed"), ["kestrum record"], ())
      for n in (65, 1000) for kind in ("open", "closed")
] + [(name, title, w_route(route), ["kestrum is_valid_json"], ()) for name, title, route in ROUTES
] + [(f"errors_{shape.replace(' ', '_')}_{d}", f"errors: {shape}, {d} levels", w_error_report(shape, d), ERROR_ROUTES,
      ("peak",)) for shape in ERROR_SHAPES for d in ERROR_DEPTHS]
# Names that --only takes for several workloads at once.
GROUPS = {
    "unions": ["tagged_10", "tagged_100", "untagged_100"],
    "load": ["load_0.2mb", "load_2mb", "load_20mb", "load_100mb"],
    "compile_table": ["compile_td10", "compile_td1000", "compile_td10000", "compile_literal", "compile_nested"],
    "json_routes": [name for name, _, _ in ROUTES],
    "wide_records": [f"wide_{kind}_{n}" for n in (65, 1000) for kind in ("open", "closed")],
    "error_reports": [f"errors_{shape.replace(' ', '_')}_{d}" for shape in ERROR_SHAPES for d in ERROR_DEPTHS],
}
ROUTE_NAMES = set(GROUPS["json_routes"]) | set(GROUPS["error_reports"])
BY_NAME = {w[0]: w for w in WORKLOADS}


# ---------------------------------------------------------------------------------------
# One cell, in its own process


def _status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def peak_of(call):
    """Bytes of resident memory one call adds at its peak, above what the process holds."""
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the high-water mark
    except OSError:
        return None
    before = _status("VmRSS")
    result = call()
    peak = _status("VmHWM")
    del result
    return max(0, peak - before)


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def held_each(workload, contender):
    """Bytes held per compiled schema, with `keep` of them alive at once; run in a process whose
    Python objects come from malloc too (PYTHONMALLOC=malloc), so that malloc's count of bytes in
    use covers our C++ memory and the interpreter's alike. (Resident size would not: freed memory
    the interpreter keeps in its pools is reused without growing it.) The schemas and their values
    are made first, so that only what compiling adds is counted."""
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = _MallInfo2

    def in_use():
        gc.collect()
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    fresh = BY_NAME[workload][2]()[contender][0]()
    fresh.compile(*fresh.make())  # first-use tables and imports are not the schema's
    made = [fresh.make() for _ in range(fresh.keep)]
    before = in_use()
    kept = [fresh.compile(*m) for m in made]
    grown = in_use() - before
    del kept
    return max(0, grown) / fresh.keep


def held_each_in_child(workload, contender):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--held-each", workload, contender],
                          env=dict(os.environ, PYTHONMALLOC="malloc"), capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("memory per schema: " + (proc.stderr.strip().splitlines() or ["failed"])[-1])
    return json.loads(proc.stdout)


def run_cell(workload, contender):
    _, _, make, _, measures = BY_NAME[workload]
    cells = make()
    setup, _ = cells[contender]
    try:
        prepared = setup()
    except ImportError as e:
        return {"error": f"not installed: {e.name}"}
    if isinstance(prepared, Fresh):
        def call():
            return prepared.compile(*prepared.make())

        def timed():
            made = prepared.make()
            t = time.perf_counter()
            prepared.compile(*made)
            return time.perf_counter() - t
    else:
        call = prepared

        def timed():
            t = time.perf_counter()
            call()
            return time.perf_counter() - t
    out = {}
    gc.collect()
    held = _status("VmRSS")
    # The first call, in a process that has not yet reused freed memory, shows the peak.
    t = time.perf_counter()
    if "peak" in measures:
        out["peak"] = peak_of(call)
    else:
        call()
    warm = time.perf_counter() - t
    # A slow call is timed once more; a fast one gets a second warm-up (the first calls
    # after building the data run cold), then at least MIN_CALLS and on until BUDGET
    # seconds are spent, at most MAX_CALLS.
    want = 1 if warm > SLOW else MIN_CALLS
    if "kept" in measures:
        call()  # what stays after a second call is what a process that keeps calling holds
        gc.collect()
        out["kept"] = max(0, _status("VmRSS") - held)
    elif warm <= SLOW:
        call()
    if "each" in measures:
        out["each"] = held_each_in_child(workload, contender)
    times, spent = [], 0.0
    collected = collections()
    while len(times) < want or (want > 1 and spent < BUDGET and len(times) < MAX_CALLS):
        times.append(timed())
        spent += times[-1]
    if "collections" in measures:
        out["collections"] = (collections() - collected) / len(times)
    out["time"] = statistics.median(times)
    return out


def collections():
    """The collections the cyclic collector has run in this process, all generations."""
    return sum(g["collections"] for g in gc.get_stats())


# ---------------------------------------------------------------------------------------
# The driver


def build_floor(out_dir):
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        sys.exit("the floor needs a C++ compiler")
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "_kestrum_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(FLOOR_SOURCE):
        re2 = subprocess.run(["pkg-config", "--cflags", "--libs", "re2"], check=True, capture_output=True,
                             text=True).stdout.split()
        subprocess.run([compiler, "-std=c++23", "-O2", "-fPIC", "-shared", "-fvisibility=hidden",
                        "-I" + sysconfig.get_paths()["include"], FLOOR_SOURCE, "-lsimdjson", *re2, "-o", out],
                       check=True)
    return out


def fmt_ms(s):
    ms = s * 1000
    return f"{ms:.3f}" if ms < 1 else f"{ms:.2f}" if ms < 100 else f"{ms:.0f}"


def fmt_ratio(r):
    if r < 0.01:
        return f"{r:.1g}x"
    return f"{r:.2f}x" if r < 10 else f"{r:.1f}x" if r < 100 else f"{r:.0f}x"


# The memory figures' columns: heading and the bytes of their unit.
MEASURE_COLUMNS = {"peak": ("peak MB", 1e6), "kept": ("kept MB", 1e6), "each": ("KB each", 1e3),
                   "collections": ("gc/call", 1)}


def print_table(results, runs):
    print(f"\nPython {sys.version.split()[0]}; each cell in a fresh process, {runs} rounds; "
          f"median (min-max) of the per-process medians of {MIN_CALLS} to {MAX_CALLS} calls after a warm-up")
    print("peak MB: one call's peak above the resident size before it; kept MB: resident after two calls above "
          "the size before them; KB each: bytes in use per compiled schema, many kept alive at once; "
          "gc/call: collections of the cyclic collector per timed call")
    for name, title, make, ours, measures in WORKLOADS:
        if name not in results or name in ROUTE_NAMES:
            continue
        cells = results[name]
        notes = {k: v[1] for k, v in make_notes(name).items()}
        print(f"\n{title}")
        print(f"  {'contender':<26} {'median ms':>10} {'min-max ms':>19}"
              + "".join(f" {MEASURE_COLUMNS[m][0]:>8}" for m in measures) + "  note")
        med = {}
        for contender, samples in cells.items():
            errs = [s["error"] for s in samples if "error" in s]
            if errs:
                print(f"  {contender:<26} {errs[0]}")
                continue
            times = [s["time"] for s in samples]
            med[contender] = statistics.median(times)
            spread = f"{fmt_ms(min(times))}-{fmt_ms(max(times))}"
            memory = ""
            for m in measures:
                figures = [s[m] for s in samples if s.get(m) is not None]
                unit = MEASURE_COLUMNS[m][1]
                memory += f" {statistics.median(figures) / unit:8.1f}" if figures else f" {'-':>8}"
            print(f"  {contender:<26} {fmt_ms(med[contender]):>10} {spread:>19}{memory}  {notes.get(contender, '')}")
        # A workload's cells run seconds apart within a round: a ratio is taken within a round,
        # then the median over the rounds, so that drift of the machine cancels out.
        times = {c: [s.get("time") for s in samples] for c, samples in cells.items() if c in med}

        def ratio(a, b):
            pairs = [x / y for x, y in zip(times[a], times[b]) if x and y]
            return statistics.median(pairs)

        print("  ratios, the median over rounds of each round's own: peer time / ours (above 1: we are faster);"
              " floor: ours / floor time")
        for our in ours:
            if our not in med:
                continue
            # A row run with the collector on or off meets the peers run the same way.
            mode = next((m for m in (GC_ON, GC_OFF) if our.endswith(m)), "")
            parts = [f"{c.removeprefix('kestrum ') if c.startswith('kestrum') else c} {fmt_ratio(ratio(c, our))}"
                     for c in med if c not in ours and c != "floor"
                     and (not mode or c.endswith(mode) or not c.endswith((GC_ON, GC_OFF)))]
            floor = f" | {fmt_ratio(ratio(our, 'floor'))} the floor" if "floor" in med else ""
            print(f"    {our.removeprefix('kestrum '):<16} " + ", ".join(parts) + floor)
    print_routes(results)
    print_error_reports(results)


def round_ratio(samples_a, samples_b):
    """The median over rounds of each round's own ratio of two cells' times (drift cancels out)."""
    pairs = [a["time"] / b["time"] for a, b in zip(samples_a, samples_b) if "time" in a and "time" in b]
    return statistics.median(pairs) if pairs else None


def print_routes(results):
    """The JSON routes in one table: is_valid_json, and each other cell's time over it or its
    time over another, as the median over rounds of each round's own ratio."""
    routes = [(name, title) for name, title, _ in ROUTES if name in results]
    if not routes:
        return
    columns = [  # heading, numerator, denominator
        ("over parse", "kestrum is_valid_json", "parse"),
        ("validate_json/it", "kestrum validate_json", "kestrum is_valid_json"),
        ("msgspec/it", "msgspec", "kestrum is_valid_json"),
        ("orjson/it", "orjson loads", "kestrum is_valid_json"),
        ("load/it", "kestrum load", "kestrum is_valid_json"),
        ("parse/simdjson", "parse", "simdjson parse"),
    ]
    print(f"\nJSON routes: is_valid_json of documents of about {ROUTE_VALUES:,} values; \"parse\" is "
          "Validator(object).is_valid_json of the same document; a/b: the median over rounds of a's time over b's")
    print(f"  {'shape':<40} {'is_valid_json ms':>16}" + "".join(f" {c[0]:>16}" for c in columns)
          + f" {'parse ms':>9} {'simdjson ms':>11}")
    for name, title in routes:
        cells = results[name]

        def median_ms(cell):
            times = [s["time"] for s in cells.get(cell, []) if "time" in s]
            return fmt_ms(statistics.median(times)) if times else "-"

        row = f"  {title:<40} {median_ms('kestrum is_valid_json'):>16}"
        for _, a, b in columns:
            r = round_ratio(cells.get(a, []), cells.get(b, []))
            row += f" {fmt_ratio(r) if r is not None else '-':>16}"
        print(row + f" {median_ms('parse'):>9} {median_ms('simdjson parse'):>11}")
        errors = [f"{c}: {s['error']}" for c, samples in cells.items() for s in samples[:1] if "error" in s]
        for e in errors:
            print(f"    {e}")


_NOTES = {}


def make_notes(name):
    if name not in _NOTES:
        _NOTES[name] = BY_NAME[name][2]()
    return _NOTES[name]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5, help="rounds (fresh processes per cell), default 5")
    ap.add_argument("--only", nargs="*", choices=list(BY_NAME) + list(GROUPS),
                    help="workloads to run (default: all); " + "; ".join(f"{g}: {' '.join(n)}" for g, n in GROUPS.items()))
    ap.add_argument("--floor-dir", default=os.path.join(ROOT, "build", "bench-floor"))
    ap.add_argument("--data-dir", default=data_dir(), help="where the large JSON documents are kept once made")
    ap.add_argument("--cell", nargs=2, metavar=("WORKLOAD", "CONTENDER"), help=argparse.SUPPRESS)
    ap.add_argument("--held-each", nargs=2, metavar=("WORKLOAD", "CONTENDER"), help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.cell:
        print(json.dumps(run_cell(*args.cell)))
        return
    if args.held_each:
        print(json.dumps(held_each(*args.held_each)))
        return

    env = dict(os.environ, KESTRUM_BENCH_FLOOR=build_floor(args.floor_dir), KESTRUM_BENCH_DATA=args.data_dir)
    only = {n for name in args.only or () for n in GROUPS.get(name, [name])}
    chosen = [w for w in WORKLOADS if not only or w[0] in only]
    plan = [(w[0], c) for w in chosen for c in make_notes(w[0])]
    results = {w[0]: {c: [] for c in make_notes(w[0])} for w in chosen}
    _NOTES.clear()  # the data built for the notes is not needed again
    started = time.perf_counter()
    for r in range(args.runs):
        for workload, contender in plan:
            proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--cell", workload, contender],
                                  env=env, capture_output=True, text=True)
            if proc.returncode != 0:
                tail = proc.stderr.strip().splitlines()[-1:] or [f"exit {proc.returncode}"]
                results[workload][contender].append({"error": "failed: " + tail[0]})
            else:
                results[workload][contender].append(json.loads(proc.stdout.strip().splitlines()[-1]))
        print(f"round {r + 1}/{args.runs} done ({time.perf_counter() - started:.0f} s)", file=sys.stderr)
    print_table(results, args.runs)


if __name__ == "__main__":
    main()
