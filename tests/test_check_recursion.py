"""Checks over recursive schemas whose members overlap: the walk remembers, within
one check, what a recursive definition answered for a value, and reuses it only
where walking again would give exactly the same answer and records. A long check
answers Ctrl-C."""

import json
import signal
import subprocess
import sys
import textwrap
import time
from typing import Annotated, Literal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kestrum._kestrum import Validator, intersection, recursive, union

from check_records import failures
from metadata import Ge

# ---- the schemas of the fault: exponential before, near-linear now ----------------


def run_quickly(code):
    """Runs code in a fresh interpreter that must finish well within a minute
    (the cases below took from seconds to minutes when each member walked again)."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, check=True).stdout


def test_overlapping_members_do_not_walk_the_same_value_again():
    out = run_quickly(
        """
        from typing import Literal
        from kestrum import ValidationError, Validator, recursive, union

        def nest(depth, wrap, leaf="x"):
            x = leaf
            for _ in range(depth):
                x = wrap(x)
            return x

        expr = Validator(recursive(lambda e: union(int, {"op": Literal["neg"], "arg": e}, {"op": str, "arg": e})))
        lists = Validator(recursive(lambda s: union(list[s], list[s], int)))
        chain = Validator(int)
        for _ in range(127):
            chain = Validator(recursive(lambda s, v=chain: union(v, list[s])))
        bad_expr = nest(60, lambda x: {"op": "neg", "arg": x})
        bad_list = nest(60, lambda x: [x])
        assert not expr.is_valid(bad_expr) and not lists.is_valid(bad_list)
        for v, x in ((expr, bad_expr), (lists, bad_list), (chain, [[[1]]])):
            try:
                v.validate(x)
            except ValidationError as e:
                print(e.errors[0]["code"], len(e.errors[0]["path"]))
        assert expr.is_valid(nest(60, lambda x: {"op": "neg", "arg": x}, 1))
        """
    )
    # The innermost value is the only failure; the chain nests past the limit.
    assert out.split("\n")[:2] == ["union_error 60", "union_error 60"]
    assert out.split("\n")[2].startswith("recursion_limit")


# A class with a metaclass of its own may run user code in isinstance, so the
# walk remembers nothing under it and the check below stays exponential; no
# bytecode runs in it, so only the walk's own look at pending signals can
# answer a signal. The signal comes from outside, as Ctrl-C does: a thread of
# the checking process would wait for the interpreter the check holds.
LONG_CHECK = """
import signal, sys
from kestrum import Validator, recursive, union

class Meta(type):
    pass

class Tag(metaclass=Meta):
    pass

def handler(*_):
    raise ValueError("from the handler")

signal.signal(signal.SIGUSR1, handler)
# A shell starts a background job with SIGINT ignored, and the child inherits that.
signal.signal(signal.SIGINT, signal.default_int_handler)
v = Validator(recursive(lambda e: union(int, {"t": Tag, "a": e}, {"t": Tag, "a": e})))
x = "x"
for _ in range(60):
    x = {"t": Tag(), "a": x}
print("ready", flush=True)
try:
    v.validate(x) if sys.argv[1] == "validate" else v.is_valid(x)
except (KeyboardInterrupt, ValueError) as e:
    print(type(e).__name__, e)
"""


@pytest.mark.parametrize(
    "method, sig, answer",
    [
        ("is_valid", signal.SIGINT, "KeyboardInterrupt \n"),
        ("validate", signal.SIGINT, "KeyboardInterrupt \n"),
        # A handler's exception stops the check as a fatal one, whatever its type.
        ("validate", signal.SIGUSR1, "ValueError from the handler\n"),
    ],
)
def test_a_signal_stops_a_long_check(method, sig, answer):
    child = subprocess.Popen([sys.executable, "-c", LONG_CHECK, method], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.2)
        child.send_signal(sig)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out == answer


# ---- what is remembered gives exactly what walking again gives ---------------------
#
# The reference: the same schema with a predicate at the head of every recursive
# definition. The predicate always passes, adds no record and is user code, so
# the walk remembers nothing of it and walks everything again.


def passes(_):
    return True


POISON = Annotated[object, passes]

NAMES = ("a", "b", "c")


@st.composite
def schemas(draw, depth=0, refs=0, guarded=()):
    """A description of a schema: nested tuples read by build(). guarded[i] says
    whether placeholder i may appear here (only under a constructor)."""
    usable = [i for i in range(refs) if guarded[i]]
    choices = ["int", "str", "none", "lit"]
    if usable:
        choices += ["ref"] * 3
    if depth < 4:
        choices += ["list", "record", "union", "union", "intersection"]
        if refs < 3:
            choices += ["define"]
    kind = draw(st.sampled_from(choices))
    if kind in ("int", "str", "none"):
        return (kind,)
    if kind == "lit":
        return ("lit", draw(st.sampled_from(["a", 1])))
    if kind == "ref":
        return ("ref", draw(st.sampled_from(usable)))
    under = tuple(True for _ in guarded)
    if kind == "list":
        return ("list", draw(schemas(depth + 1, refs, under)))
    if kind == "record":
        names = draw(st.lists(st.sampled_from(NAMES), min_size=1, max_size=3, unique=True))
        fields = [(n, draw(st.booleans()), draw(schemas(depth + 1, refs, under))) for n in names]
        return ("record", tuple(fields))
    if kind in ("union", "intersection"):
        return (kind, tuple(draw(st.lists(schemas(depth + 1, refs, guarded), min_size=2, max_size=3))))
    return ("define", draw(schemas(depth + 1, refs + 1, (*guarded, False))))


def build(d, poisoned, env=()):
    kind = d[0]
    if kind == "int":
        return int
    if kind == "str":
        return str
    if kind == "none":
        return None
    if kind == "lit":
        return Literal[d[1]]
    if kind == "ref":
        return env[d[1]]
    if kind == "list":
        return list[build(d[1], poisoned, env)]
    if kind == "record":
        return {(n if required else n + "?"): build(s, poisoned, env) for n, required, s in d[1]}
    if kind == "union":
        return union(*(build(s, poisoned, env) for s in d[1]))
    if kind == "intersection":
        return intersection(*(build(s, poisoned, env) for s in d[1]))

    def body(p):
        inner = build(d[1], poisoned, (*env, p))
        return intersection(POISON, inner) if poisoned else inner

    return recursive(body)


def values(depth=4):
    leaves = st.sampled_from([0, 1, "a", "x", None, 2.5])
    if depth == 0:
        return leaves
    inner = values(depth - 1)
    return st.one_of(
        leaves,
        st.lists(inner, max_size=3),
        st.dictionaries(st.sampled_from(NAMES), inner, max_size=3),
    )


def containers(value):
    out = []
    stack = [value]
    while stack:
        x = stack.pop()
        if isinstance(x, (list, dict)) and not any(x is y for y in out):
            out.append(x)
            stack.extend(x if isinstance(x, list) else x.values())
    return out


@st.composite
def maybe_cyclic(draw):
    """A value, sometimes with a container that holds one of its own ancestors."""
    value = draw(values())
    found = containers(value)
    if found and draw(st.booleans()):
        holder = draw(st.sampled_from(found))
        target = draw(st.sampled_from(found))
        if isinstance(holder, list):
            holder.append(target)
        else:
            holder[draw(st.sampled_from(NAMES))] = target
    return value


def has_intersection(d):
    return d[0] == "intersection" or any(isinstance(x, tuple) and has_intersection(x) for x in d[1:]) or (
        d[0] == "record" and any(has_intersection(s) for _, _, s in d[1]))


def same_records(fast, slow, intersects):
    """What remembering may change: where two members of an intersection meet one
    remembered walk at one place, its records are reported once, so the records are
    those of walking again with such repeats left out, in the same order."""
    if not intersects:
        return fast == slow
    rest = iter(slow)
    return all(any(r == s for s in rest) for r in fast) and set(fast) == set(slow)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(schemas(), st.lists(maybe_cyclic(), min_size=1, max_size=4))
def test_remembered_answers_are_the_answers_of_walking_again(description, xs):
    fast = Validator(build(description, False))
    slow = Validator(build(description, True))
    intersects = has_intersection(description)
    for x in xs:
        assert fast.is_valid(x) == slow.is_valid(x)
        assert same_records(failures(fast, x), failures(slow, x), intersects)
        assert same_records(failures(fast, x, fail_fast=True), failures(slow, x, fail_fast=True), intersects)
    # The same value twice in one check, and shared at two depths.
    shared = [xs[0], [xs[0]], xs[0]]
    assert same_records(failures(fast, shared), failures(slow, shared), intersects)


# ---- the records of one shared walk, reported once ---------------------------------------


def test_members_that_recurse_into_one_value_report_its_records_once():
    both = Validator(recursive(lambda s: intersection({"a?": s, "x?": int, str: object},
                                                      {"a?": s, "y?": int, str: object})))
    deep = {"x": "s", "y": "s"}
    for _ in range(3):
        deep = {"a": deep}
    assert [(code, path) for code, path, _, _ in failures(both, deep)] == [
        ("int_type", ("a", "a", "a", "x")), ("int_type", ("a", "a", "a", "y"))]
    # The same value at two places is two places: each reports it.
    bad = {"a": {"x": "s"}}
    assert [(code, path) for code, path, _, _ in failures(Validator(list[both]), [bad, bad])] == [
        ("int_type", (0, "a", "x")), ("int_type", (1, "a", "x"))]


def test_distinct_members_keep_their_records_even_when_equal():
    twice = Validator(intersection(int, Annotated[int, Ge(0)]))
    assert [(code, path) for code, path, _, _ in failures(twice, "x")] == [("int_type", ()), ("int_type", ())]


def test_what_ran_user_code_is_walked_again_each_time_the_rules_say():
    # Each member of the union walks the nested value again, and with it the
    # predicate: remembering its answer would skip calls that the rules make.
    calls = []

    def counted(x):
        calls.append(x)
        return True

    v = Validator(recursive(lambda s: union({"k": s, "x": int}, {"k": s, "y": int}, Annotated[int, counted])))
    for depth in range(5):
        value = 5
        for _ in range(depth):
            value = {"k": value}
        for check in (lambda: v.is_valid(value), lambda: v.is_valid_json(json.dumps(value))):
            calls.clear()
            assert check() is (depth == 0)
            assert len(calls) == 2 ** depth, (depth, len(calls))
