"""The schema questions are sound against the checks: over generated schemas of
the supported forms and generated values, a proven inclusion never meets a
value that the smaller schema admits and the larger rejects, a schema proven
empty admits nothing, simplify admits exactly what its source admits, and
is_equivalent answers the same both ways round."""

import math
from typing import Annotated, Literal

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, anything, complement, intersection, nothing, recursive, union
from metadata import Ge, Gt, Le, Lt, MaxLen, MinLen
from metadata import Regex as Pattern


def is_even(x):
    return x % 2 == 0


class Animal:
    pass


class Dog(Animal):
    pass


# Bounds and literals drawn from the same few values the generated values use,
# so that bounds, literals and values meet.
BOUNDS = [-1, 0, 1, 2, 0.5, 1.5, 2.0, math.inf, math.nan]
LITERALS = [0, 1, 2, True, False, 1.0, "", "a", "ab", b"", b"a", None]
BOUND_MARKERS = [Ge, Gt, Le, Lt]

NESTED_NONE = recursive(lambda x: None | list[x])
INT_TREE = recursive(lambda x: int | list[x])

LEAVES = st.one_of(
    st.sampled_from([int, bool, float, str, bytes, None, anything, nothing, Animal, Dog, NESTED_NONE, INT_TREE]),
    st.builds(lambda v: Literal[v], st.sampled_from(LITERALS)),
    st.builds(lambda vs: Literal[tuple(vs)], st.lists(st.sampled_from(LITERALS), min_size=2, max_size=3)),
    st.builds(lambda base, markers: Annotated[base, *markers],
              st.sampled_from([int, float]),
              st.lists(st.builds(lambda m, b: m(b), st.sampled_from(BOUND_MARKERS), st.sampled_from(BOUNDS)),
                       min_size=1, max_size=3)),
    st.builds(lambda n: Annotated[str, MinLen(n)], st.integers(0, 2)),
    st.builds(lambda n: Annotated[str, MaxLen(n)], st.integers(0, 2)),
    st.just(Annotated[str, Pattern("a+")]),
    st.just(Annotated[int, is_even]),
)


def extend(children):
    return st.one_of(
        st.builds(lambda a: list[a], children),
        st.builds(lambda a: set[a], children),
        st.builds(lambda a, b: tuple[a, b], children, children),
        st.builds(lambda a: tuple[a, ...], children),
        st.builds(lambda a: dict[str, a], children),
        st.builds(lambda a, b: {"a": a, "b?": b}, children, children),
        st.builds(lambda a, b: union(a, b), children, children),
        st.builds(lambda a, b: intersection(a, b), children, children),
        st.builds(complement, children),
    )


SCHEMAS = st.recursive(LEAVES, extend, max_leaves=6).map(Validator)

SCALARS = st.one_of(
    st.sampled_from(LITERALS + [-1, 3, 0.5, 1.5, -0.5, math.inf, math.nan, "b", "aa", "abc", b"ab", Dog(), Animal(),
                                object()]),
    st.integers(-3, 4),
    st.text(alphabet="ab", max_size=3),
)
HASHABLE = st.one_of(st.sampled_from([0, 1, True, "a", "", b"a", None, 1.5]), st.integers(-2, 2))
VALUES = st.recursive(
    SCALARS,
    lambda children: st.one_of(
        st.lists(children, max_size=3),
        st.tuples(children, children),
        st.lists(children, max_size=3).map(tuple),
        st.dictionaries(st.sampled_from(["a", "b", "c"]), children, max_size=3),
        st.sets(HASHABLE, max_size=3),
    ),
    max_leaves=6,
)

SETTINGS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def wider(a, extra):
    """Pairs where inclusion often holds, so that the property is not vacuous."""
    return st.sampled_from([
        (a, extra),
        (a, union(a, extra)),
        (intersection(a, extra), a),
        (a, complement(complement(a))),
        (a.simplify(), a),
    ])


PAIRS = st.builds(wider, SCHEMAS, SCHEMAS).flatmap(lambda s: s)


@SETTINGS
@given(PAIRS, st.lists(VALUES, max_size=25))
def test_proven_inclusion_admits_no_counterexample(pair, values):
    a, b = pair
    if a.is_subtype_of(b):
        for v in values:
            assert not (a.is_valid(v) and not b.is_valid(v)), (a, b, v)


@SETTINGS
@given(SCHEMAS, st.lists(VALUES, max_size=25))
def test_proven_empty_admits_nothing(a, values):
    if a.is_empty():
        for v in values:
            assert not a.is_valid(v), (a, v)


@SETTINGS
@given(SCHEMAS, st.lists(VALUES, max_size=25))
def test_simplify_admits_exactly_the_same_values(a, values):
    s = a.simplify()
    for v in values:
        assert a.is_valid(v) == s.is_valid(v), (a, s, v)


@SETTINGS
@given(PAIRS)
def test_equivalence_is_symmetric(pair):
    a, b = pair
    assert a.is_equivalent(b) == b.is_equivalent(a), (a, b)


@SETTINGS
@given(SCHEMAS)
def test_every_schema_is_equivalent_to_itself(a):
    # Not demanded by soundness, but the rules prove it (recursive bodies by
    # unfolding, as the copy has definitions of its own); a miss means a lost rule.
    assert a.is_subtype_of(a)
    assert a.is_equivalent(Validator(a))
