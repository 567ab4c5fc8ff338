"""Annotated metadata read by duck typing into constraints over the base: which
constraints each marker gives, in which order, and the markers that are refused."""

import functools
import typing
from typing import Annotated

import pytest

from kestrum._kestrum import Validator

from check_records import assert_admits
from metadata import Marker
from node_streams import INT, STR, bound, constrained, length, list_of, literal, regex, repeat
from sip import validator_hash


class Raising:
    """A marker whose listed attributes raise when looked up."""

    def __init__(self, raising, **attributes):
        self.raising = raising
        for name, value in attributes.items():
            object.__setattr__(self, name, value)

    def __getattribute__(self, name):
        if name in object.__getattribute__(self, "raising"):
            raise KeyboardInterrupt(name)  # not even an Exception subclass
        return object.__getattribute__(self, name)


def positive(x):
    return x > 0


class CallableMarker:
    def __call__(self, x):
        return True


class Unequal:
    def __eq__(self, other):
        raise ArithmeticError("no comparison")

    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "metadata, stream",
    [
        ((Marker(ge=0, lt=10),), constrained(INT, bound("Ge", 0), bound("Lt", 1))),
        ((Marker(ge=None, gt=1, le=None, lt=None),), constrained(INT, bound("Gt", 0))),
        ((Marker(lt=1, le=2, gt=3, ge=4),),
         constrained(INT, bound("Ge", 0), bound("Gt", 1), bound("Le", 2), bound("Lt", 3))),
        ((Marker(min_length=1, max_length=None),), constrained(INT, length("MinLen", 1))),
        ((Marker(min_length=True),), constrained(INT, length("MinLen", 1))),
        ((Marker(max_length=2**64 - 1),), constrained(INT, length("MaxLen", 2**64 - 1))),
        ((Marker(min_length=0, max_length=5),), constrained(INT, length("MinLen", 0), length("MaxLen", 5))),
        ((Marker(multiple_of=3),), constrained(INT, bound("MultipleOf", 0))),
        ((positive,), constrained(INT, bound("Predicate", 0))),
        ((CallableMarker,), constrained(INT, bound("Predicate", 0))),
        ((Marker(func=positive),), constrained(INT, bound("Predicate", 0))),
        ((Marker(func=1),), INT),
        ((Marker(pattern="^a+$"),), constrained(INT, regex("^a+$"))),
        ((Marker(pattern="a", ge=1, func=positive),), constrained(INT, regex("a"))),
        ((Marker(pattern=b"a", ge=1),), constrained(INT, bound("Ge", 0))),
        ((Marker(pattern=None, min_length=2),), constrained(INT, length("MinLen", 2))),
        # Every kind of item at once, in the fixed order of one item.
        ((Marker(ge=1, le=9, min_length=1, max_length=3, multiple_of=2, func=positive),),
         constrained(INT, bound("Ge", 0), bound("Le", 1), length("MinLen", 1), length("MaxLen", 3),
                     bound("MultipleOf", 2), bound("Predicate", 3))),
        # Several items: their constraints follow one another.
        ((Marker(ge=0), "doc", Marker(pattern="x")), constrained(INT, bound("Ge", 0), regex("x"))),
    ],
    ids=lambda x: repr(getattr(x, "__dict__", x)) if isinstance(x, tuple) else "",
)
def test_metadata_to_constraints(metadata, stream):
    assert hash(Validator(Annotated[int, *metadata])) == validator_hash(stream)


@pytest.mark.parametrize(
    "item",
    [
        "a docstring",
        42,
        None,
        Marker(min_length=-1),
        Marker(min_length=2.0),
        Marker(min_length="3"),
        Marker(min_length=None),
        Marker(max_length=2**64),
        Marker(pattern=b"a"),
        Marker(func="not callable"),
        Marker(ge=None, gt=None, le=None, lt=None, max_length=None, multiple_of=None),
    ],
    ids=repr,
)
def test_items_that_contribute_nothing_leave_the_base(item):
    assert hash(Validator(Annotated[int, item])) == validator_hash(INT)


def test_length_through_index():
    class Three:
        def __index__(self):
            return 3

    assert hash(Validator(Annotated[str, Marker(max_length=Three())])) == validator_hash(
        constrained(STR, length("MaxLen", 3))
    )


def test_callable_with_callable_func_names_the_func():
    partial = functools.partial(positive)
    assert partial.func is positive
    v = Validator(Annotated[int, partial])
    assert hash(v) == validator_hash(constrained(INT, bound("Predicate", 0)))
    assert v == Validator(Annotated[int, positive])


def test_item_with_uncallable_func_that_is_callable_itself():
    class Both:
        func = 3

        def __call__(self, x):
            return True

    item = Both()
    v = Validator(Annotated[int, item])
    assert hash(v) == validator_hash(constrained(INT, bound("Predicate", 0)))
    assert v == Validator(Annotated[int, item])
    assert v != Validator(Annotated[int, Both()])


def test_bounds_are_pooled_by_identity():
    big = 10**30
    same = Validator(Annotated[int, Marker(ge=big, le=big)])
    assert hash(same) == validator_hash(constrained(INT, bound("Ge", 0), bound("Le", 0)))
    other = Validator(Annotated[int, Marker(ge=10**30, le=int("1" + "0" * 30))])
    assert hash(other) == validator_hash(constrained(INT, bound("Ge", 0), bound("Le", 1)))
    # Any value is a bound, whatever its type: it is compared when a value is checked.
    assert hash(Validator(Annotated[str, Marker(ge="a")])) == validator_hash(constrained(STR, bound("Ge", 0)))


def test_base_then_metadata_share_the_pool():
    assert hash(Validator(Annotated[typing.Literal[5], Marker(ge=1)])) == validator_hash(
        constrained(literal(0), bound("Ge", 1))
    )


def test_constrained_base_is_not_merged():
    inner = Validator(Annotated[int, Marker(ge=0)])
    assert hash(Validator(Annotated[inner, Marker(le=9)])) == validator_hash(
        constrained(constrained(INT, bound("Ge", 0)), bound("Le", 1))
    )
    # typing itself flattens nested Annotated forms into one.
    assert hash(Validator(Annotated[Annotated[int, Marker(ge=0)], Marker(le=9)])) == validator_hash(
        constrained(INT, bound("Ge", 0), bound("Le", 1))
    )


def test_annotated_inside_forms():
    assert hash(Validator(list[Annotated[str, Marker(min_length=1)]])) == validator_hash(
        list_of(repeat(constrained(STR, length("MinLen", 1))))
    )


MULTIPLE_OF_ZERO = (
    "MultipleOf(0) is not a valid constraint: no value is a multiple of zero. Use a nonzero divisor."
)


@pytest.mark.parametrize("zero", [0, 0.0, False, -0.0])
def test_multiple_of_zero_is_refused(zero):
    with pytest.raises(ValueError) as info:
        Validator(Annotated[int, Marker(multiple_of=zero)])
    assert str(info.value) == MULTIPLE_OF_ZERO


def test_multiple_of_that_cannot_compare_is_kept():
    divisor = Unequal()
    assert hash(Validator(Annotated[int, Marker(multiple_of=divisor)])) == validator_hash(
        constrained(INT, bound("MultipleOf", 0))
    )


def test_lookups_that_raise_are_skipped():
    item = Raising({"pattern", "ge", "min_length", "func"}, le=5, max_length=2, multiple_of=3)
    assert hash(Validator(Annotated[int, item])) == validator_hash(
        constrained(INT, bound("Le", 0), length("MaxLen", 2), bound("MultipleOf", 1))
    )


def test_base_failure_reads_no_metadata():
    item = Raising({"ge"})
    with pytest.raises(NotImplementedError, match="set literal"):
        Validator(Annotated[{int}, item])


def test_pattern_with_lone_surrogate_is_ignored():
    assert hash(Validator(Annotated[str, Marker(pattern="\ud800", ge=1)])) == validator_hash(
        constrained(STR, bound("Ge", 0))
    )


def test_pattern_of_a_str_subclass_keeps_its_text():
    class Text(str):
        pass

    assert hash(Validator(Annotated[str, Marker(pattern=Text("a|b"))])) == validator_hash(
        constrained(STR, regex("a|b"))
    )


@pytest.mark.parametrize(
    "pattern, quoted",
    [
        ("(", '"("'),
        ("(?=a)", '"(?=a)"'),
        ("a(?<=b)", '"a(?<=b)"'),
        ("\\1", '"\\\\1"'),
        ("[z-a]", '"[z-a]"'),
        ('"\t(\x00', '"\\"\\t(\\0"'),
        # Patterns that parse only with the wrapper around them.
        ("a)|(b", '"a)|(b"'),
        ("a\\", '"a\\\\"'),
        ("(?x:a#)", '"(?x:a#)"'),
    ],
    ids=repr,
)
def test_invalid_pattern_is_refused(pattern, quoted):
    with pytest.raises(ValueError) as info:
        Validator(Annotated[str, Marker(pattern=pattern, ge=1)])
    message = str(info.value)
    assert message.startswith("invalid regular expression " + quoted + ": ")
    assert len(message) > len("invalid regular expression " + quoted + ": ")


def test_pattern_error_of_a_syntax_error_shows_the_wrapped_pattern():
    with pytest.raises(ValueError) as info:
        Validator(Annotated[str, Marker(pattern="(")])
    assert "\\A(?:()\\z" in str(info.value)


def test_unbalanced_pattern_fails_as_it_parses_on_its_own():
    # Its ")" would close the wrapper's group and leave "(b" to the wrapper's
    # ")": the pattern alone has no group to close.
    with pytest.raises(ValueError) as info:
        Validator(Annotated[str, Marker(pattern="a)|(b")])
    assert str(info.value) == (
        'invalid regular expression "a)|(b": regex parse error:\n'
        "    \\A(?:a)|(b)\\z\n"
        "          ^\n"
        "error: unopened group"
    )


@pytest.mark.parametrize("pattern", ["", "(?x)a #)|(b", "\\d+", "[a-z&&[^aeiou]]", "(?x) a b", "(?i)\\p{Greek}+"])
def test_valid_patterns_keep_their_text(pattern):
    assert hash(Validator(Annotated[str, Marker(pattern=pattern)])) == validator_hash(constrained(STR, regex(pattern)))


@pytest.mark.parametrize(
    "schema, admitted, rejected",
    [
        (Annotated[int, Marker(ge=0, lt=10)], [0, 9], [-1, 10, "5"]),
        (Annotated[str, Marker(min_length=1, max_length=3)], ["a", "abc"], ["", "abcd", 1]),
        (Annotated[int, Marker(multiple_of=3)], [0, 3, -6], [1, 4]),
        (Annotated[int, positive], [1], [0, -1]),
        (Annotated[str, Marker(pattern="a+")], ["a", "aaa"], ["", "b", "ab"]),
        (Annotated[list[int], Marker(max_length=2)], [[], [1, 2]], [[1, 2, 3]]),
    ],
    ids=repr,
)
def test_admits_and_rejects(schema, admitted, rejected):
    assert_admits(schema, admitted, rejected)
