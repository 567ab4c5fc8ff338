"""Constraints of Annotated schemas: the nine tests, their records, and how
exceptions raised by the comparisons, len(), __mod__ and predicates count."""

import json
import math
import re
from decimal import Decimal
from fractions import Fraction
from typing import Annotated

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, complement

from check_records import all_modes, failures, mk, outcome, probe_failures  # noqa: F401  (mk is a fixture)
from metadata import Marker


def C(base, **kw):
    return Validator(Annotated[base, Marker(**kw)])


@pytest.mark.parametrize(
    "v, value, code, expected",
    [
        (C(int, ge=0), -1, "greater_than_equal", ">= 0"),
        (C(int, gt=0), 0, "greater_than", "> 0"),
        (C(int, le=10), 11, "less_than_equal", "<= 10"),
        (C(int, lt=10), 10, "less_than", "< 10"),
        (C(list, min_length=2), [1], "too_short", "length >= 2"),
        (C(str, max_length=2), "abc", "too_long", "length <= 2"),
        (C(int, multiple_of=3), 10, "multiple_of", "a multiple of 3"),
        (C(int, multiple_of=2.5), 5, "multiple_of", "a multiple of 2.5"),
        (C(str, pattern="[a-z]+"), "abc1", "string_pattern_mismatch", 'a string matching "[a-z]+"'),
        (C(str, pattern=r"\d+"), "x", "string_pattern_mismatch", 'a string matching "\\\\d+"'),
        # A verbose-mode comment ends the pattern, not the wrapper around it.
        (C(str, pattern="(?x)a #)|(b"), "xb", "string_pattern_mismatch", 'a string matching "(?x)a #)|(b"'),
        (C(str, pattern="(?x)a #)|(b"), "ab", "string_pattern_mismatch", 'a string matching "(?x)a #)|(b"'),
        (C(int, ge="a"), 1, "greater_than_equal", ">= 'a'"),
    ],
)
def test_failing_constraints(v, value, code, expected):
    rec = [(code, (), expected, repr(value))]
    assert all_modes(v, value) == (False, rec, rec)


@pytest.mark.parametrize(
    "v, value",
    [
        (C(int, le=10), 10),
        (C(int, multiple_of=3), 9),
        (C(float, multiple_of=2.5), 5.0),
        (C(int, multiple_of=3), -6),
        (C(str, pattern="[a-z]+"), "abc"),
        (C(str, pattern=""), ""),
        (C(str, pattern=r"\d"), "\u0663"),  # Unicode digits
        (C(str, pattern="a|b"), "b"),
        (C(str, pattern="(?x)a #)|(b"), "a"),
        (C(list, min_length=0, max_length=0), []),
    ],
)
def test_passing_constraints(v, value):
    assert all_modes(v, value) == (True, [], [])


def test_regex_needs_a_str_with_a_utf8_form():
    v = C(str, pattern="[a-z]+")
    assert not v.is_valid("ab\ud800")
    w = Validator(Annotated[object, Marker(pattern="a")])
    assert not w.is_valid(b"a")
    assert failures(w, b"a") == [("string_pattern_mismatch", (), 'a string matching "a"', "b'a'")]


def test_collect_all_tests_every_constraint_and_fail_fast_stops():
    v = Validator(Annotated[int, Marker(ge=10, multiple_of=7)])
    assert failures(v, 3) == [
        ("greater_than_equal", (), ">= 10", "3"),
        ("multiple_of", (), "a multiple of 7", "3"),
    ]
    assert failures(v, 3, fail_fast=True) == [("greater_than_equal", (), ">= 10", "3")]


def test_a_rejected_base_hides_the_constraints():
    v = C(int, ge=0)
    assert failures(v, "x") == [("int_type", (), "int", "'x'")]


def test_predicates():
    def zero(x):
        return 0

    def bad(x):
        raise ValueError("bad")

    assert failures(Validator(Annotated[int, zero]), 1) == [("predicate_failed", (), "a passing predicate", "1")]
    assert failures(Validator(Annotated[int, bad]), 1) == [
        ("predicate_error", (), "a predicate that does not raise (raised ValueError: bad)", "1")
    ]

    class Unprintable(Exception):
        def __str__(self):
            raise RuntimeError

    def odd(x):
        raise Unprintable

    recs = failures(Validator(Annotated[int, odd]), 1)
    assert recs[0][2] == (
        "a predicate that does not raise (raised test_predicates.<locals>.Unprintable: <exception str() failed>)"
    )


def test_len_that_raises_fails_the_length_test():
    v = Validator(Annotated[object, Marker(min_length=0)])
    assert failures(v, 5) == [("too_short", (), "length >= 0", "5")]
    assert complement(v).is_valid(5)


def test_bounds_past_the_pool_fail_without_a_record(mk, probe):
    v = mk(("constrained", "int", [("ge", 5), ("min_len", 9)]), [], [])
    # CollectAll still tests the second constraint, whose failure is recorded.
    assert probe_failures(probe, v, 1) == [("too_short", (), "length >= 9", "1")]


def test_regex_patterns_are_compiled_once_per_validator(probe, mk):
    v = mk(("union", [("constrained", "str", [("regex", "a+")]), ("constrained", "str", [("regex", "a+")]),
                      ("ref", 0)]), [("constrained", "str", [("regex", "a+"), ("regex", "(")])])
    # One entry for the pattern written three times; none for the one that does
    # not compile, whose constraint rejects every value.
    assert probe.tables(v)["regexes"] == ["a+"]
    assert probe.is_valid(v, "aa") and not probe.is_valid(v, "b")


# Bounds, multiples and lengths with exact int, float or bool constants are
# decided without calling into Python for values of the exact built-in types,
# on every route a value can take (alone, in a list, in a record, from JSON):
# the answers must be the Python operations' own.
EDGES = [0, 1, -1, 0.0, -0.0, 0.5, 1.5, True, False, 2**53, 2**53 + 1, float(2**53), 2**63 - 1, -2**63, 2**63,
         2**64, 2.0**63, -2.0**63, 9.2e18, float("inf"), float("-inf"), float("nan"), 1e308, 5e-324]
numbers = st.one_of(st.sampled_from(EDGES), st.integers(-2**70, 2**70), st.integers(-20, 20),
                    st.floats(allow_nan=True, allow_infinity=True), st.booleans())


def python_bound(value, op, bound):
    return {"ge": value >= bound, "gt": value > bound, "le": value <= bound, "lt": value < bound}[op]


def python_multiple(value, divisor):
    # What the check asks: the value's own __mod__, then the truth of its result.
    try:
        r = type(value).__mod__(value, divisor)
        return r is not NotImplemented and not r
    except Exception:  # noqa: BLE001  (any failure makes the test fail)
        return False


def routes(schema, value):
    """Membership of value by every route: alone, in a list, in a record, from JSON."""
    v, many, record = Validator(schema), Validator(list[schema]), Validator({"a": schema})
    answers = {v.is_valid(value), many.is_valid([value, value]), record.is_valid({"a": value}),
               not failures(v, value)}
    try:
        text = json.dumps(value, allow_nan=False)
    except (TypeError, ValueError):  # bytes, NaN and infinities have no JSON form
        text = None
    if text is not None and type(json.loads(text)) is type(value) and json.loads(text) == value:
        answers |= {v.is_valid_json(text), many.is_valid_json(f"[{text}]")}
    assert len(answers) == 1, (value, answers)
    return answers.pop()


@settings(max_examples=500, deadline=None)
@given(value=numbers, bound=numbers, op=st.sampled_from(["ge", "gt", "le", "lt"]))
def test_native_bounds_answer_as_python_does(value, bound, op):
    assert routes(Annotated[object, Marker(**{op: bound})], value) == python_bound(value, op, bound)


@settings(max_examples=500, deadline=None)
@given(value=numbers, divisor=numbers.filter(lambda d: d != 0 and d == d))
def test_native_multiples_answer_as_python_does(value, divisor):
    assert routes(Annotated[object, Marker(multiple_of=divisor)], value) == python_multiple(value, divisor)


@settings(max_examples=200, deadline=None)
@given(value=st.one_of(st.text(max_size=6), st.binary(max_size=6)), low=st.integers(0, 5), high=st.integers(0, 5))
def test_native_lengths_answer_as_len_does(value, low, high):
    schema = Annotated[str | bytes, Marker(min_length=low), Marker(max_length=high)]
    assert routes(schema, value) == (low <= len(value) <= high)


def signed(xs):
    return [s * x for x in xs for s in (1, -1)]


# Bounds at and past the edges of the 64-bit ints, of each type a bound may be
# (Decimal and Fraction ones are compared by Python), against the ints around
# them and at those edges: a value met alone, in a list, as a map's value and as
# a record's field answers as the Python comparison does, and each JSON route
# answers and fails as the Python check of the loaded document does.
WIDE_BOUNDS = (signed([2**53, 2**62, 2**62 + 1, 2**63 - 1, 2**63, 2**64 - 1, 2**64 + 1])
               + signed([2.0**53, 2.0**62, 2.0**63, 2.0**64, 1e30, 2.0**52 - 0.5, math.inf])
               + [math.nan, True, False, Decimal(2**63) - Decimal("0.5"), Fraction(-(2**64) + 1, 2)])
EDGE_INTS = sorted(set(signed([0, 2**53, 2**62]) + [-(2**63) - 1, -(2**63), 2**63 - 1, 2**63, 2**64 - 1, 2**64]))


def ints_around(bound):
    near = [math.floor(bound) + k for k in (-1, 0, 1, 2)] if math.isfinite(bound) else []
    return sorted(set(near + EDGE_INTS))


@pytest.mark.parametrize("op", ["ge", "gt", "le", "lt"])
@pytest.mark.parametrize("bound", WIDE_BOUNDS, ids=repr)
def test_wide_bounds_answer_as_python_on_every_route(bound, op):
    item = Annotated[int, Marker(**{op: bound})]
    shapes = [(item, "{}"), (list[item], "[{0}, {0}]"), (dict[str, item], '{{"k": {0}, "l": {0}}}'),
              ({"a": item}, '{{"a": {}}}')]
    for shape, form in shapes:
        v = Validator(shape)
        for n in ints_around(bound):
            doc = form.format(n)
            value = json.loads(doc)
            expected = python_bound(n, op, bound)
            assert v.is_valid(value) is expected, doc
            assert v.is_valid_json(doc) is expected, doc
            for fail_fast in (False, True):
                want = outcome(lambda: v.validate(value, fail_fast=fail_fast))
                assert want[0] == ("ok" if expected else "error"), doc
                assert outcome(lambda: v.validate_json(doc, fail_fast=fail_fast)) == want, doc
                assert outcome(lambda: v.load(doc, fail_fast=fail_fast)) == (("ok", value) if expected else want), doc


class Text(str):
    """A str subclass: its characters are held apart from the object."""


PATTERNS = [r"^[a-z]+-[0-9]{2,4}$", r"(?i)k.?", r"\w*", r"[^a]{2,}", r"é|\n"]
PATTERN_VALIDATORS = {p: Validator(Annotated[object, Marker(pattern=p)]) for p in PATTERNS}


# A compact ASCII str is matched in place; any other str through its UTF-8
# form: both must give one answer, and the plain pattern Python's own answer.
@settings(max_examples=400, deadline=None)
@given(st.sampled_from(PATTERNS), st.text(alphabet=st.sampled_from("abk-09_é\u212aK\n\U0001f600"), max_size=20))
def test_a_pattern_reads_every_form_of_a_str_alike(pattern, text):
    v = PATTERN_VALIDATORS[pattern]
    answer = v.is_valid(text)
    assert v.is_valid(Text(text)) == answer
    if pattern == PATTERNS[0]:
        assert answer == (re.fullmatch(pattern, text) is not None)


@pytest.mark.parametrize("count", [2, 12])
def test_each_pattern_of_a_validator_is_its_own(count):
    # Patterns of one length, so that only their texts tell them apart.
    patterns = [f"x{i:02}" for i in range(count)]
    v = Validator(tuple[tuple(Annotated[str, Marker(pattern=p)] for p in patterns)])
    assert v.is_valid(tuple(patterns))
    assert not v.is_valid(tuple(reversed(patterns)))
    assert not v.is_valid(tuple(patterns[:-1]) + ("x99",))


@settings(max_examples=300, deadline=None)
@given(pattern=st.sampled_from([r"^[a-z]+-[0-9]{2,4}$", r"a|b", r"\d+", r"(?i)ab", r"é.", r".*x"]),
       value=st.one_of(st.text(alphabet="ab-x0123é", max_size=8), st.from_regex(r"[a-z]{1,5}-[0-9]{2,5}",
                                                                            fullmatch=True)))
def test_native_patterns_answer_as_a_full_match_does(pattern, value):
    expected = re.fullmatch(pattern, value) is not None
    assert routes(Annotated[str, Marker(pattern=pattern), Marker(min_length=0)], value) == expected
