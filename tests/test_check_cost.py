"""A check's work grows with the document, never with its depth alone: the quick
routes hand a value that they cannot settle to the exact rule without walking it
again, so a failure deep in nested objects, lists and unions costs each route one
walk of each level. Each case runs in a child interpreter with a generous
timeout: a route that walked a failing value again at every level would take
years at these depths, and the timeout turns that into a failure instead of a
hung suite. The routes must also agree: is_valid_json, validate_json, load and
the checks of json.loads(doc) give the same answer and the same error records."""

import json
import subprocess
import sys
import textwrap

import pytest

from kestrum._kestrum import MAX_SCHEMA_DEPTH, ValidationError, Validator

from timing import fastest

# The JSON nesting limit: 200 containers may enclose a value.
NESTING_LIMIT = 200
# A schema written out, with no recursion, nests at most this many containers
# above its int.
WRITTEN_LIMIT = MAX_SCHEMA_DEPTH - 1
# At most this many expansions of recursive definitions are live at once.
RECURSION_LIMIT = 128

# name: (schema expression, over `s` the recursive schema itself, or over
# `depth` the levels written out; document of n levels of containers). Each
# document fails at its innermost level, or at the recursion limit when it
# goes past it; those of MEMBERS fail only there.
DEEP = {
    "map of itself": ("recursive(lambda s: dict[str, s])",
                      lambda n: '{"a":' * n + "1" + "}" * n),
    "map of lists of itself": ("recursive(lambda s: dict[str, list[s]])",
                               lambda n: '{"a":[' * (n // 2) + "1" + "]}" * (n // 2)),
    "open record of itself": ("recursive(lambda s: {'x?': int, str: s})",
                              lambda n: '{"x": 1, "a":' * n + "1" + "}" * n),
    "record with a field": ("recursive(lambda s: {'v': int, 'k?': s})",
                            lambda n: '{"v": 1, "k":' * (n - 1) + '{"v": "x"}' + "}" * (n - 1)),
    # Every key repeats: the first value of each fails, the last one counts.
    "map with repeated keys": ("recursive(lambda s: dict[str, s])",
                               lambda n: '{"a": 1, "a":' * n + '"x"' + "}" * n),
    "map with repeated keys, a member": ("recursive(lambda s: dict[str, s])",
                                         lambda n: '{"a": 1, "a":' * n + "{}" + "}" * n),
    "tagged union of records": (
        "recursive(lambda s: union({'t': Literal['a'], 'k?': s}, {'t': Literal['b'], 'k?': s, 'n?': int}))",
        lambda n: "".join('{"t": "%s", "k":' % "ab"[i % 2] for i in range(n - 1)) + '{"t": "c"}' + "}" * (n - 1)),
    "untagged union of records": (
        "recursive(lambda s: union({'a': s}, {'a': s, 'b?': int}, {'c': int}))",
        lambda n: '{"a":' * (n - 1) + '{"a": 1}' + "}" * (n - 1)),
    "lists and maps": ("recursive(lambda s: union(int, list[s], dict[str, s]))",
                       lambda n: '[{"a":' * (n // 2) + '"x"' + "}]" * (n // 2)),
    "list of itself": ("recursive(lambda s: list[s])",
                       lambda n: "[" * n + "1" + "]" * n),
    # Nesting written out, with no recursion: one node a level, as deep as
    # the document goes up to the deepest schema (a validator a level, each
    # written within a shallow one).
    "nested maps": ("nested(lambda t: Validator(dict[str, t]), depth)",
                    lambda n: '{"a":' * n + '"x"' + "}" * n),
    "nested open records": ("nested(lambda t: Validator({'x?': int, str: t}), depth)",
                            lambda n: '{"x": 1, "a":' * n + '"x"' + "}" * n),
}
MEMBERS = {"map with repeated keys, a member"}


def levels(name, depth):
    """The levels of a case at depth: a schema written out (an expression over
    depth) stops at the deepest there is."""
    return min(depth, WRITTEN_LIMIT) if "depth" in DEEP[name][0] else depth

ROUTES = textwrap.dedent(
    """
    import json, sys
    from typing import Literal
    from kestrum import ValidationError, Validator, recursive, union

    def nested(wrap, depth):
        t = int
        for _ in range(depth):
            t = wrap(t)
        return t

    def errors(call):
        try:
            call()
        except ValidationError as e:
            return [e.errors, str(e)]
        return None

    depth = int(sys.argv[2])
    v = Validator(eval(sys.argv[1]))
    doc = sys.stdin.read()
    value = json.loads(doc)
    print(json.dumps({
        "is_valid_json": v.is_valid_json(doc),
        "is_valid": v.is_valid(value),
        "validate_json": errors(lambda: v.validate_json(doc)),
        "validate_json fail_fast": errors(lambda: v.validate_json(doc, fail_fast=True)),
        "load": errors(lambda: v.load(doc)),
        "validate": errors(lambda: v.validate(value)),
        "validate fail_fast": errors(lambda: v.validate(value, fail_fast=True)),
    }))
    """
)


def routes(name, depth):
    """What each route gives for case name at depth, in a child interpreter."""
    schema, document = DEEP[name]
    n = levels(name, depth)
    done = subprocess.run([sys.executable, "-c", ROUTES, schema, str(n)], input=document(n), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("depth", [40, NESTING_LIMIT])
@pytest.mark.parametrize("name", sorted(DEEP))
def test_a_deep_failure_is_walked_once_and_reported_as_the_python_check_reports_it(name, depth):
    got = routes(name, depth)
    member = name in MEMBERS and depth < RECURSION_LIMIT
    assert got["is_valid_json"] is got["is_valid"] is member
    assert (got["validate"] is None) is member
    assert got["validate_json"] == got["load"] == got["validate"]
    assert got["validate_json fail_fast"] == got["validate fail_fast"]


# The records of a few cases, read: the innermost level fails, and past the
# recursion limit the limit itself is the failure.
PLACES = [
    ("map of itself", 40, "dict_type", 40),
    ("map of itself", NESTING_LIMIT, "recursion_limit", RECURSION_LIMIT),
    ("nested maps", 40, "int_type", 40),
    ("nested maps", NESTING_LIMIT, "int_type", WRITTEN_LIMIT),
]


@pytest.mark.parametrize("name, depth, code, length", PLACES)
def test_the_deepest_failures_name_their_place(name, depth, code, length):
    got = routes(name, depth)
    [record] = got["validate"][0]
    assert (record["code"], record["path"]) == (code, ["a"] * length)


# ---- records of many fields ---------------------------------------------------------------
#
# A JSON object's members find their fields by the record's table, as a dict's keys
# do, whatever their order: the cost of a record is that of a map on the same
# document, not that times its number of fields. The margin is wide (scanning the
# fields for each member costs hundreds of times more here), and each figure is the
# least of several calls, which load on the machine only raises.


FIELDS = 4000
KEYS = 50_000


def wide_document(closed):
    """Members that name the fields out of their declared order, and, for an open
    record, undeclared keys among them; a closed record's document repeats its
    fields instead."""
    names = [f"f{(i * 7919) % FIELDS}" for i in range(FIELDS)]
    if closed:
        members = [(names[i % FIELDS], i) for i in range(KEYS)]
    else:
        members = [(f"k{i}", i) for i in range(KEYS)]
        for i, name in enumerate(names):
            members[(i * 12) % KEYS] = (name, i)
    return "{" + ",".join(f'"{k}":{v}' for k, v in members) + "}"


@pytest.mark.parametrize("closed", [False, True], ids=["open", "closed"])
def test_a_record_of_many_fields_costs_what_a_map_costs(closed):
    fields = {f"f{i}?": int for i in range(FIELDS)}
    record = Validator(fields if closed else {**fields, str: int})
    plain = Validator(dict[str, int])
    document = wide_document(closed)
    assert record.is_valid_json(document) and plain.is_valid_json(document)
    ratio = fastest(lambda: record.is_valid_json(document), 7) / fastest(lambda: plain.is_valid_json(document), 7)
    assert ratio < 20, ratio


# ---- records nested in records ----------------------------------------------------------------
#
# A record whose fields settle by their types takes a quick route through the records
# nested in it; when that fails, the exact rule meets the nested records past their own
# quick routes, which the outer one took on the way. A failure under many records is
# then quick-walked once, not once for each record above it, wherever the records
# stand: alone, as a list's item or as a union's member. With a long list beside the
# failure, 80 levels cost what one does; the work is counted by the looks at pending
# signals that it brings, one every few thousand items (a level that took its quick
# route again would add the whole list's count once more).

BIG = 300_000


def nested_records(depth, place, make):
    schema, value = {"n": int, "big": list[int]}, {"big": list(range(BIG)), "n": "x"}
    for _ in range(depth):
        schema, value = {"a": schema, "n": int}, {"a": value, "n": 1}
    if place == "list item":
        schema, value = list[schema], [value]
    elif place == "union member":
        schema = make.union(int, schema, list[int])
    return make.Validator(schema), value


@pytest.mark.parametrize("place", ["alone", "list item", "union member"])
@pytest.mark.parametrize("route", ["is_valid", "is_valid_json", "validate"])
def test_a_failure_under_nested_records_is_quick_walked_once(probe, route, place):
    looks = []
    for depth in (1, 80):
        v, value = nested_records(depth, place, probe)
        document = json.dumps(value)
        calls = {"is_valid": lambda: v.is_valid(value), "is_valid_json": lambda: v.is_valid_json(document),
                 "validate": lambda: pytest.raises(probe.error_type(), v.validate, value)}
        before = probe.looks()
        assert calls[route]() is not True
        looks.append(probe.looks() - before)
    # The list alone brings about BIG // 16,384 looks, and the failing route walks it
    # a few times; a level that took it again would add that count 79 times over.
    assert looks[0] >= BIG // 20_000, looks
    assert looks[1] <= 2 * looks[0] + 4, looks


# ---- error reports ------------------------------------------------------------------------------
#
# The routes that collect records walk a failing value again for its records, and
# every record and union above it does the same for its own: each remembers what a
# recursive definition gave for a value (its verdict and its records) and hands it
# on rather than walking it again, so that a failure at the bottom of n levels costs
# n levels, not n times n or two to the n. The records of one such walk, met again
# at the same place (two members of an intersection that recurse into the same
# value), are reported once. Each shape fails only at its innermost level; before,
# the intersection took seconds and gigabytes at 17 levels and would take years at
# 40, the others grew as the square of the depth or faster.

PAD = "[" + ",".join(map(str, range(1000))) + "]"

# name: (schema, document of n levels, records of n levels as (code, path) pairs)
ERROR_SHAPES = {
    "intersection of recursive records": (
        "recursive(lambda s: intersection({'a?': s, 'x?': int, str: object}, {'a?': s, 'y?': int, str: object}))",
        lambda n: '{"a":' * n + '{"x": "s", "y": "s"}' + "}" * n,
        lambda n: ([("recursion_limit", ["a"] * 128)] if n > 127
                   else [("int_type", ["a"] * n + ["x"]), ("int_type", ["a"] * n + ["y"])]),
    ),
    "union of recursive records": (
        "recursive(lambda s: union({'a': s, 'x': int, str: object}, {'a': s, 'y': int, str: object}, int))",
        lambda n: '{"a":' * n + "1" + "}" * n,
        # Each level misses x; past 128 expansions the recursion limit speaks first.
        lambda n: ([("recursion_limit", ["a"] * 128)] if n > 128 else [])
        + [("missing_key", ["a"] * k + ["x"]) for k in range(min(n, 128) - 1, -1, -1)],
    ),
    "records with data before the nested one": (
        "recursive(lambda s: {'pad?': list[int], 'n?': s, 'v?': int})",
        lambda n: ('{"pad": %s, "n":' % PAD) * n + '{"v": "x"}' + "}" * n,
        lambda n: [("recursion_limit", ["n"] * 128)] if n > 127 else [("int_type", ["n"] * n + ["v"])],
    ),
}

ERROR_ROUTES = textwrap.dedent(
    """
    import json, sys
    from kestrum import ValidationError, Validator, intersection, recursive, union

    v = Validator(eval(sys.argv[1]))
    doc = sys.stdin.read()
    value = json.loads(doc)
    out = {}
    for name, call in {
        "validate_json": lambda ff: v.validate_json(doc, fail_fast=ff),
        "load": lambda ff: v.load(doc, fail_fast=ff),
        "validate": lambda ff: v.validate(value, fail_fast=ff),
    }.items():
        for ff in (False, True):
            try:
                call(ff)
                out[f"{name} {ff}"] = None
            except ValidationError as e:
                out[f"{name} {ff}"] = [(r["code"], r["path"]) for r in e.errors]
    print(json.dumps(out))
    """
)


@pytest.mark.parametrize("depth", [40, NESTING_LIMIT - 1])
@pytest.mark.parametrize("name", sorted(ERROR_SHAPES))
def test_a_deep_failure_is_reported_at_the_cost_of_one_walk(name, depth):
    schema, document, records = ERROR_SHAPES[name]
    done = subprocess.run([sys.executable, "-c", ERROR_ROUTES, schema], input=document(depth), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    got = {k: v and [(code, path) for code, path in v] for k, v in json.loads(done.stdout).items()}
    want = [(code, path) for code, path in records(depth)]
    for route in ("validate_json", "load", "validate"):
        assert got[f"{route} False"] == want, route
        # fail_fast stops every loop at its first failure; a failing union still
        # reports all the records of the member that got furthest.
        assert got[f"{route} True"] == (want if name == "union of recursive records" else want[:1]), route


# What a check remembers of one recursive value it keeps while the rules around that
# value may walk it again, not for the rest of the check: in a list of such values,
# a failure in the first leaves the others checked as they are without it (keeping
# every later answer made the check thirty times slower and a hundred MB larger here).


@pytest.mark.parametrize("schema", ["recursive(lambda s: {'v': int, 'k?': s})",
                                    "recursive(lambda s: union({'v': int, 'k?': s}, {'w': int, 'k?': s}))"])
def test_a_failure_in_one_of_many_values_is_remembered_apart_from_the_others(schema):
    from kestrum import recursive, union

    v = Validator(list[eval(schema, {"recursive": recursive, "union": union})])
    good = [{"v": 1, "k": {"v": 2, "k": {"v": i}}} for i in range(100_000)]
    bad = {"v": 1, "k": {"v": "x"}}
    first, last = [bad, *good], [*good, bad]
    for value in (first, last):
        with pytest.raises(ValidationError):
            v.validate(value)
    ratio = fastest(lambda: pytest.raises(ValidationError, v.validate, first), 3) / fastest(
        lambda: pytest.raises(ValidationError, v.validate, last), 3)
    assert ratio < 5, ratio


# The same shapes, their work counted: the looks at pending signals that a check
# brings, one every thousand steps of the walk or so, per byte of JSON, for arrays of
# documents of 15 and of 120 levels of a few hundred KB. A walk again at each level
# would multiply the deep one's by about eight (the union once grew as the depth to
# the power 2.6, the intersection as two to the depth). fail_fast stops at the first
# document, whose records the table above holds.


@pytest.mark.parametrize("route", ["validate", "validate_json", "load"])
@pytest.mark.parametrize("name", sorted(ERROR_SHAPES))
def test_the_work_of_an_error_report_grows_with_the_document_alone(probe, name, route):
    schema, document, _ = ERROR_SHAPES[name]
    v = probe.Validator(list[eval(schema, {"recursive": probe.recursive, "union": probe.union,
                                           "intersection": probe.intersection})])
    per_byte = []
    for depth in (15, 120):
        one = document(depth)
        # The padded lists settle in runs too short to count: more of them.
        size = 4_000_000 if "data" in name else 400_000
        array = "[" + ",".join([one] * max(1, size // len(one))) + "]"
        value = json.loads(array)
        call = {"validate": lambda: v.validate(value), "validate_json": lambda: v.validate_json(array),
                "load": lambda: v.load(array)}[route]
        before = probe.looks()
        with pytest.raises(probe.error_type()):
            call()
        per_byte.append((probe.looks() - before) / len(array))
    assert per_byte[0] > 0, per_byte
    assert per_byte[1] <= 2 * per_byte[0], per_byte
