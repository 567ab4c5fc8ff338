"""The three modes agree: is_valid, `in`, validate and validate(fail_fast=True)
give one membership answer for any value, and a failing check always has
records."""

from typing import Literal

from hypothesis import given, settings
from hypothesis import strategies as st

from kestrum._kestrum import ValidationError, Validator, complement, intersection, union

SCHEMAS = [
    Validator(x)
    for x in (
        int,
        list[int],
        list[int | str],
        tuple[int, str],
        dict[str, list[int]],
        {"a": int, "b?": [str, int]},
        Literal[1, 2, "a", "b"],
        set[int],
        frozenset[str] | None,
        list[Literal["x", "y"] | float],
    )
] + [
    complement(list[int]),
    intersection(list[int | str], list[int | bool]),
    union({"a": int}, {"a": str, "b": int}, list[bool]),
]

scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False), st.text(max_size=3),
                    st.sampled_from(["a", "b", "x", "y", 1, 2]))
values = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.tuples(inner, inner),
        st.dictionaries(st.sampled_from(["a", "b", "c", 1]), inner, max_size=3),
        st.frozensets(st.integers() | st.text(max_size=2), max_size=3),
    ),
    max_leaves=10,
)


def outcome(call):
    try:
        call()
    except ValidationError as e:
        assert len(e.errors) >= 1
        return False
    return True


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(range(len(SCHEMAS))), values)
def test_modes_agree(i, value):
    v = SCHEMAS[i]
    member = v.is_valid(value)
    assert (value in v) is member
    assert outcome(lambda: v.validate(value)) is member
    assert outcome(lambda: v.validate(value, fail_fast=True)) is member
    if member:
        assert v.ensure(value) is value
