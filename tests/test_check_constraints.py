"""Constraints of Annotated schemas: the nine tests, their records, and how
exceptions raised by the comparisons, len(), __mod__ and predicates count."""

from typing import Annotated

import pytest

from kestrum._kestrum import Validator, complement

from check_records import all_modes, failures, mk, probe_failures  # noqa: F401  (mk is a fixture)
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
