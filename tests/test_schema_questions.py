"""Questions about schemas (is_empty, is_subtype_of, is_equivalent), copies and
rewrites (open, close, simplify): the answers on the forms that reach each leaf
question of the oracle (subclass tests, literal membership, bound order,
integer ranges), the exceptions of user code that the questions swallow, and
the validators that copies and rewrites make."""

import copy
import fractions
import gc
import math
import os
import subprocess
import sys
import textwrap
import threading
import time
import typing
import weakref
from typing import Annotated, Literal

import pytest

from kestrum._kestrum import Validator, anything, complement, intersection, nothing, recursive, union
from metadata import Ge, Gt, Le, Lt
from metadata import Regex as Pattern


class Base:
    pass


class Derived(Base):
    pass


class RefusingMeta(type):
    """A class whose subclass test raises something that is not an Exception."""

    def __subclasscheck__(cls, sub):
        raise KeyboardInterrupt("no subclass test")


class Refusing(metaclass=RefusingMeta):
    pass


class Unequal:
    """A literal whose == raises something that is not an Exception."""

    def __eq__(self, other):
        raise KeyboardInterrupt("no equality")

    __hash__ = object.__hash__


class Unordered:
    """A bound that cannot be compared: every comparison raises."""

    def __eq__(self, other):
        raise ArithmeticError("no order")

    __lt__ = __gt__ = __le__ = __ge__ = __eq__
    __hash__ = object.__hash__


class Floors:
    """A bound that math.floor and math.ceil accept, rounding to a value whose
    __add__ and __sub__ raise."""

    def __init__(self, value):
        self.value = value

    def __floor__(self):
        return Stuck()

    def __ceil__(self):
        return Stuck()

    def __lt__(self, other):
        return self.value < other

    def __gt__(self, other):
        return self.value > other

    def __eq__(self, other):
        return self.value == other

    __hash__ = object.__hash__


class Stuck:
    def __add__(self, other):
        raise KeyboardInterrupt("no addition")

    __sub__ = __add__


def positive(x):
    return x > 0


def interrupting(x):
    raise KeyboardInterrupt("predicate")


def failing(x):
    raise ValueError("predicate")


# ---- is_empty -------------------------------------------------------------------------

EMPTINESS = [
    (lambda: nothing, True),
    (lambda: anything, False),
    (lambda: int, False),
    (lambda: intersection(int, str), True),
    (lambda: intersection(bool, int), False),
    (lambda: tuple[int, intersection(int, str)], True),
    (lambda: list[intersection(int, str)], False),  # the empty list
    (lambda: {"a": nothing}, True),
    (lambda: {"a?": nothing}, False),
    (lambda: recursive(lambda x: tuple[int, x]), True),  # no base case
    (lambda: recursive(lambda x: None | tuple[int, x]), False),
    # integer ranges: the bounds are rounded to the integers they admit
    (lambda: Annotated[int, Ge(1.5), Le(1.7)], True),
    (lambda: Annotated[int, Gt(1), Lt(2)], True),
    (lambda: Annotated[int, Gt(1), Lt(3)], False),
    (lambda: Annotated[int, Gt(1), Lt(2.5)], False),
    (lambda: Annotated[int, Gt(1.5), Lt(2)], True),
    (lambda: Annotated[int, Ge(0), Le(0)], False),
    (lambda: Annotated[int, Ge(fractions.Fraction(1, 3)), Le(fractions.Fraction(2, 3))], True),
    (lambda: Annotated[int, Ge(2), Le(1)], True),
    # the same range over floats holds values
    (lambda: Annotated[float, Gt(1), Lt(2)], False),
    # bounds the oracle cannot round or order: not proven
    (lambda: Annotated[int, Ge(-math.inf), Le(math.inf)], False),
    (lambda: Annotated[int, Gt(math.nan), Lt(1)], False),
    (lambda: Annotated[int, Ge("a"), Le(1)], False),
    (lambda: Annotated[int, Ge(Unordered()), Le(1)], False),
    (lambda: Annotated[int, Gt(Floors(1.2)), Lt(Floors(1.8))], False),
]


@pytest.mark.parametrize("make, empty", EMPTINESS)
def test_is_empty(make, empty):
    assert Validator(make()).is_empty() is empty


def test_math_unavailable_is_not_proven_and_is_tried_again():
    # In a fresh process, where no question has looked up math.floor yet.
    script = textwrap.dedent("""
        import math, sys
        from typing import Annotated
        from kestrum._kestrum import Validator
        class Gt:
            def __init__(self, gt): self.gt = gt
        class Lt:
            def __init__(self, lt): self.lt = lt
        v = Validator(Annotated[int, Gt(1), Lt(2)])
        sys.modules["math"] = None  # every import of math now fails
        answers = [v.is_empty(), v.is_empty()]
        assert sys.exc_info() == (None, None, None)
        sys.modules["math"] = math
        answers.append(v.is_empty())
        print(answers)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[False, False, True]"


def test_first_range_questions_on_many_threads_at_once():
    # In a fresh process: the threads race to load math.floor and math.ceil.
    script = textwrap.dedent("""
        import threading
        from typing import Annotated
        from kestrum._kestrum import Validator
        class Gt:
            def __init__(self, gt): self.gt = gt
        class Lt:
            def __init__(self, lt): self.lt = lt
        empty = Validator(Annotated[int, Gt(1), Lt(2)])
        held = Validator(Annotated[int, Gt(1), Lt(3)])
        start = threading.Barrier(8)
        answers = []
        def ask():
            start.wait()
            answers.append((empty.is_empty(), held.is_empty()))
        threads = [threading.Thread(target=ask) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(set(answers), len(answers))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "{(True, False)} 8"


# ---- is_subtype_of ---------------------------------------------------------------------

SUBTYPES = [
    (lambda: bool, lambda: int, True),
    (lambda: int, lambda: bool, False),
    (lambda: nothing, lambda: str, True),
    (lambda: str, lambda: anything, True),
    (lambda: list[bool], lambda: list[int], True),
    (lambda: list[int], lambda: list[bool], False),
    # classes: the subclass test
    (lambda: Derived, lambda: Base, True),
    (lambda: Base, lambda: Derived, False),
    (lambda: Derived, lambda: Derived, True),
    (lambda: Derived, lambda: str, False),
    (lambda: Derived, lambda: Refusing, False),
    # literals: a membership walk of the literal value
    (lambda: Literal[3], lambda: int, True),
    (lambda: Literal["a"], lambda: int, False),
    (lambda: Literal[True], lambda: Literal[1], False),
    (lambda: Literal[1], lambda: Literal[1, 2], True),
    (lambda: Literal[3], lambda: Annotated[int, positive], True),
    (lambda: Literal[-3], lambda: Annotated[int, positive], False),
    (lambda: Literal[3], lambda: Annotated[int, failing], False),
    (lambda: Literal[3], lambda: Annotated[int, interrupting], False),
    # an ordinary exception rejects, so the complement around it admits, as a check would;
    # a walk cut short by a fatal exception proves nothing, not even under a complement
    (lambda: Literal[3], lambda: Annotated[complement(Annotated[int, failing]), positive], True),
    (lambda: Literal[3], lambda: Annotated[complement(Annotated[int, interrupting]), positive], False),
    (lambda: Literal[Unequal()], lambda: Literal[1], False),
    (lambda: Literal[3], lambda: recursive(lambda x: int | list[x]), True),
    # the literal's walk has no tables: patterns compile on the spot, unions test every member
    (lambda: Literal["aaa"], lambda: Annotated[str, Pattern("a+")], True),
    (lambda: Literal["ab"], lambda: Annotated[str, Pattern("a+")], False),
    (lambda: Literal[2], lambda: Annotated[Literal[1, 2], Ge(0)], True),
    (lambda: Literal[3], lambda: Annotated[Literal[1, 2], Ge(0)], False),
    # bounds: their order
    (lambda: Annotated[int, Ge(5)], lambda: Annotated[int, Ge(0)], True),
    (lambda: Annotated[int, Gt(0)], lambda: Annotated[int, Ge(0)], True),
    (lambda: Annotated[int, Ge(0)], lambda: Annotated[int, Gt(0)], False),
    (lambda: Annotated[int, Ge(1)], lambda: Annotated[int, Ge(0.5)], True),
    (lambda: Annotated[int, Ge(1)], lambda: Annotated[int, Ge(1.0)], True),
    (lambda: Annotated[int, Le(2)], lambda: Annotated[int, Le(2.5)], True),
    (lambda: Annotated[int, Ge(math.nan)], lambda: Annotated[int, Ge(0)], False),
    (lambda: Annotated[int, Ge("a")], lambda: Annotated[int, Ge(0)], False),
    (lambda: Annotated[int, Ge(Unordered())], lambda: Annotated[int, Ge(0)], False),
    (lambda: Annotated[int, Ge(0)], lambda: int, True),
    # recursion: unfolded under assumptions
    (lambda: recursive(lambda x: None | list[x]), lambda: recursive(lambda y: None | int | list[y]), True),
    (lambda: recursive(lambda x: None | int | list[x]), lambda: recursive(lambda y: None | list[y]), False),
]


@pytest.mark.parametrize("left, right, holds", SUBTYPES)
def test_is_subtype_of(left, right, holds):
    assert Validator(left()).is_subtype_of(right()) is holds
    assert sys.exc_info() == (None, None, None)


def test_other_may_be_a_validator_or_an_annotation():
    v = Validator(list[Derived])
    assert v.is_subtype_of(Validator(list[Base]))
    assert v.is_subtype_of(other=list[Base])
    assert v.is_subtype_of(union(list[Base], None))


def test_other_that_does_not_compile_raises_its_error():
    with pytest.raises(NotImplementedError):
        Validator(int).is_subtype_of(typing.TypeVar("T"))
    with pytest.raises(NotImplementedError):
        Validator(int).is_equivalent(list[typing.TypeVar("T")])
    with pytest.raises(ValueError):
        Validator(str).is_subtype_of(Annotated[str, type("P", (), {"pattern": "("})()])


@pytest.mark.parametrize("call", [
    lambda v: v.is_subtype_of(),
    lambda v: v.is_subtype_of(int, str),
    lambda v: v.is_equivalent(),
    lambda v: v.is_empty(int),
    lambda v: v.__deepcopy__(),
])
def test_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call(Validator(int))


def nest(depth, leaf):
    annotation = leaf
    for _ in range(depth):
        annotation = list[annotation]
    return annotation


def test_other_beyond_the_limits_still_answers():
    big = Literal[tuple(range(120_000))]
    with pytest.raises(ValueError, match="schema is too large"):
        Validator(big)
    assert Validator(Literal[7]).is_subtype_of(big)
    assert not Validator(int).is_subtype_of(big)


def chain(links, leaf):
    """A body in each of `links` definitions: the complement of the one before."""
    v = Validator(leaf)
    for _ in range(links):
        v = recursive(lambda x, v=v: complement(v))
    return v


def test_deepest_schemas_do_not_overflow_a_small_stack():
    # The deepest validators there are, built beforehand and asked about on a
    # thread with a small stack: every recursive step of the decisions, and a
    # literal's membership walk at the bottom, move onto stack segments.
    deep_bool = Validator(nest(63, bool))  # 127 levels: a list and its item per step
    deep_int = Validator(nest(63, int))
    deep_three = Validator(nest(63, Literal[3]))
    deep_positive = Validator(nest(63, Annotated[int, positive]))
    chains = {(links, leaf): chain(links, leaf) for links, leaf in [(128, bool), (128, int), (127, int)]}
    questions = [
        (lambda: deep_bool.is_subtype_of(deep_int), True),
        (lambda: deep_int.is_subtype_of(deep_bool), False),
        (lambda: deep_bool.is_empty(), False),
        (lambda: deep_three.is_subtype_of(deep_positive), True),
        (lambda: chains[128, bool].is_subtype_of(chains[128, int]), True),
        (lambda: chains[128, int].is_equivalent(chains[128, int]), True),
        (lambda: chains[127, int].is_empty(), False),
        (lambda: deep_int.simplify() == deep_int, True),
    ]
    answers = []

    def ask():
        answers.extend(question() for question, _ in questions)

    old = threading.stack_size(64 * 1024)
    try:
        t = threading.Thread(target=ask)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert answers == [expected for _, expected in questions]


def test_questions_leave_the_validator_unchanged():
    v = Validator(list[Derived])
    before = (repr(v), hash(v))
    v.is_subtype_of({"a": Base, "b": Literal["x", 1.5]})
    v.is_equivalent(recursive(lambda x: int | list[x]))
    v.is_empty()
    assert (repr(v), hash(v)) == before
    assert v == Validator(list[Derived])


def test_questions_on_one_validator_from_many_threads():
    v = Validator(list[Literal[3] | Annotated[int, Ge(5)] | Derived])
    others = [list[int | Base], list[int], {"a": int}, recursive(lambda x: int | Base | list[x])]
    expected = [v.is_subtype_of(o) for o in others] + [v.is_empty(), v.is_equivalent(v)]
    assert expected == [True, False, False, True, False, True]
    start = threading.Barrier(8)
    seen = []

    def ask():
        start.wait()
        for _ in range(20):
            seen.append([v.is_subtype_of(o) for o in others] + [v.is_empty(), v.is_equivalent(v)])
            assert copy.copy(v).simplify() == v.simplify()

    threads = [threading.Thread(target=ask) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(seen) == 160 and all(answers == expected for answers in seen)


# ---- is_equivalent ---------------------------------------------------------------------

EQUIVALENCES = [
    (lambda: bool | int, lambda: int, True),
    (lambda: int, lambda: bool, False),
    (lambda: bool, lambda: int, False),
    (lambda: Literal[1, 2], lambda: Literal[2, 1], True),
    (lambda: complement(complement(str)), lambda: str, True),
    (lambda: intersection(int, str), lambda: nothing, True),
    (lambda: Derived | Base, lambda: Base, True),
    (lambda: list[int], lambda: list[int | bool], True),
]


@pytest.mark.parametrize("left, right, holds", EQUIVALENCES)
def test_is_equivalent(left, right, holds):
    assert Validator(left()).is_equivalent(right()) is holds
    assert Validator(right()).is_equivalent(left()) is holds


# ---- copies ----------------------------------------------------------------------------

@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda v: v.__deepcopy__(None),
                                    lambda v: v.__deepcopy__(_memo={})])
def test_copies_are_new_equal_validators_sharing_the_pool(copier):
    token = type("Token", (), {})  # a constant that nothing else keeps
    v = Validator(list[token])
    c = copier(v)
    assert c is not v
    assert type(c) is Validator
    assert c == v and hash(c) == hash(v) and repr(c) == repr(v)
    # The copy holds the very same constant: it outlives the source, and goes with the copy.
    alive = weakref.ref(token)
    del token, v
    gc.collect()
    assert alive() is not None
    del c
    gc.collect()
    assert alive() is None


def test_copy_checks_on_its_own():
    v = Validator({"a": list[int]})
    assert v.is_valid({"a": [1]})  # fills the source's tables
    c = copy.copy(v)
    assert c.is_valid({"a": [1, 2]})
    assert not c.is_valid({"a": ["x"]})


# ---- open and close --------------------------------------------------------------------

@pytest.mark.parametrize("schema, opened, closed", [
    ({"a": int}, "{'a': int, ...}", "{'a': int}"),
    ({"a": int, "b?": {"c": str}}, "{'a': int, 'b?': {'c': str, ...}, ...}", "{'a': int, 'b?': {'c': str}}"),
    (list[{"a": int}] | None, "list[{'a': int, ...}] | None", "list[{'a': int}] | None"),
    (dict[str, int], "dict[str, int]", "dict[str, int]"),
])
def test_open_and_close_records_of_the_root(schema, opened, closed):
    v = Validator(schema)
    text = repr(v)
    assert repr(v.open()) == opened
    assert repr(v.close()) == closed
    assert repr(v.open().close()) == closed
    assert repr(v) == text


@pytest.mark.parametrize("schema", [list[int], dict[str, int], int | None, complement(str), {}])
def test_open_and_close_without_records_give_an_equal_validator(schema):
    v = Validator(schema)
    assert v.open() == v and v.close() == v
    assert v.open() is not v


def test_records_behind_recursion_keep_their_openness():
    v = recursive(lambda x: {"next?": x, "value": int})
    outer = Validator({"a": v})
    assert repr(outer.open()) == "{'a': {'next?': ..., 'value': int}, ...}"
    assert outer.open().close() == outer


def test_open_admits_undeclared_keys_and_close_refuses_them():
    v = Validator({"a": int})
    assert v.open().is_valid({"a": 1, "b": "x"})
    assert not v.close().is_valid({"a": 1, "b": "x"})
    assert v.close().is_subtype_of(v.open())
    assert not v.open().is_subtype_of(v.close())


# ---- simplify --------------------------------------------------------------------------

@pytest.mark.parametrize("make, text", [
    (lambda: union(str, int), "int | str"),
    (lambda: union(int, int), "int"),
    (lambda: union(int, nothing), "int"),
    (lambda: union(int, anything), "anything"),
    (lambda: complement(complement(int)), "int"),
    (lambda: complement(union(int, str)), "intersection(complement(int), complement(str))"),
    (lambda: intersection(int, str), "nothing"),
    (lambda: union(int, str, complement(union(int, str))), "anything"),
    (lambda: Annotated[Annotated[int, Ge(0)], Ge(0)], None),
])
def test_simplify(make, text):
    v = Validator(make())
    s = v.simplify()
    assert s is not v
    if text is not None:
        assert repr(s) == text
    assert Validator(make()) == v  # the source is unchanged


def test_simplify_leaves_recursive_bodies():
    r = recursive(lambda x: union(str, int) | list[x])
    s = Validator(union(r, nothing)).simplify()
    assert s == r


def test_simplify_can_break_the_node_limit():
    # 60,000 literals in a complement: within the limit, but in negation-normal
    # form every literal gets a complement of its own.
    v = complement(Literal[tuple(range(60_000))])
    assert repr(v).startswith("complement(")
    with pytest.raises(ValueError, match="schema is too large"):
        v.simplify()


# ---- the work budget -------------------------------------------------------------------

def alternation(depth, swap, leaf=0):
    """Deep unions of intersections of complements: the exclusive or of two
    smaller ones, each level with its members in one order or the other."""
    if depth == 0:
        return Validator([list[int], list[str], tuple[int, ...], Literal[1]][leaf % 4])
    x = alternation(depth - 1, swap, leaf)
    y = alternation(depth - 1, swap, leaf + 1)
    members = [intersection(complement(x), y), intersection(x, complement(y))]
    return union(*reversed(members)) if swap else union(*members)


def timed(question):
    start = time.monotonic()
    answer = question()
    return answer, time.monotonic() - start


@pytest.mark.parametrize("depth, provable", [(3, True), (7, False)])
def test_deep_alternations_answer_within_the_budget(depth, provable):
    # The two sides denote the same set. A shallow pair is proven; a deep one
    # needs more steps than the budget holds, so it answers False, promptly.
    a, b = alternation(depth, False), alternation(depth, True)
    answer, seconds = timed(lambda: a.is_subtype_of(b))
    assert answer is provable
    assert timed(lambda: a.is_equivalent(b))[0] is provable
    assert seconds < 10


@pytest.mark.parametrize("n, provable", [(100, True), (50_000, False)])
def test_wide_literal_union_answers_within_the_budget(n, provable):
    # Every member of one side is found in the other by a scan from the far
    # end: n * n / 2 steps, past the budget for the wide pair.
    values = tuple(range(1000, 1000 + n))
    a = Validator(Literal[values])
    answer, seconds = timed(lambda: a.is_subtype_of(Literal[values[::-1]]))
    assert answer is provable
    assert seconds < 10


@pytest.mark.parametrize("width, provable", [(50, True), (8000, False)])
@pytest.mark.parametrize("number", ["Fraction", "int"])
def test_wide_bounds_answer_within_the_budget(number, width, provable):
    # Each lower bound of b is implied only by the last bound of a, found after
    # every other bound of a has been compared with it: width * width
    # comparisons of user numbers, past the budget for the wide pair. In a
    # subprocess, so that a regression fails the test instead of stalling it.
    script = textwrap.dedent(f"""
        from fractions import Fraction
        from typing import Annotated
        from kestrum._kestrum import Validator
        from metadata import Ge
        n = {width}
        a = Validator(Annotated[int, *[Ge({number}(-1))] * (n - 1), Ge({number}(10**9))])
        b = Annotated[int, *[Ge({number}(i)) for i in range(n)]]
        print(a.is_subtype_of(b))
    """)
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=60, cwd=os.path.dirname(__file__)
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(provable)
