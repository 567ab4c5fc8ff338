"""union, intersection, complement and the | operator of a Validator.

The tree a combinator builds is read off hash(v) (tests/sip.py): the stream of
its nodes names every kind, member order and pool index exactly.
"""


import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator, complement, intersection, recursive, union

from sip import KINDS, leaf, u64, validator_hash
from threads import run_in_threads

INT, STR, BYTES, NONE = leaf("Int"), leaf("Str"), leaf("Bytes"), leaf("NoneType")


def U(*members):
    return u64(KINDS["Union"]) + u64(len(members)) + b"".join(members)


def I(*members):
    return u64(KINDS["Intersection"]) + u64(len(members)) + b"".join(members)


def C(inner):
    return u64(KINDS["Complement"]) + inner




# ---- the trees built ------------------------------------------------------------


@pytest.mark.parametrize(
    "make, root",
    [
        (lambda: union(), U()),
        (lambda: intersection(), I()),
        # One operand stays a one-member node: nothing is flattened or unwrapped.
        (lambda: union(int), U(INT)),
        (lambda: intersection(int), I(INT)),
        (lambda: union(int, int), U(INT, INT)),
        (lambda: union(str, int, bytes), U(STR, INT, BYTES)),
        (lambda: union(union(int, str), bytes), U(U(INT, STR), BYTES)),
        (lambda: intersection(union(int), complement(str)), I(U(INT), C(STR))),
        (lambda: complement(int), C(INT)),
        (lambda: complement(schema=None), C(NONE)),
        (lambda: complement(complement(int)), C(C(INT))),
        (lambda: Validator(int) | str, U(INT, STR)),
        (lambda: str | Validator(int), U(STR, INT)),
        (lambda: None | Validator(int), U(NONE, INT)),
        (lambda: (Validator(int) | str) | bytes, U(U(INT, STR), BYTES)),
        (lambda: Validator(int) | Validator(str), U(INT, STR)),
        (lambda: Validator(int) | 5, U(INT, leaf("Literal", 0))),
    ],
)
def test_tree_keeps_operands_as_given(make, root):
    assert hash(make()) == validator_hash(root)


def test_one_member_union_is_not_its_member():
    assert union(int) != Validator(int)
    assert union(int) == union(int)
    assert complement(int) == complement(int)
    assert union(int, str) != union(str, int)


def test_operands_share_one_pool_by_identity():
    a, b = object(), object()
    v = union(a, b, a, Validator(b), intersection(a))
    assert hash(v) == validator_hash(
        U(leaf("Literal", 0), leaf("Literal", 1), leaf("Literal", 0), leaf("Literal", 1), I(leaf("Literal", 0)))
    )
    # Equal but distinct objects take a slot each.
    big1, big2 = int("12345678901234567890"), int("12345678901234567890")
    assert hash(union(big1, big2)) == validator_hash(U(leaf("Literal", 0), leaf("Literal", 1)))


def test_or_continues_the_validator_pool():
    a, b = object(), object()
    left = union(a, b)
    # b is already at index 1 in left's pool; a new object goes after it.
    c = object()
    assert hash(left | b) == validator_hash(U(U(leaf("Literal", 0), leaf("Literal", 1)), leaf("Literal", 1)))
    assert hash(c | left) == validator_hash(U(leaf("Literal", 2), U(leaf("Literal", 0), leaf("Literal", 1))))


def test_or_with_itself_grafts_a_second_copy_of_the_definitions():
    r = recursive(lambda x: 5)
    assert hash(r) == validator_hash(leaf("Ref", 0), [leaf("Literal", 0)])
    both = r | r
    # The grafted copy's body lands after the first, its pool entry reused.
    assert hash(both) == validator_hash(U(leaf("Ref", 0), leaf("Ref", 1)), [leaf("Literal", 0)] * 2)
    assert hash(union(r, r)) == hash(both)


def test_operands_are_not_changed():
    v = Validator(int)
    before = hash(v)
    union(v, v)
    _ = v | str
    complement(v)
    assert hash(v) == before
    assert v == Validator(int)


def test_in_place_or_rebinds_to_a_new_validator():
    v = original = Validator(int)
    v |= str
    assert v is not original
    assert hash(v) == validator_hash(U(INT, STR))
    assert hash(original) == validator_hash(INT)


# ---- failures ---------------------------------------------------------------------

TUPLE_LITERAL = "a tuple literal is not a schema"


@pytest.mark.parametrize(
    "call",
    [
        lambda: Validator(int) | (1, 2),
        lambda: (1, 2) | Validator(int),
        lambda: union(int, (1, 2)),
        lambda: intersection((1, 2), int),
        lambda: complement((1,)),
    ],
)
def test_operand_compile_error_is_raised(call):
    with pytest.raises(NotImplementedError, match=TUPLE_LITERAL):
        call()


class Boom(Exception):
    pass


class RaisingMetadata:
    """An annotation whose probing by the compiler raises an ordinary exception."""

    @property
    def __metadata__(self):
        raise Boom("from the operand")


@pytest.mark.parametrize(
    "call",
    [
        lambda x: union(int, x),
        lambda x: intersection(x),
        lambda x: complement(x),
        lambda x: Validator(int) | x,
        lambda x: x | Validator(int),
    ],
)
def test_exception_of_python_code_propagates_unchanged(call):
    with pytest.raises(Boom, match="from the operand"):
        call(RaisingMetadata())


def test_or_dunders_follow_the_written_order():
    assert hash(Validator.__or__(Validator(int), str)) == validator_hash(U(INT, STR))
    assert hash(Validator.__ror__(Validator(int), str)) == validator_hash(U(STR, INT))


def test_doubling_with_itself_stops_at_the_node_limit():
    v = Validator(int)
    count = 1
    with pytest.raises(ValueError) as info:
        while True:
            v = v | v
            count = 2 * count + 1
    too_many = 2 * count + 1
    assert count <= 100000 < too_many
    assert str(info.value).startswith(f"schema is too large: this validator spans {too_many} nodes, past the limit of 100000.")


# ---- membership ------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, members, others",
    [
        (lambda: union(), [], [None, 0, "", object()]),
        (lambda: intersection(), [None, 0, "", object(), [1]], []),
        (lambda: union(int, str), [1, "a"], [None, b"a", 1.5]),
        (lambda: intersection(int, complement(bool)), [0, 5], [True, "a"]),
        (lambda: complement(int), ["a", None, 1.5], [1, -3]),
        (lambda: Validator(int) | None, [1, None], ["a"]),
        (lambda: None | Validator(str), ["a", None], [1]),
        (lambda: Validator(int) | 5, [1, 5], ["5"]),
    ],
)
def test_membership(make, members, others):
    v = make()
    for x in members:
        assert v.is_valid(x), x
    for x in others:
        assert not v.is_valid(x), x


def test_module_functions_return_validators():
    for v in (union(), intersection(int), complement(int), Validator(int) | str, ext.anything | ext.nothing):
        assert type(v) is Validator


def test_threads_combine_one_validator():
    shared = union(int, "a", recursive(lambda x: 5))
    expected = hash(shared | str), hash(union(shared, shared)), hash(complement(shared))

    def work(_):
        return [(hash(shared | str), hash(union(shared, shared)), hash(complement(shared))) for _ in range(100)]

    results = [r for local in run_in_threads(work) for r in local]
    assert set(results) == {expected}
