"""recursive(builder): the placeholder, binding its back edge to a new
definition, the contractiveness test and the limit on definitions.

Trees are read off hash(v) (tests/sip.py): a Ref shows its definition index,
a Placeholder its id, and the definitions follow the root in the stream.
"""

import subprocess
import sys
import textwrap
import typing

import pytest

from kestrum._kestrum import MAX_DEFINITIONS, Validator, complement, intersection, recursive, union

from sip import KINDS, leaf, u64, validator_hash
from threads import run_in_threads

INT, STR, NONE = leaf("Int"), leaf("Str"), leaf("NoneType")

NOT_CONTRACTIVE = (
    "recursive schema is not contractive: the recursive reference must occur under a structural constructor "
    "(a list, tuple, set, dict, record, or object)"
)


def U(*members):
    return u64(KINDS["Union"]) + u64(len(members)) + b"".join(members)


def REF(k):
    return leaf("Ref", k)


def PH(i):
    return leaf("Placeholder", i)


def LIST(node):
    # A Sequence, not a tuple, of Star(One(node)).
    return u64(KINDS["Sequence"]) + u64(0) + u64(4) + u64(1) + node


def placeholder_id(p):
    """The id of a placeholder validator, found from its hash."""
    h = hash(p)
    for i in range(1 << 20):
        if validator_hash(PH(i)) == h:
            return i
    raise AssertionError("not a placeholder")


def capture(body):
    """recursive(builder) whose builder records its placeholder; body(p) is what it returns."""
    seen = []

    def builder(p):
        seen.append(p)
        return body(p)

    return recursive(builder), seen[0]


# ---- the placeholder ------------------------------------------------------------


def test_placeholder_is_a_validator_of_a_placeholder_node():
    _, p = capture(lambda x: 5)
    assert type(p) is Validator
    assert hash(p) == validator_hash(PH(placeholder_id(p)))
    assert repr(p) == "..."


def test_ids_follow_one_counter_from_zero_in_a_process():
    code = textwrap.dedent(
        """
        from kestrum._kestrum import recursive
        seen = []
        def keep(p, body=5):
            seen.append(p)
            return body
        recursive(keep)
        recursive(lambda x: recursive(keep) and 5)  # the nested call takes the next id
        recursive(keep)
        print([hash(p) for p in seen])
        """
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert eval(out) == [validator_hash(PH(i)) for i in (0, 2, 3)]


def test_ids_are_unique_across_threads():
    def work(_):
        local = []
        for _ in range(50):
            recursive(lambda p: (local.append(hash(p)), 5)[1])
        return local

    hashes = [h for local in run_in_threads(work) for h in local]
    assert len(set(hashes)) == 400


def test_escaped_placeholder_stays_an_ordinary_validator():
    _, p = capture(lambda x: 5)
    assert repr(p) == str(p) == "..."
    assert p == p
    assert hash(p | int) == validator_hash(U(PH(placeholder_id(p)), INT))


# ---- bodies ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, body",
    [(5, leaf("Literal", 0)), (None, NONE), (int, INT), ("x", leaf("Literal", 0))],
)
def test_plain_body_becomes_the_one_definition(value, body):
    v = recursive(lambda x: value)
    assert hash(v) == validator_hash(REF(0), [body])


def test_builder_by_keyword():
    assert hash(recursive(builder=lambda x: int)) == validator_hash(REF(0), [INT])


@pytest.mark.parametrize(
    "builder",
    [
        lambda x: x,
        lambda x: x | int,
        lambda x: int | x,
        lambda x: union(x),
        lambda x: union(int, union(str, x)),
        lambda x: intersection(int, x),
        lambda x: complement(x),
        lambda x: complement(complement(x) | str),
    ],
)
def test_unguarded_back_edge_is_rejected(builder):
    with pytest.raises(ValueError) as info:
        recursive(builder)
    assert str(info.value) == NOT_CONTRACTIVE


class Ge:
    def __init__(self, ge):
        self.ge = ge


def test_constraint_passes_the_position_through():
    with pytest.raises(ValueError, match="not contractive"):
        recursive(lambda x: typing.Annotated[x, Ge(0)] | int)


def test_constraint_over_a_guarded_back_edge_is_accepted():
    v = recursive(lambda x: typing.Annotated[list[x], Ge(0)])
    assert repr(v) == "Annotated[list[...], Ge(0)]"


def test_list_of_itself():
    v, p = capture(lambda x: list[x])
    assert hash(v) == validator_hash(REF(0), [LIST(REF(0))])
    assert repr(v) == "list[...]"


def test_union_with_a_list_of_itself():
    v = recursive(lambda x: int | list[x])
    assert hash(v) == validator_hash(REF(0), [U(INT, LIST(REF(0)))])
    assert repr(v) == "int | list[...]"


def test_complement_under_a_list_is_guarded():
    v = recursive(lambda x: list[complement(x)])
    assert repr(v) == "list[complement(...)]"


def test_inner_recursive_keeps_the_outer_placeholder_unbound():
    seen = []

    def outer(x):
        seen.append(x)
        return recursive(lambda y: list[x | y])

    v = recursive(outer)
    px = placeholder_id(seen[0])
    # The inner body was grafted as definition 0; only the outer's own node
    # (a Ref to it) is searched for the outer placeholder.
    assert hash(v) == validator_hash(REF(1), [LIST(U(PH(px), REF(0))), REF(0)])


def test_body_grafting_another_recursive_schema():
    inner = recursive(lambda y: list[y])
    v = recursive(lambda x: list[union(x, inner)])
    # inner's body comes first, then this body at index 1.
    assert hash(v) == validator_hash(REF(1), [LIST(REF(0)), LIST(U(REF(1), REF(0)))])


# ---- failures -------------------------------------------------------------------


class Boom(Exception):
    pass


def test_builder_exception_propagates_unchanged():
    err = Boom("in the builder")

    def builder(x):
        raise err

    with pytest.raises(Boom) as info:
        recursive(builder)
    assert info.value is err


def test_builder_not_callable():
    with pytest.raises(TypeError, match="not callable"):
        recursive(5)


def test_builder_result_that_does_not_compile():
    with pytest.raises(NotImplementedError, match="a tuple literal is not a schema"):
        recursive(lambda x: (x, x))


def test_definitions_limit_counts_the_new_body():
    v = recursive(lambda x: 5)
    for _ in range(MAX_DEFINITIONS - 1):
        v = recursive(lambda x, v=v: v)
    # 128 definitions: each body is a Ref to the one before it.
    assert hash(v) == validator_hash(REF(127), [leaf("Literal", 0)] + [REF(i) for i in range(127)])
    with pytest.raises(ValueError) as info:
        recursive(lambda x: v)
    assert str(info.value).startswith(
        "schema holds too many recursive definitions: this validator has 129 of them, past the limit of 128."
    )


# ---- membership ------------------------------------------------------------------


def test_escaped_placeholder_fails_with_unresolved_recursion():
    from kestrum._kestrum import ValidationError

    _, p = capture(lambda x: 5)
    assert not p.is_valid(1)
    with pytest.raises(ValidationError) as info:
        p.validate(1)
    assert info.value.code == "unresolved_recursion"


def test_json_like_type():
    json = recursive(lambda j: None | bool | int | float | str | list[j] | dict[str, j])
    for value in [None, 1, "a", [], {}, [1, [2, [3, {"a": [None, {"b": 1.5}]}]]], {"a": {"b": {"c": []}}}]:
        assert json.is_valid(value), value
    for value in [b"x", (1,), {1: 2}, [1, {2}], {"a": [object()]}]:
        assert not json.is_valid(value), value


def test_tree_type():
    tree = recursive(lambda t: {"value": int, "children": list[t]})
    leaf_node = {"value": 1, "children": []}
    assert tree.is_valid({"value": 0, "children": [leaf_node, {"value": 2, "children": [leaf_node]}]})
    assert not tree.is_valid({"value": 0, "children": [{"value": "x", "children": []}]})
    assert not tree.is_valid({"value": 0, "children": [{"value": 1}]})


def test_nested_placeholder_left_unbound_fails_when_reached():
    v = recursive(lambda x: recursive(lambda y: list[x | y]))
    # The inner back edge admits [[]]; the unbound outer placeholder admits nothing.
    assert v.is_valid([[], [[]]])
    assert not v.is_valid([1])
