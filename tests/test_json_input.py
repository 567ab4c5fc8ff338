"""JSON documents through validate_json, load and is_valid_json: what counts as
a document, the exact message and line/column of every kind of malformed
document, numbers, nesting, repeated keys, and user code run by the walk."""

import json
import os
import subprocess
import sys
import textwrap
from typing import Annotated, Literal, NotRequired, TypedDict

import pytest

from kestrum._kestrum import ValidationError, Validator, recursive
from check_records import outcome
from threads import run_in_threads

ANY = Validator(object)

CONTROL = "control character (\\u0000-\\u001F) found while parsing a string"

# (document, message before " at ", line, column)
MALFORMED = [
    ("", "EOF while parsing a value", 1, 0),
    ("  ", "EOF while parsing a value", 1, 2),
    ("[1,", "EOF while parsing a value", 1, 3),
    ('{"a":', "EOF while parsing a value", 1, 5),
    ("-", "EOF while parsing a value", 1, 1),
    ("[-", "EOF while parsing a value", 1, 2),
    ("tru", "EOF while parsing a value", 1, 3),
    ("[nul", "EOF while parsing a value", 1, 4),
    ("[1", "EOF while parsing a list", 1, 2),
    ("[1, [2]", "EOF while parsing a list", 1, 7),
    ('{"a":1', "EOF while parsing an object", 1, 6),
    ('"abc', "EOF while parsing a string", 1, 4),
    ('["a\\', "EOF while parsing a string", 1, 4),
    ('{"a" 1}', "expected `:`", 1, 6),
    ("[1 2]", "expected `,` or `]`", 1, 4),
    ("[1}", "expected `,` or `]`", 1, 3),
    ('{"a":1 "b":2}', "expected `,` or `}`", 1, 8),
    ('{"a":1]', "expected `,` or `}`", 1, 7),
    ("trux", "expected ident", 1, 4),
    ("[nulL]", "expected ident", 1, 5),
    ("fals", "EOF while parsing a value", 1, 4),
    ("falsy", "expected ident", 1, 5),
    ("x", "expected value", 1, 1),
    ("[1, x]", "expected value", 1, 5),
    ("NaN", "expected value", 1, 1),
    ("Infinity", "expected value", 1, 1),
    ("[1, NaN]", "expected value", 1, 5),
    ("\ufeff1", "expected value", 1, 1),
    ("\v1", "expected value", 1, 1),
    ('"\\x"', "invalid escape", 1, 3),
    ('"\\u12x4"', "invalid escape", 1, 6),
    ("01", "invalid number", 1, 2),
    ("-a", "invalid number", 1, 2),
    ("-Infinity", "invalid number", 1, 2),
    ("[-NaN]", "invalid number", 1, 3),
    # Reported 4301 bytes after the first byte, or at the end when that lies beyond it.
    ("1" * 4301, "number out of range", 1, 4301),
    ("1" * 5000, "number out of range", 1, 4302),
    ("[" + "1" * 4301 + "]", "number out of range", 1, 4303),
    ("[-" + "1" * 4300 + "]", "number out of range", 1, 4303),
    ('"\t"', CONTROL, 1, 2),
    ('["ab\x01"]', CONTROL, 1, 5),
    ("{1:2}", "key must be a string", 1, 2),
    ('{"a":1, 2:3}', "key must be a string", 1, 9),
    ("{,}", "key must be a string", 1, 2),
    ('"\\uDC00"', "lone leading surrogate in hex escape", 1, 7),
    ('"\\uD800\\u0041"', "lone leading surrogate in hex escape", 1, 13),
    ('"\\uD800"', "unexpected end of hex escape", 1, 8),
    ('"\\uD800x"', "unexpected end of hex escape", 1, 8),
    ('"\\uD800\\n"', "unexpected end of hex escape", 1, 9),
    ("[1,]", "trailing comma", 1, 4),
    ('{"a":1 , }', "trailing comma", 1, 10),
    ("1 2", "trailing characters", 1, 3),
    ("[] x", "trailing characters", 1, 4),
    ('"a" "b"', "trailing characters", 1, 5),
    ("[" * 201 + "1" + "]" * 201, "recursion limit exceeded", 1, 202),
    # In an object, at the first value: its key has been read already.
    ('{"a":' * 200 + '{"b": 1' + "}" * 201, "recursion limit exceeded", 1, 1007),
    ('{"a":' * 200 + '{1' + "}" * 201, "key must be a string", 1, 1002),
    # Only line feeds start lines; the column counts bytes.
    ("[1,\n x]", "expected value", 2, 2),
    ("[1,\r\n x]", "expected value", 2, 2),
    ("[1,\r x]", "expected value", 1, 6),
    ('"a\nb"', CONTROL, 2, 0),
    ("[1,\n", "EOF while parsing a value", 2, 0),
    ("[\n\n1\n", "EOF while parsing a list", 4, 0),
    ('["é" x]', "expected `,` or `]`", 1, 7),
    ('\n\n  {"ключ": tru }', "expected ident", 3, 19),
]


def message_of(call, document):
    with pytest.raises(ValidationError) as info:
        call(document)
    return info.value


def cut(text):
    return text if len(text) <= 80 else text[:80] + "..."


@pytest.mark.parametrize("document, message, line, column", MALFORMED)
def test_malformed_documents_report_message_and_position(document, message, line, column):
    text = f"{message} at line {line} column {column}"
    for data in (document, document.encode()):
        for call in (ANY.validate_json, ANY.load, lambda d: ANY.validate_json(d, fail_fast=True)):
            e = message_of(call, data)
            assert (e.code, e.expected, e.path, e.value) == ("json_invalid", "valid JSON", (), cut(text))
            assert str(e) == e.message == f"expected valid JSON, got {cut(text)} [json_invalid]"
            assert e.errors == ({"code": "json_invalid", "path": (), "message": e.message,
                                 "expected": "valid JSON", "value": cut(text)},)
        assert ANY.is_valid_json(data) is False


def test_a_long_message_is_cut_to_80_characters():
    e = message_of(ANY.validate_json, '"\t"')
    full = f"{CONTROL} at line 1 column 2"
    assert len(full) == 81
    assert e.value == full[:80] + "..."
    # The column can grow the message but the value text stays at 83 characters.
    e = message_of(ANY.validate_json, "\n" * 99 + '[' + " " * 10_000 + '"\t"]')
    assert e.value == cut(f"{CONTROL} at line 100 column 10003") and len(e.value) == 83


@pytest.mark.parametrize("document", [b'"\xff"', b'["a\xc3"]', b'{"\xed\xa0\x80": 1}', b'"\xf4\x90\x80\x80"',
                                      b'"ab\xc0\xaf"'])
def test_bytes_with_invalid_utf8_in_a_string(document):
    e = message_of(ANY.validate_json, document)
    assert e.value.startswith("invalid unicode code point at line 1 column ")
    column = int(e.value.rsplit(" ", 1)[1])
    first_quote = document.index(b'"')
    assert first_quote < column <= len(document)
    assert ANY.is_valid_json(document) is False


def test_bytes_outside_strings_are_syntax_errors():
    # Invalid UTF-8 outside a string is a byte that cannot start a value.
    assert message_of(ANY.validate_json, b"[\xff]").value == "expected value at line 1 column 2"
    # Valid UTF-8 inside strings of a bytes document is read as text.
    assert ANY.load('["é", "\\u00e9", "😀", "\\ud83d\\ude00"]'.encode()) == ["é", "é", "😀", "😀"]


def test_a_str_with_a_lone_surrogate():
    text = "input string is not valid UTF-8 (contains a lone surrogate)"
    for call in (ANY.validate_json, ANY.load):
        e = message_of(call, '"\ud800"')
        assert (e.value, e.code, e.path) == (text, "json_invalid", ())
        assert str(e) == f"expected valid JSON, got {text} [json_invalid]"
    assert ANY.is_valid_json('"\udfff"') is False
    # Escaped surrogate pairs in the text are fine.
    assert ANY.load('"\\ud83d\\ude00"') == "😀"


class Text(str):
    pass


class Raw(bytes):
    pass


@pytest.mark.parametrize("data", [Text("[1, 2]"), Raw(b"[1, 2]")])
def test_subclasses_of_str_and_bytes_are_documents(data):
    v = Validator(list[int])
    assert v.load(data) == [1, 2]
    assert v.validate_json(data) is None
    assert v.is_valid_json(data) is True


@pytest.mark.parametrize("data", [bytearray(b"1"), memoryview(b"1"), 1, None, ["1"], 1.5])
def test_other_types_are_not_documents(data):
    v = Validator(int)
    for call in (v.validate_json, v.load):
        with pytest.raises(TypeError, match=r"^JSON input must be a str or bytes object$"):
            call(data)
    assert v.is_valid_json(data) is False


def test_arguments():
    v = Validator(list[int])
    assert v.load(data="[1]") == [1]
    assert v.validate_json(data=b"[1]", fail_fast=True) is None
    assert v.is_valid_json(data="[1]") is True
    # fail_fast is judged before the document is read.
    with pytest.raises(TypeError, match="fail_fast"):
        v.validate_json("[1,", fail_fast=1)
    with pytest.raises(TypeError, match="fail_fast"):
        v.load(b"[", fail_fast="yes")
    with pytest.raises(TypeError):
        v.is_valid_json()
    with pytest.raises(TypeError):
        v.is_valid_json("1", fail_fast=True)
    with pytest.raises(TypeError):
        v.load("1", "2")


def test_valid_documents_and_whitespace():
    assert ANY.load(" 1 \n") == 1
    assert ANY.load("\t\r\n[ 1 ,\n2 ]\r\n") == [1, 2]
    assert ANY.load('{"a": [true, false, null], "b": {}}') == {"a": [True, False, None], "b": {}}
    assert ANY.load('"\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041"') == '"\\/\b\f\n\r\tA'
    assert ANY.is_valid_json(" 1 \n") is True


def test_load_returns_a_new_object_and_a_non_member_raises_the_walk_error():
    v = Validator({"a": list[int]})
    doc = '{"a": [1, 2]}'
    first, second = v.load(doc), v.load(doc)
    assert first == second == {"a": [1, 2]} and first is not second
    with pytest.raises(ValidationError) as info:
        v.load('{"a": [1, "x", 3, "y"]}')
    assert [err["path"] for err in info.value.errors] == [("a", 1), ("a", 3)]
    with pytest.raises(ValidationError) as info:
        v.validate_json('{"a": [1, "x", 3, "y"]}', fail_fast=True)
    assert [err["path"] for err in info.value.errors] == [("a", 1)]
    assert v.is_valid_json('{"a": [1, "x"]}') is False


BIG = [
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "123456789012345678901234567890",
    "-123456789012345678901234567890",
    "9" * 4300,
    "-" + "9" * 4299,
]


@pytest.mark.parametrize("text", BIG, ids=lambda t: t[:24])
def test_integers_of_any_size_are_exact(text):
    negative = text.startswith("-")
    expected = int(text)  # within the interpreter's 4300-digit limit
    got = ANY.load(f"[{text}]")[0]
    assert type(got) is int and got == expected
    assert ANY.is_valid_json(f'[{text}, {{"k": {text}}}]') is True
    assert Validator(int).is_valid_json(text) is True
    positive = Validator(Annotated[int, lambda x: x > 0])
    assert positive.is_valid_json(text) is (not negative)
    assert Validator(Literal[expected]).is_valid_json(text) is True
    assert Validator(Literal[expected + 1]).is_valid_json(text) is False


@pytest.mark.parametrize("text, value", [("1.0", 1.0), ("1e2", 100.0), ("-0.0", -0.0), ("1E-2", 0.01),
                                         ("2.5e+3", 2500.0), ("1e400", float("inf")), ("123456789.125", 123456789.125)])
def test_fractions_and_exponents_are_floats(text, value):
    got = ANY.load(text)
    assert type(got) is float and got == value
    assert Validator(int).is_valid_json(text) is False
    with pytest.raises(ValidationError):
        Validator(int).validate_json(text)
    assert Validator(float).is_valid_json(text) is True


def test_integers_are_ints():
    for text in ("0", "-0", "1", "-17"):
        got = ANY.load(text)
        assert type(got) is int
        assert Validator(int).is_valid_json(text) is True
    assert Validator(bool).is_valid_json("1") is False
    assert Validator(bool).is_valid_json("true") is True
    assert Validator(int).is_valid_json("true") is Validator(int).is_valid(True)


def test_repeated_keys_keep_the_first_place_and_the_last_value():
    got = ANY.load('{"a": 1, "b": 2, "a": 3}')
    assert got == {"a": 3, "b": 2} and list(got) == ["a", "b"]
    v = Validator({"a": int})
    assert v.is_valid_json('{"a": "x", "a": 1}') is True
    assert v.is_valid_json('{"a": 1, "a": "x"}') is False
    assert v.load('{"a": "x", "a": 1}') == {"a": 1}

    class Movie(TypedDict):
        title: str

    t = Validator(Movie)
    assert t.is_valid_json('{"title": 1, "title": "x"}') is True
    assert t.is_valid_json('{"title": "x", "title": 1}') is False
    assert Validator(dict[str, int]).is_valid_json('{"k": "x", "k": 1}') is True


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


def test_nesting_limit():
    v = Validator(object)
    assert v.load(nested(200)) is not None
    assert v.is_valid_json(nested(200)) is True
    for document in (nested(201), nested(300), nested(100_000)):
        e = message_of(v.validate_json, document)
        assert e.value == "recursion limit exceeded at line 1 column 202"
        assert v.is_valid_json(document) is False
    # An empty container at level 201 is accepted, as array or object.
    assert v.is_valid_json(nested(200, "[]")) is True
    assert v.is_valid_json(nested(200, "{}")) is True
    got = v.load(nested(200, "[]"))
    for _ in range(200):
        got = got[0]
    assert got == []
    deep_object = '{"k":' * 200 + "{}" + "}" * 200
    assert v.is_valid_json(deep_object) is True
    assert v.is_valid_json('{"k":' * 201 + "1" + "}" * 201) is False


def test_nesting_under_a_recursive_schema_agrees_with_python_values():
    from kestrum._kestrum import recursive

    tree = recursive(lambda t: list[t] | int)
    for depth in (1, 100, 127, 128, 200):
        document = nested(depth)
        assert tree.is_valid_json(document) is tree.is_valid(json.loads(document))
    assert tree.is_valid_json(nested(100, '"x"')) is False
    assert tree.is_valid_json(nested(201)) is False


# ---- recursion's own limit: at most 128 expansions of definitions live at once ------------
#
# Each value on the way down from the root costs the expansions of the Refs that
# lead to its node (a chain of Refs one each); the walk fails the value that
# would take the 129th. A document is made of nested values, `depth` of them on
# its deepest path; `deepest` is the depth that the schema still admits.


def nested_objects(depth, member='"k": ', leaf="{}"):
    return ("{" + member) * (depth - 1) + leaf + "}" * (depth - 1)


NESTED_RECORD = recursive(lambda s: {"k?": s})

RECURSION_LIMIT = {
    "record": (NESTED_RECORD, nested_objects, 128),
    "record with a required field": (recursive(lambda s: {"v": int, "k?": s}),
                                     lambda d: nested_objects(d, '"v": 1, "k": ', '{"v": 2}'), 128),
    "list": (recursive(lambda s: list[s]), lambda d: nested(d - 1, "[]"), 128),
    "map": (recursive(lambda s: dict[str, s]), nested_objects, 128),
    # The root's Ref leads to the inner one: two expansions on the one value.
    "chain of two": (recursive(lambda t: NESTED_RECORD), nested_objects, 127),
    # A union leaves the document to the walk.
    "union": (recursive(lambda s: int | list[s]), lambda d: nested(d - 1), 128),
}


@pytest.mark.parametrize("depth", [127, 128, 129])
@pytest.mark.parametrize("name", list(RECURSION_LIMIT))
def test_every_json_check_meets_the_recursion_limit_as_validate_does(name, depth):
    schema, document, deepest = RECURSION_LIMIT[name]
    v = Validator(schema)
    data = document(depth)
    for fail_fast in (False, True):
        want = outcome(lambda: v.validate(json.loads(data), fail_fast=fail_fast))
        assert want[0] == ("ok" if depth <= deepest else "error")
        if want[0] == "error":
            assert [(e["code"], len(e["path"]), e["expected"]) for e in want[1]] == [
                ("recursion_limit", deepest, "at most 128 levels of recursion")]
        assert outcome(lambda: v.validate_json(data, fail_fast=fail_fast)) == want
        loaded = outcome(lambda: v.load(data, fail_fast=fail_fast))
        if want[0] == "ok":
            assert loaded == ("ok", json.loads(data))
        else:
            assert loaded == want
    assert v.is_valid_json(data) is (depth <= deepest)


# The same limit where load's plans settle the document as they build it: the
# guide settles every document up to its schema's limit (no walk follows), and
# none past it. Probe validators reach what no annotation writes: a chain of
# Refs at every level, to a fixed list's position, and a Ref to a node that
# settles any value or a scalar, at the deepest level.
def record_of(*fields):
    return ("dict", [(name, node, False) for name, node in fields], [])


GUIDED_LIMIT = {
    "record field": ([record_of(("k", ("ref", 0)))], nested_objects, 128),
    "list item": ([("list", ("ref", 0))], lambda d: nested(d - 1, "[]"), 128),
    # Each level's last item or member comes after a sibling, itself one
    # expansion deeper than their container: the last counts from the container.
    "list item after another": ([("list", ("ref", 0))], lambda d: "[[], " * (d - 1) + "[]" + "]" * (d - 1), 128),
    "record field after another": ([record_of(("a", ("ref", 0)), ("b", ("ref", 0)))],
                                   lambda d: nested_objects(d, '"a": {}, "b": '), 128),
    "map value": ([("dict", [], [("str", ("ref", 0))])], nested_objects, 128),
    # A record at depth d (counting records) has 2d - 1 expansions live.
    "fixed position through a chain": ([record_of(("k", ("list_shape", [("ref", 1)], None))), ("ref", 0)],
                                       lambda d: '{"k": [' * (d - 1) + "{}" + "]}" * (d - 1), 64),
    # The member "a" of the deepest record takes one expansion more than the record.
    "any value past a Ref": ([record_of(("k", ("ref", 0)), ("a", ("ref", 1))), "any"],
                             lambda d: nested_objects(d, leaf='{"a": [{"b": null}]}'), 127),
    "scalar past a Ref": ([record_of(("k", ("ref", 0)), ("a", ("ref", 1))), "int"],
                          lambda d: nested_objects(d, leaf='{"a": 1}'), 127),
}


@pytest.mark.parametrize("name", list(GUIDED_LIMIT))
def test_load_settles_documents_up_to_the_recursion_limit_and_no_further(probe, name):
    definitions, document, deepest = GUIDED_LIMIT[name]
    v = probe.assemble(("ref", 0), definitions, [])
    for depth in (deepest - 1, deepest, deepest + 1):
        data = document(depth)
        value, settled = probe.load(v, data)
        assert value == json.loads(data)
        member = probe.is_valid(v, value)
        assert member is (depth <= deepest)
        assert settled is member, depth


class Stop(BaseException):
    pass


def raising(exc):
    def predicate(x):
        raise exc

    return predicate


@pytest.mark.parametrize("exc", [KeyboardInterrupt, Stop, MemoryError, RecursionError])
def test_a_fatal_exception_from_user_code_is_raised(exc):
    v = Validator(list[Annotated[int, raising(exc("fatal"))]])
    for call in (v.is_valid_json, v.validate_json, v.load):
        with pytest.raises(exc, match="fatal"):
            call("[1]")
    # Nothing runs for a document that does not parse.
    assert v.is_valid_json("[1,") is False


def test_an_ordinary_exception_from_user_code_is_a_failure():
    v = Validator(Annotated[int, raising(ValueError("no"))])
    assert v.is_valid_json("1") is False
    with pytest.raises(ValidationError):
        v.validate_json("1")


def test_predicates_and_literals_see_python_values():
    seen = []

    def keep(x):
        seen.append(x)
        return True

    v = Validator(Annotated[object, keep])
    assert v.is_valid_json('{"a": [1, 2.5, null, "é", 12345678901234567890123]}') is True
    assert seen == [{"a": [1, 2.5, None, "é", 12345678901234567890123]}]
    assert Validator(Literal["é", "x"]).is_valid_json('"\\u00e9"') is True
    assert Validator(Literal["é", "x"]).is_valid_json('"e"') is False


def test_short_strings_are_shared_within_and_across_documents():
    first = ANY.load('[{"name": "alpha"}, {"name": "alpha"}]')
    second = ANY.load('{"name": "alpha"}')
    keys = [next(iter(first[0])), next(iter(first[1])), next(iter(second))]
    assert all(k is keys[0] for k in keys)
    assert first[0]["name"] is first[1]["name"] is second["name"]
    # Outside 2 to 63 bytes the strings are equal but need not be shared.
    long = "x" * 64
    got = ANY.load(f'["{long}", "{long}", "a", ""]')
    assert got == [long, long, "a", ""]


def test_the_string_cache_under_threads():
    # Colliding and distinct strings loaded from many threads come back right.
    words = [f"w{i:03d}-{'é' * (i % 7)}" for i in range(400)]
    document = "[" + ",".join(f'{{"{w}": "{w[::-1]}"}}' for w in words) + "]"
    expected = [{w: w[::-1]} for w in words]

    def work(_):
        return sum(ANY.load(document) != expected for _ in range(30))

    assert not any(run_in_threads(work))


def test_is_valid_json_from_threads():
    v = Validator(list[{"id": int, "tags": list[str]}])
    good = '[{"id": 1, "tags": ["a", "b"]}, {"id": 2, "tags": []}]'
    bad = '[{"id": 1, "tags": ["a", 2]}]'

    def work(_):
        return all(v.is_valid_json(good) and not v.is_valid_json(bad) and not v.is_valid_json(good[:-1])
                   for _ in range(200))

    assert run_in_threads(work) == [True] * 8


def test_documents_read_from_user_code_during_a_walk_leave_the_outer_tree_intact():
    inner = Validator(list[str])
    inner_document = "[" + ",".join(f'"inner-{i}-\\u00e9"' for i in range(200)) + "]"
    seen = []

    def peek(x):
        # Parses other documents on the same thread while the outer tree is walked.
        assert inner.is_valid_json(inner_document)
        assert inner.load(inner_document)[0] == "inner-0-é"
        seen.append(x)
        return True

    outer = Validator(list[Annotated[str, peek]])
    words = [f"outer-\\n{i}" for i in range(50)]
    assert outer.is_valid_json("[" + ",".join(f'"{w}"' for w in words) + "]") is True
    assert seen == [f"outer-\n{i}" for i in range(50)]


@pytest.mark.parametrize("size", [2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64])
def test_cached_strings_differing_in_any_one_byte_stay_apart(size):
    # Every position of every cached length: a string never comes back as another.
    base = "".join(chr(ord("a") + i % 26) for i in range(size))
    variants = [base] + [base[:i] + "#" + base[i + 1:] for i in range(size)]
    for _ in range(2):
        got = ANY.load("[" + ",".join(f'"{s}"' for s in variants) + "]")
        assert got == variants
        keys = ANY.load("{" + ",".join(f'"{s}": {i}' for i, s in enumerate(variants)) + "}")
        assert list(keys) == variants and list(keys.values()) == list(range(len(variants)))


def large_document(records, wrong_at=None):
    """An array of records, about 120 bytes each; one record's id is a str when asked."""
    parts = [f'{{"id": {i}, "name": "user{i}", "score": {i / 3}, "tags": ["a", "b\\u00e9"], '
             f'"owner": {{"login": "l{i}", "age": {30 + i % 50}}}}}' for i in range(records)]
    if wrong_at is not None:
        parts[wrong_at] = parts[wrong_at].replace(f'"id": {wrong_at}', f'"id": "{wrong_at}"', 1)
    return "[\n" + ",\n".join(parts) + "\n]"


LARGE_SCHEMA = list[{"id": int, "name": str, "score": float, "tags": list[str], "owner": {"login": str, "age": int}}]


def test_documents_beyond_the_size_whose_buffers_are_kept():
    v = Validator(LARGE_SCHEMA)
    n = 90_000  # about 11 MB: past the buffers kept between calls
    text = large_document(n)
    assert len(text) > 9 << 20
    small = large_document(3)
    # Large and small documents one after another, as str and as bytes.
    for data in (text, small, text.encode(), small.encode()):
        assert v.is_valid_json(data) is True
        assert v.validate_json(data) is None
        assert v.load(data) == json.loads(data)
    # A non-member deep inside names its place; a malformed one its line and column.
    e = message_of(v.validate_json, large_document(n, wrong_at=n - 2))
    assert (e.code, e.path) == ("int_type", (n - 2, "id"))
    assert v.is_valid_json(large_document(n, wrong_at=n - 2)) is False
    e = message_of(v.validate_json, text[:-2] + ",\n]")
    assert e.value == f"trailing comma at line {n + 2} column 1"
    e = message_of(v.load, text + " x")
    assert e.value == f"trailing characters at line {n + 2} column 3"
    assert v.is_valid_json(text[:-2] + ",\n]") is False
    # A float beyond the double range leaves the document to the exact parser.
    assert v.load(text.replace('"score": 3.0', '"score": 1e400', 1))[9]["score"] == float("inf")


def test_large_documents_leave_no_memory_behind():
    # A large document needs several times its size while it is read; the
    # process keeps none of that afterwards.
    code = textwrap.dedent("""
        import json, sys
        sys.path.insert(0, sys.argv[1])
        from test_json_input import LARGE_SCHEMA, large_document
        from kestrum import Validator

        def resident():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmRSS")) // 1024

        v = Validator(LARGE_SCHEMA)
        text = large_document(300_000).encode()  # about 36 MB
        v.is_valid_json(text)
        before = resident()
        for call in (v.is_valid_json, v.validate_json, v.is_valid_json, v.validate_json):
            call(text)
        print(resident() - before)
    """)
    out = subprocess.run([sys.executable, "-c", code, os.path.dirname(__file__)], capture_output=True, text=True,
                         check=True, timeout=120)
    assert int(out.stdout) < 32, out.stdout


# Threads check documents of up to 8 MiB and then wait, as the workers of a
# pool do, then end: what the process keeps is bounded however many threads
# called. In the first case the threads check one after another; in the
# second all are in their walk at once (held there by a predicate), after a
# document beyond the retained size, whose buffers leave the allocator to
# serve blocks of this size from its heap, where a freed one stays resident.
THREAD_POOL = r"""
import sys, threading
from typing import Annotated
sys.path.insert(0, sys.argv[1])
from test_json_input import large_document
from kestrum import Validator

def resident():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS")) // 1024

threads, megabytes, at_once = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "at_once"
records = int(megabytes * (1 << 20) / 128)
text = large_document(records).encode()
assert len(text) <= megabytes * (1 << 20)
everyone_in = threading.Barrier(threads)

def name(s):
    if at_once and s == "user0":
        everyone_in.wait()
    return True

v = Validator(list[{"id": int, "name": Annotated[str, name] if at_once else str, "score": float,
                    "tags": list[str], "owner": {"login": str, "age": int}}])
warm = Validator(list[dict])
warm.is_valid_json(text)
if at_once:
    warm.is_valid_json(large_document(100_000))
base = resident()
checked, release = threading.Barrier(threads + 1), threading.Event()

def work(i):
    # With user code in the walk, validate_json makes the objects: only is_valid_json is held.
    assert (v.validate_json if i % 2 and not at_once else v.is_valid_json)(text) in (True, None)
    checked.wait()
    release.wait()

pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
for t in pool:
    t.start()
checked.wait()
idle = resident() - base
release.set()
for t in pool:
    t.join()
print(idle, resident() - base)
"""


@pytest.mark.parametrize("megabytes, at_once", [(8, False), (2, True)], ids=["one_after_another", "at_once"])
def test_a_thread_pool_keeps_bounded_memory(megabytes, at_once):
    out = subprocess.run([sys.executable, "-c", THREAD_POOL, os.path.dirname(__file__), "64", str(megabytes),
                          "at_once" if at_once else "one_after_another"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    idle, ended = map(int, out.stdout.split())
    assert idle < 200 and ended < 100, (idle, ended)


class Point(TypedDict):
    x: int
    y: NotRequired[float | None]


TREE = recursive(lambda t: {"v": int, "kids": list[t]})

# Schemas whose members load decides by the types of the values as it builds
# them, beside documents that are members, that are not, and that only the
# walk can decide (a repeated key whose first value does not fit).
GUIDED = [
    (list[Point], ['[{"x": 1, "y": 2.5}, {"y": null, "x": 2}, {"x": 3}]', '[{"x": 1, "y": 1}]', '[{"y": 1.5}]',
                   '[{"x": 1, "z": 0}]', '[{"x": "1", "x": 1}]', '[{"x": 1, "x": "1"}]', '{"x": 1}', "[[]]"]),
    (dict[str, list[int]], ['{"a": [1, 2], "b": []}', '{"a": [1, true]}', '{"a": [1.0]}', '{"a": {}}']),
    (list[Literal["a", "b", 3]], ['["a", 3, "b"]', '["c"]', '[3.0]', '[true]']),
    (TREE, ['{"v": 1, "kids": [{"v": 2, "kids": []}, {"v": 3, "kids": [{"v": 4, "kids": []}]}]}',
            '{"v": 1, "kids": [{"v": 2, "kids": [{"v": "x", "kids": []}]}]}', '{"v": 1}']),
    ({"a": object, "b": list}, ['{"a": [1, {"z": null}], "b": [1, "x"]}', '{"a": 1}', '{"a": 1, "b": {}}']),
    (list[int | list[str]], ['[1, ["a"], 2]', '[1, [2]]']),
    (tuple[int, str], ['[1, "a"]']),
    # JSON keys are strs, which no int key node admits.
    (dict[int, str], ['{"1": "a"}', '{}', '{"-1": "a", "2": 3}']),
    # Later records put the keys in another order: the same text at the same
    # place names the same field, another text another field.
    (list[Point], ['[{"x": 1, "y": 2.5}, {"y": 3, "x": 1.5}]', '[{"x": 1, "y": 2.5}, {"y": 2.5, "x": 1}, {"x": 2}]']),
    (list[{"a": int, "b": str, "c?": list[float]}],
     ['[{"a": 1, "b": "x"}, {"b": 2, "a": "y"}]', '[{"a": 1, "b": "x", "c": [1.5]}, {"c": "z", "b": [2.5], "a": 2}]',
      '[{"a": 1, "b": "x"}, {"b": "y", "c": [], "a": 2}, {"a": 3, "c": [0.5], "b": "z"}]']),
    # List literals: fixed positions, then a repeated rest.
    ([str, int, ...], ['["a", 1, 2]', '["a"]', '[1, 2]', '["a", "b"]', '[]']),
    ([int, str], ['[1, "a"]', '[1, "a", "b"]', '["a", "a"]', '[1]']),
]


@pytest.mark.parametrize("schema, documents", GUIDED, ids=[str(i) for i in range(len(GUIDED))])
def test_load_agrees_with_ensure_where_types_decide(schema, documents):
    v = Validator(schema)
    for document in documents:
        for data in (document, document.encode()):
            want = outcome(lambda: v.ensure(json.loads(data)))
            got = outcome(lambda: v.load(data))
            assert got[0] == want[0], document
            if got[0] == "ok":
                assert got[1] == json.loads(data) and type(got[1]) is type(json.loads(data))
            else:
                assert got[1:] == want[1:], document


def test_load_runs_the_user_code_that_ensure_runs():
    # Parts of each document are settled by their types, others run a
    # predicate or a user's __eq__: load makes the same calls, in the same order.
    seen = []

    def keep(tag):
        def check(x):
            seen.append((tag, x))
            return x != "stop"
        return check

    class Eq:
        def __eq__(self, other):
            seen.append(("eq", other))
            return other == 7

        __hash__ = object.__hash__

    schemas = [
        list[{"id": int, "name": Annotated[str, keep("name")]}],
        {"a": list[int], "b": Annotated[list[str], keep("b")], "c": str},
        list[int | Annotated[str, keep("member")]],
        dict[str, Annotated[int, keep("value")] | None],
        list[Literal[Eq()] | int],
    ]
    documents = ['[{"id": 1, "name": "a"}, {"id": 2, "name": "stop"}]', '{"a": [1, 2], "b": ["x", "y"], "c": "z"}',
                 '[1, "x", 2, "stop"]', '{"k": 1, "j": null, "i": 2}', "[7, 8, 9]", '[{"id": 1, "name": 2}]']
    for schema in schemas:
        v = Validator(schema)
        for document in documents:
            seen.clear()
            want = outcome(lambda: v.ensure(json.loads(document)))
            by_ensure = list(seen)
            seen.clear()
            got = outcome(lambda: v.load(document))
            assert (got[0], seen) == (want[0], by_ensure), (schema, document)
