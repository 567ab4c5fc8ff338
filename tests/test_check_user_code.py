"""Exceptions raised by user code during a check: an ordinary one fails the
test that raised it; a fatal one (not an Exception, or MemoryError or
RecursionError) stops the check and is raised, every record discarded."""

import json
from dataclasses import dataclass
from typing import Annotated, Literal

import pytest

from kestrum._kestrum import ValidationError, Validator, complement, union

from check_records import failures
from metadata import Marker


class RaisingEq:
    def __init__(self, exc):
        self.exc = exc

    def __eq__(self, other):
        raise self.exc

    __hash__ = object.__hash__


class Meta(type):
    exc = ValueError

    def __instancecheck__(cls, obj):
        raise cls.exc


def raising_instance_class(exc):
    return Meta("Raising", (), {"exc": exc})


class RaisingLen:
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        raise self.exc

    def __repr__(self):
        return "RaisingLen()"


class RaisingMod(int):
    exc = ValueError

    def __mod__(self, other):
        raise self.exc


class RaisingCmp:
    def __init__(self, exc):
        self.exc = exc

    def __ge__(self, other):
        raise self.exc

    def __repr__(self):
        return "RaisingCmp()"


def raising_predicate(exc):
    def pred(x):
        raise exc

    return pred


# Each entry: a schema and a value whose test runs user code that raises exc.
def cases(exc):
    lit = RaisingEq(exc)
    mod_value = type("M", (RaisingMod,), {"exc": exc})(5)
    return [
        ("eq", union(Literal[lit], str), RaisingEq(exc)),
        ("instance", Validator(raising_instance_class(exc)), 1),
        ("predicate", Validator(Annotated[int, raising_predicate(exc)]), 1),
        ("len", Validator(Annotated[object, Marker(min_length=1)]), RaisingLen(exc)),
        ("mod", Validator(Annotated[int, Marker(multiple_of=2)]), mod_value),
        ("compare", Validator(Annotated[object, Marker(ge=0)]), RaisingCmp(exc)),
    ]


@pytest.mark.parametrize("name, v, value", cases(ValueError("ordinary")), ids=lambda x: x if isinstance(x, str) else "")
def test_an_ordinary_exception_fails_the_test(name, v, value):
    assert v.is_valid(value) is False
    assert value not in v
    with pytest.raises(ValidationError):
        v.validate(value)
    assert complement(v).is_valid(value)


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError, RecursionError, GeneratorExit])
@pytest.mark.parametrize("index", range(6))
def test_a_fatal_exception_is_raised(exc, index):
    name, v, value = cases(exc("fatal"))[index]
    for call in (v.is_valid, v.validate, v.ensure, complement(v).is_valid, lambda x: x in v):
        with pytest.raises(exc, match="fatal"):
            call(value)


def test_fatal_wins_over_a_member_that_accepts():
    def stop(x):
        raise KeyboardInterrupt

    v = union(Annotated[int, stop], int)
    with pytest.raises(KeyboardInterrupt):
        v.validate(1)
    with pytest.raises(KeyboardInterrupt):
        v.is_valid(1)


def test_only_the_first_fatal_exception_survives():
    class First(BaseException):
        pass

    class Second(BaseException):
        pass

    def first(x):
        raise First

    def second(x):
        raise Second

    v = Validator(Annotated[int, first, second])
    with pytest.raises(First):
        v.validate(1)


def test_after_a_fatal_exception_later_items_run_no_code():
    seen = []

    def pred(x):
        seen.append(x)
        if x == 2:
            raise KeyboardInterrupt
        return False

    v = Validator(list[Annotated[int, pred]])
    with pytest.raises(KeyboardInterrupt):
        v.validate([1, 2, 3, 4])
    assert seen == [1, 2]


def test_eq_raising_value_error_reports_literal_error():
    lit = RaisingEq(ValueError("x"))
    v = Validator(Literal[lit])
    value = RaisingEq(ValueError("y"))
    assert failures(v, value) == [("literal_error", (), "the literal " + repr(lit), repr(value))]


def test_repr_that_raises_gives_unrepresentable():
    class NoRepr:
        def __repr__(self):
            raise KeyboardInterrupt

    assert failures(Validator(int), NoRepr()) == [("int_type", (), "int", "<unrepresentable>")]


def test_list_shrunk_by_user_code_is_read_to_its_new_length():
    items = [1, 2, 3, 4, 5]

    def shrink(x):
        if x == 2:
            del items[2:]
        return True

    v = Validator(list[Annotated[int, shrink]])
    seen = []

    def record(x):
        seen.append(x)
        return shrink(x)

    v = Validator(list[Annotated[int, record]])
    assert v.is_valid(items)
    assert seen == [1, 2]


def test_list_grown_by_user_code_is_read_to_its_old_length():
    items = [1, 2]
    seen = []

    def grow(x):
        seen.append(x)
        items.append(x + 10)
        return True

    v = Validator(list[Annotated[int, grow]])
    assert v.is_valid(items)
    assert seen == [1, 2]


def test_list_cleared_during_collecting_check():
    items = [1, "a", 3]

    def clear(x):
        items.clear()
        return False

    v = Validator(list[Annotated[int, clear] | str])
    with pytest.raises(ValidationError):
        v.validate(items)


def test_set_changed_during_its_check_ends_cleanly():
    s = {1, 2, 3}

    def grow(x):
        s.add(x + 100)
        return True

    v = Validator(set[Annotated[int, grow]])
    with pytest.raises(RuntimeError):
        v.is_valid(s)


def test_a_validator_used_inside_its_own_predicate():
    inner = Validator(int)

    def pred(x):
        return inner.is_valid(x) and not inner.is_valid(str(x))

    v = Validator(list[Annotated[int, pred]])
    assert v.is_valid([1, 2])


class Calls:
    """Counts the calls of user code; a call fails the value 3."""

    def __init__(self):
        self.count = 0

    def passes(self, value):
        self.count += 1
        return value != 3


def counting_schemas(calls):
    class Bound:
        def __le__(self, other):
            return calls.passes(other)

        def __repr__(self):
            return "Bound()"

    class Counting(type):
        def __instancecheck__(cls, obj):
            return isinstance(obj, int) and calls.passes(obj)

    class CountingRecord(type):
        def __instancecheck__(cls, obj):
            return calls.passes(obj)

    @dataclass
    class Point(metaclass=CountingRecord):
        x: int

    return {
        "predicate": Annotated[int, calls.passes],
        "bound": Annotated[int, Marker(ge=Bound())],
        "instance": Counting("Counted", (), {}),
        "object": Point,
        "union member": union(Literal["x"], Validator(list[int]), Annotated[str, calls.passes]),
    }


@pytest.mark.parametrize("name", list(counting_schemas(Calls())))
@pytest.mark.parametrize("document", ["[1, 2, 4]", "[1, 3, 4, 3]", '["a", 3, "b"]'])
@pytest.mark.parametrize("fail_fast", [False, True])
def test_json_checks_run_user_code_as_often_as_python_checks(name, document, fail_fast):

    via_json, via_python = Calls(), Calls()
    outcomes = []
    for calls, run in [
        (via_json, lambda v: v.validate_json(document, fail_fast=fail_fast)),
        (via_python, lambda v: v.validate(json.loads(document), fail_fast=fail_fast)),
    ]:
        v = Validator(list[counting_schemas(calls)[name]])
        try:
            run(v)
            outcomes.append(None)
        except ValidationError as e:
            outcomes.append(e.errors)
    assert outcomes[0] == outcomes[1]
    assert via_json.count == via_python.count


# The undeclared keys of a JSON object meet a pair's key node as the strs that
# json.loads makes: each distinct key once, in document order, an exact str,
# whatever its text (escapes, non-ASCII) or how often it repeats.
def test_json_object_keys_reach_user_code_as_strs():
    document = '{"a": 1, "\\u00e9t\\u00e9": 2, "a": 3, "": 4, "b\\"": 5}'
    seen = {"json": [], "python": []}

    def schema(route):
        def key_test(key):
            seen[route].append((type(key), key))
            return key != "b\""

        return Validator(dict[Annotated[str, key_test], int])

    assert schema("json").is_valid_json(document) is schema("python").is_valid(json.loads(document)) is False
    assert seen["json"] == seen["python"] == [(str, "a"), (str, "été"), (str, ""), (str, "b\"")]


# Values too: each distinct key once, in the order of its first occurrence,
# with its last value, however often it repeats.
def test_json_object_values_reach_user_code_once_per_key():
    document = '{"a": 1, "b": 2, "a": 3, "c": 4, "b": 5, "a": 6}'
    seen = {"json": [], "python": []}

    def schema(route):
        def value_test(n):
            seen[route].append(n)
            return n != 5

        return Validator(dict[str, Annotated[int, value_test]])

    assert schema("json").is_valid_json(document) is schema("python").is_valid(json.loads(document)) is False
    assert seen["json"] == seen["python"] == [6, 5]


# A union of tagged records whose member with user code comes first, its
# predicate before its tag: however the other members are settled, that
# member is walked first, for the other tags too, as for the equal objects.
@pytest.mark.parametrize("document", ['[{"n": 1, "kind": "a"}]', '[{"n": 2, "kind": "b"}, {"n": 3, "kind": "a"}]',
                                      '[{"n": 1, "kind": "c"}]', '[{"n": 1, "kind": "a", "kind": "b"}]'])
def test_json_unions_of_records_run_user_code_as_python_unions_do(document):
    calls = {"json": 0, "python": 0}

    def schema(route):
        def counted(n):
            calls[route] += 1
            return n != 3

        loud = {"n": Annotated[int, counted], "kind": Literal["b"]}
        return Validator(list[union(loud, {"kind": Literal["a"], "n": int}, {"kind": Literal["c"], "n": int})])

    assert schema("json").is_valid_json(document) is schema("python").is_valid(json.loads(document))
    assert calls["json"] == calls["python"] > 0


# A record's members reach user code as the dict json.loads makes holds them,
# which the record rule reads in its own order: each distinct key once, at the
# place of its first occurrence with its last value, fields and other keys
# alike; an undeclared key of a closed record, or a failing one, ends the
# walk before any later member, and a missing field is noticed only at the end.
def logging(seen, tag):
    def test(n):
        seen.append((tag, n))
        return n != 2
    return Annotated[int, test]


RECORD_ORDERS = {
    "fields out of declared order": (lambda s: {"a": logging(s, "a"), "b?": logging(s, "b")},
                                     '{"b": 2, "a": 1, "b": 3}'),
    "closed record, an unknown key first": (lambda s: {"kind": Literal["c"], "m": logging(s, "m")},
                                            '{"kind": "c", "n": 1, "m": 1}'),
    "a required field missing": (lambda s: {"kind": Literal["b"], "n": logging(s, "n")}, '{"n": 1}'),
    "fields and other keys interleaved": (lambda s: {"a": logging(s, "a"), str: logging(s, "other")},
                                          '{"x": 1, "a": 2, "a": 1, "x": 5}'),
    "another key failing first": (lambda s: {"a": logging(s, "a"), str: int}, '{"x": "s", "a": 1}'),
    "in a union of records": (lambda s: union({"kind": Literal["a"], "n": int},
                                              {"kind": Literal["b"], "n": logging(s, "n")}),
                              '{"n": 1, "m": 1}'),
}


@pytest.mark.parametrize("name", sorted(RECORD_ORDERS))
def test_json_records_run_user_code_in_the_order_of_the_loaded_dict(name):
    make, document = RECORD_ORDERS[name]
    seen = {"json": [], "python": []}
    for route in ("json", "python"):
        v = Validator(list[make(seen[route])])
        answer = v.is_valid_json(f"[{document}]") if route == "json" else v.is_valid([json.loads(document)])
        seen[route].append(answer)
    assert seen["json"] == seen["python"]
