"""Records (dict literals, typed dicts, dict[K, V]): the membership pass over
a dict and the error pass that explains a failure."""

from typing import Annotated, Literal, NotRequired, TypedDict

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator

from check_records import all_modes, failures, mk, probe_failures  # noqa: F401  (mk is a fixture)


class Movie(TypedDict):
    title: str
    year: NotRequired[int]


AB = {"a": int, "b": int}


@pytest.mark.parametrize("value", [[("a", 1)], (), 5, None])
def test_non_dicts_yield_one_dict_type(value):
    for schema in (AB, dict[str, int], Movie):
        rec = [("dict_type", (), "dict", repr(value))]
        assert all_modes(Validator(schema), value) == (False, rec, rec)


def test_mapping_proxy_is_not_a_dict():
    import types

    proxy = types.MappingProxyType({"a": 1, "b": 2})
    assert not Validator(AB).is_valid(proxy)


def test_empty_dicts():
    assert Validator({"a?": int}).is_valid({})
    assert Validator(dict[str, int]).is_valid({})
    assert Validator(Movie).is_valid({"title": "x"})


def test_missing_and_extra_keys():
    v = Validator(AB)
    assert failures(v, {"a": 1}) == [("missing_key", ("b",), 'required key "b"', "missing")]
    assert failures(v, {"a": 1, "b": 2, "c": 3}) == [("extra_forbidden", ("c",), "no unexpected key", '"c"')]
    both_missing = {"c": 1, "d": 2}
    assert failures(v, both_missing) == [
        ("missing_key", ("a",), 'required key "a"', "missing"),
        ("missing_key", ("b",), 'required key "b"', "missing"),
        ("extra_forbidden", ("c",), "no unexpected key", '"c"'),
        ("extra_forbidden", ("d",), "no unexpected key", '"d"'),
    ]
    assert failures(v, both_missing, fail_fast=True) == [("missing_key", ("a",), 'required key "a"', "missing")]


def test_field_values_are_walked_under_their_key():
    v = Validator({"a": int, "b": [str]})
    assert failures(v, {"a": "x", "b": [1]}) == [
        ("int_type", ("a",), "int", "'x'"),
        ("string_type", ("b", 0), "str", "1"),
    ]


def test_undeclared_key_texts():
    v = Validator(AB)

    class BadStr:
        def __str__(self):
            raise ValueError

        def __repr__(self):
            return "BadStr()"

    assert failures(v, {"a": 1, "b": 2, 5: 0}) == [("extra_forbidden", ("5",), "no unexpected key", '"5"')]
    assert failures(v, {"a": 1, "b": 2, BadStr(): 0}) == [("extra_forbidden", ("",), "no unexpected key", '""')]
    assert failures(Validator(dict[str, int]), {BadStr(): 0}) == [("string_type", ("BadStr()",), "str", "BadStr()")]


def test_long_keys_are_cut_in_pair_paths_but_not_in_extra_records():
    k = "k" * 50
    assert failures(Validator(dict[str, int]), {k: "v"}) == [("int_type", ("k" * 40 + "...",), "int", "'v'")]
    assert failures(Validator(AB), {"a": 1, "b": 2, k: 0}) == [("extra_forbidden", (k,), "no unexpected key", '"' + k + '"')]


def test_undeclared_key_reported_against_the_first_pair_only(mk, probe):
    v = mk(("dict", [], [("str", "int"), ("int", "str")]))
    assert probe.is_valid(v, {"a": 1, 2: "b"})
    assert probe_failures(probe, v, {1: 2.5}) == [
        ("string_type", ("1",), "str", "1"),
        ("int_type", ("1",), "int", "2.5"),
    ]


def test_lone_surrogate_keys_never_name_a_field():
    v = Validator(AB)
    key = "a\ud800"
    assert failures(v, {"a": 1, "b": 2, key: 0}) == [
        ("extra_forbidden", ("a\ufffd\ufffd\ufffd",), "no unexpected key", '"a\ufffd\ufffd\ufffd"')
    ]
    assert Validator(dict[str, int]).is_valid({key: 1})


def test_str_subclass_keys_count_by_their_text():
    class Odd(str):
        def __eq__(self, other):
            return False

        def __hash__(self):
            return 7

    v = Validator(AB)
    assert v.is_valid({Odd("a"): 1, "b": 2})
    assert not v.is_valid({"a": 1, Odd("a"): 2})  # b is still missing


def extra(text):
    return ("extra_forbidden", (text,), "no unexpected key", '"' + text + '"')


BYTES_KEY = ("bytes_type", ("1",), "bytes", "1")


@pytest.mark.parametrize(
    "schema, value, collected, first",
    [
        # The key fails first; the record under it then stops after any field,
        # including one that a type test accepts and an absent optional one.
        ({bytes: {"a": int, int: str}}, {1: {"a": 1, 2: 3}},
         [BYTES_KEY, ("string_type", ("1", "2"), "str", "3")], [BYTES_KEY]),
        ({bytes: {"a": int, "b": str}}, {1: {"a": 1, "b": 2}},
         [BYTES_KEY, ("string_type", ("1", "b"), "str", "2")], [BYTES_KEY]),
        ({bytes: {"a?": int, "b": str}}, {1: {"b": 2}},
         [BYTES_KEY, ("string_type", ("1", "b"), "str", "2")], [BYTES_KEY]),
        # A field's own records come first, then the pass ends.
        ({bytes: {"a": int, "b": str}}, {1: {"b": 2}},
         [BYTES_KEY, ("missing_key", ("1", "a"), 'required key "a"', "missing"),
          ("string_type", ("1", "b"), "str", "2")],
         [BYTES_KEY, ("missing_key", ("1", "a"), 'required key "a"', "missing")]),
        # An undeclared key that a pair accepts does not end the pass; one
        # reported against the first pair does.
        ({bytes: {str: int}}, {1: {"k": 1, "m": "y", "n": "z"}},
         [BYTES_KEY, ("int_type", ("1", "m"), "int", "'y'"), ("int_type", ("1", "n"), "int", "'z'")],
         [BYTES_KEY, ("int_type", ("1", "m"), "int", "'y'")]),
        ({bytes: {"a": int}}, {1: {"k": 1, "m": 2}},
         [BYTES_KEY, ("missing_key", ("1", "a"), 'required key "a"', "missing"),
          ("extra_forbidden", ("1", "k"), "no unexpected key", '"k"'),
          ("extra_forbidden", ("1", "m"), "no unexpected key", '"m"')],
         [BYTES_KEY, ("missing_key", ("1", "a"), 'required key "a"', "missing")]),
        ({"a": int}, {"a": 1, "k": 1, "m": 2}, [extra("k"), extra("m")], [extra("k")]),
    ],
)
def test_fail_fast_ends_the_error_pass_once_there_is_a_record(schema, value, collected, first):
    v = Validator(schema)
    assert failures(v, value) == collected
    assert failures(v, value, fail_fast=True) == first


class Weird(str):
    def __str__(self):
        raise ValueError("no text")


class Shout(str):
    def __str__(self):
        return "LOUD"


class StrAs:
    def __init__(self, result):
        self.result = result

    def __str__(self):
        return self.result

    def __repr__(self):
        return "StrAs()"


@pytest.fixture
def unraisable():
    import sys

    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        yield seen
    finally:
        sys.unraisablehook = old


@pytest.mark.parametrize(
    "result, text, reported",
    [
        (Weird("k"), "<unprintable Weird object>", 1),
        (Shout("k"), "LOUD", 0),
        (Weird("k" * 50), "<unprintable Weird object>", 1),
    ],
)
def test_key_text_prints_the_result_of_str(unraisable, result, text, reported):
    key = StrAs(result)
    assert failures(Validator(AB), {"a": 1, "b": 2, key: 0}) == [extra(text)]
    assert failures(Validator(dict[str, int]), {key: 0}) == [("string_type", (text,), "str", "StrAs()")]
    assert len(unraisable) == 2 * reported
    assert all(isinstance(u.exc_value, ValueError) and u.object is result for u in unraisable)


# The error pass finds a field's value as the dict itself would: by looking the
# name up (hash, then __eq__), not by the text that the membership pass reads.
class Clash:
    """Hashes like "a"; comparing it raises."""

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        raise RuntimeError("no comparing")

    def __repr__(self):
        return "Clash()"


class EqualsA:
    """Not a str, but equal to "a" as a dict key."""

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        return other == "a"

    def __repr__(self):
        return "EqualsA()"


class OwnHash(str):
    def __hash__(self):
        return 7


class Plain(dict):
    pass


class NoGetitem(dict):
    def __getitem__(self, key):
        raise AssertionError("the record passes read the dict's storage")

    def __missing__(self, key):
        raise AssertionError("nor its __missing__")


@pytest.mark.parametrize(
    "schema, value, collected, first",
    [
        # A lookup that raises: one dict_type record at the record's own path.
        ({"a": int}, {Clash(): 1}, [("dict_type", (), "dict", "{Clash(): 1}"), extra("Clash()")],
         [("dict_type", (), "dict", "{Clash(): 1}")]),
        ({"outer": {"a": int}}, {"outer": {Clash(): 1}},
         [("dict_type", ("outer",), "dict", "{Clash(): 1}"),
          ("extra_forbidden", ("outer", "Clash()"), "no unexpected key", '"Clash()"')],
         [("dict_type", ("outer",), "dict", "{Clash(): 1}")]),
        # A key equal to "a" supplies the field's value though it is undeclared.
        ({"a": int}, {EqualsA(): 1}, [extra("EqualsA()")], [extra("EqualsA()")]),
        ({"a": int}, {EqualsA(): "x"}, [("int_type", ("a",), "int", "'x'"), extra("EqualsA()")],
         [("int_type", ("a",), "int", "'x'")]),
        # A str subclass with its own hash is not found by the lookup, yet names the field.
        (AB, {OwnHash("a"): "x", "b": 2}, [("missing_key", ("a",), 'required key "a"', "missing")],
         [("missing_key", ("a",), 'required key "a"', "missing")]),
        (AB, {"a": "x", OwnHash("a"): 1, "b": 2}, [("int_type", ("a",), "int", "'x'")],
         [("int_type", ("a",), "int", "'x'")]),
        # A dict subclass is read through its storage.
        (AB, NoGetitem(a="x"), [("int_type", ("a",), "int", "'x'"),
                                ("missing_key", ("b",), 'required key "b"', "missing")],
         [("int_type", ("a",), "int", "'x'")]),
    ],
)
def test_error_pass_looks_fields_up_in_the_dict(schema, value, collected, first):
    v = Validator(schema)
    assert not v.is_valid(value)
    assert failures(v, value) == collected
    assert failures(v, value, fail_fast=True) == first


def test_error_pass_looks_up_each_field_after_the_walks_before_it():
    from typing import Annotated

    d = {"a": 1, "b": "x"}
    calls = []

    def drop_b_the_second_time(x):
        calls.append(x)
        if len(calls) == 2:
            del d["b"]
        return True

    v = Validator({"a": Annotated[int, drop_b_the_second_time], "b": int})
    assert failures(v, d) == [("missing_key", ("b",), 'required key "b"', "missing")]


def test_error_pass_that_finds_nothing_leaves_the_synthetic_record():
    # OwnHash("a") names field a for the membership pass, which rejects its
    # value; the lookup finds the exact "a", whose value is fine.
    v = Validator(AB)
    assert failures(v, {"a": 1, OwnHash("a"): "x", "b": 2}) == [
        ("validation_error", (), "a member of the schema's set", "")
    ]


def test_open_record_admits_undeclared_keys(mk, probe):
    v = mk(("dict", [("a", "int", True)], [("anything", "anything")]))
    assert probe.is_valid(v, {"a": 1, "z": object(), 3: None})
    assert not probe.is_valid(v, {"z": 1})


def test_predicate_runs_once_for_a_member_and_again_in_the_error_pass():
    from typing import Annotated

    calls = []

    def pred(x):
        calls.append(x)
        return True

    v = Validator({"a": Annotated[int, pred], "b": int})
    v.validate({"a": 1, "b": 2})
    assert calls == [1]
    calls.clear()
    failures(v, {"a": 1})
    assert calls == [1, 1]
    # Nested, each record has both passes: the outer membership pass, the inner
    # one within the outer error pass, and the inner error pass. (A record that
    # runs no user code is not walked for its membership again there: nothing
    # would tell, and a failure deep in nested records would cost a walk of
    # each level for every level above it.)
    nested = Validator({"n": {"a": Annotated[int, pred], "b": int}})
    calls.clear()
    failures(nested, {"n": {"a": 1}})
    assert calls == [1, 1, 1]


def test_repeated_field_names(mk, probe):
    v = mk(("dict", [("a", "int", True), ("a", "str", False)], []))
    # A key that names both fields must satisfy both.
    assert not probe.is_valid(v, {"a": 1})
    assert not probe.is_valid(v, {"a": "x"})
    assert not probe.is_valid(v, {})
    w = mk(("dict", [("a", "int", True), ("a", "anything", False)], []))
    assert probe.is_valid(w, {"a": 1})
    # The error pass reports each field by itself, whatever the dict's type.
    for value in ({"a": 1}, Plain(a=1)):
        assert probe_failures(probe, v, value) == [("string_type", ("a",), "str", "1")]


def test_a_dict_changed_by_user_code_during_the_check():
    class Grow:
        def __init__(self, target):
            self.target = target

        def __eq__(self, other):
            self.target["zz" + str(len(self.target))] = 0
            return True

        __hash__ = object.__hash__

    from kestrum._kestrum import union
    from typing import Literal

    d = {}
    g = Grow(d)
    v = Validator(dict[str, union(Literal[g], int)])
    d.update({"a": Grow(d), "b": 1})
    with pytest.raises(RuntimeError, match="changed size"):
        v.is_valid(d)
    with pytest.raises(RuntimeError, match="changed size"):
        v.validate(d)


def on_call(n, change):
    """A predicate that passes, and calls change() on its nth call."""
    calls = []

    def predicate(x):
        calls.append(x)
        if len(calls) == n:
            change()
        return True

    return predicate


# A check that has read every item of a dict it holds has not seen the last of
# it: user code run on the last item may have added one, or put another in the
# place of one already read (the size stays, one more item comes). Either way
# the check cannot go on through the dict.
@pytest.mark.parametrize("swap", [False, True], ids=["grown", "swapped"])
@pytest.mark.parametrize("shape, method", [("record", "is_valid"), ("record", "validate"), ("mapping", "is_valid"),
                                           ("mapping", "validate"), ("error pass", "validate")])
def test_a_dict_changed_while_its_last_item_is_checked(shape, method, swap):
    value = {"a": "x", "k": 1} if shape == "error pass" else {"a": 1, "b": 2}

    def change():
        if swap:
            del value["a"]
        value["c"] = 3

    if shape == "record":
        v = Validator({"a": int, "b": Annotated[int, on_call(1, change)]})
    elif shape == "mapping":
        v = Validator(dict[str, Annotated[int, on_call(2, change)]])
    else:
        # A member but for the missing b: only the error pass meets the change,
        # when it reads the undeclared keys again after a's predicate (user
        # code, which may have changed the dict) has run.
        v = Validator({"a": Annotated[str, lambda x: True], "b": int, str: Annotated[int, on_call(2, change)]})
    with pytest.raises(RuntimeError, match="^dictionary changed size during validation$"):
        getattr(v, method)(value)


# The fast path's contract (py/src/check/fast): a quick route answers "member" only
# for a member, and whatever route a value takes, the answer and the records are
# the membership rule's. Records that type tests alone can settle (scalar fields,
# unions of them, lists of them, such records nested) take the quick route.
class Flag(int):
    pass


class Text(str):
    pass


SCALARS = {
    "int": (int, lambda v: isinstance(v, int)),
    "float": (float, lambda v: isinstance(v, float)),
    "str": (str, lambda v: isinstance(v, str)),
    "bool": (bool, lambda v: isinstance(v, bool)),
    "none": (None, lambda v: v is None),
    "str|None": (str | None, lambda v: v is None or isinstance(v, str)),
    "int|str": (int | str, lambda v: isinstance(v, (int, str))),
    # Literals meet only values of exactly their type.
    "literal": (Literal["a"], lambda v: type(v) is str and v == "a"),
    "literals": (Literal["a", 1], lambda v: (type(v) is str and v == "a") or (type(v) is int and v == 1)),
}
NAMES = ["id", "name", "é", "x" * 20, "tags"]
scalar_values = st.one_of(
    st.integers(-3, 3), st.booleans(), st.floats(allow_nan=False), st.none(), st.sampled_from(["", "a", "é"]),
    st.builds(Flag, st.integers(0, 2)), st.builds(Text, st.just("t")), st.just(b"b"),
)


def field_kinds(depth):
    options = [st.sampled_from(sorted(SCALARS)), st.tuples(st.just("list"), st.sampled_from(sorted(SCALARS)))]
    if depth:
        options.append(st.tuples(st.just("record"), record_shapes(depth - 1)))
    return st.one_of(*options)


def record_shapes(depth=1):
    # (name, kind, required) per field, names distinct
    return st.lists(st.tuples(st.sampled_from(NAMES), field_kinds(depth), st.booleans()), min_size=1, max_size=4,
                    unique_by=lambda f: f[0])


def annotation(kind):
    if isinstance(kind, str):
        return SCALARS[kind][0]
    if kind[0] == "list":
        return list[SCALARS[kind[1]][0]]
    return record_annotation(kind[1])


def record_annotation(shape):
    return TypedDict("R", {name: annotation(kind) if required else NotRequired[annotation(kind)]
                           for name, kind, required in shape})


def member(kind, value):
    if isinstance(kind, str):
        return SCALARS[kind][1](value)
    if kind[0] == "list":
        return isinstance(value, list) and all(SCALARS[kind[1]][1](v) for v in value)
    return record_member(kind[1], value)


def record_member(shape, value):
    if not isinstance(value, dict):
        return False
    fields = {name: (kind, required) for name, kind, required in shape}
    return (all(isinstance(k, str) and k in fields and member(fields[k][0], v) for k, v in value.items())
            and all(name in value for name, (_, required) in fields.items() if required))


@st.composite
def record_values(draw, shape):
    out = {}
    for name, kind, required in shape:
        if not required and draw(st.booleans()):
            continue
        out[draw(st.sampled_from([name, Text(name)])) if draw(st.integers(0, 9)) == 0 else name] = draw(values_of(kind))
    if draw(st.integers(0, 5)) == 0:
        out[draw(st.sampled_from(NAMES + ["other", 1]))] = draw(scalar_values)
    if out and draw(st.integers(0, 5)) == 0:
        del out[draw(st.sampled_from(sorted(out, key=repr)))]
    return out


def values_of(kind):
    if isinstance(kind, str):
        return scalar_values
    if kind[0] == "list":
        return st.one_of(st.lists(scalar_values, max_size=3), st.tuples(scalar_values))
    return st.one_of(record_values(kind[1]), scalar_values)


@settings(max_examples=400, deadline=None)
@given(st.data())
def test_records_settled_by_type_tests_follow_the_membership_rule(data):
    shape = data.draw(record_shapes(2))
    v = Validator(list[record_annotation(shape)])
    values = data.draw(st.lists(record_values(shape), max_size=3))
    expected = all(record_member(shape, r) for r in values)
    assert v.is_valid(values) is expected
    found = failures(v, values)
    assert (found == []) is expected
    # Records of a dict subclass come from lookups, those of a dict from its texts.
    assert failures(v, [Plain(r) if isinstance(r, dict) else r for r in values]) == found
