"""The three schema limits: checked when a validator is assembled, on the whole
schema; an annotation that expands is stopped while it is compiled, once it has
built ten times the node limit.

The assembly tests take schemas made by the probe (conftest.py):
probe.finish_build((d, w), defs, pool) assembles a root of d Complement nodes
over a Union of w Anything leaves (over one Anything when w is 0), a definition
of that shape for each (d, w) in defs, and the given pool objects.
"""

import re
import subprocess
import sys
import typing

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator, union


def measure(n, stopped):
    # A compilation stopped on the way has built only part of the schema, whose
    # measures are lower bounds of the whole's.
    return f"at least {n}" if stopped else str(n)


def depth_message(n, stopped=False):
    return (
        f"schema nesting is too deep: this validator reaches {measure(n, stopped)} levels of nesting, past the limit "
        "of 128. A validator this deep comes from building in an unbounded loop; checking it would risk a native "
        "stack overflow. Express structural recursion with recursive(...) instead of nesting schemas."
    )


def definitions_message(n, stopped=False):
    return (
        f"schema holds too many recursive definitions: this validator has {measure(n, stopped)} of them, past the "
        "limit of 128. A validator with this many comes from chaining recursive schemas in an unbounded loop; "
        "rendering or deciding it would risk a native stack overflow."
    )


# The nodes a compilation builds before it stops with the size error.
EXPANSION_BOUND = 10 * 100000


def nodes_message(n, stopped=False):
    return (
        f"schema is too large: this validator spans {measure(n, stopped)} nodes, past the limit of 100000. A schema "
        "this large comes from combining a validator with itself in an unbounded loop, which doubles its size each "
        "step; building it would exhaust memory."
    )


def test_module_constants_name_the_limits():
    assert (ext.MAX_SCHEMA_DEPTH, ext.MAX_DEFINITIONS, ext.MAX_SCHEMA_NODES) == (128, 128, 100000)


@pytest.mark.parametrize(
    "root, defs",
    [
        ((127, 0), []),  # depth 128 at the root
        ((0, 0), [(127, 0)]),  # depth 128 in a definition
        ((0, 0), [(0, 0)] * 128),  # 128 definitions
        ((0, 99999), []),  # 100000 nodes
        ((0, 49999), [(0, 49999)]),  # 100000 nodes over root and definition
    ],
)
def test_at_the_limit_is_accepted(probe, root, defs):
    assert probe.finish_build(root, defs, []) is None


@pytest.mark.parametrize(
    "root, defs, message",
    [
        ((128, 0), [], depth_message(129)),
        ((0, 0), [(5, 0), (128, 0)], depth_message(129)),
        ((0, 0), [(0, 0)] * 129, definitions_message(129)),
        ((0, 100000), [], nodes_message(100001)),
        ((0, 49999), [(0, 50000)], nodes_message(100001)),
        # Only the first broken limit is reported, in the order depth,
        # definitions, node count.
        ((200, 100000), [(0, 0)] * 200, depth_message(202)),
        ((0, 100000), [(0, 0)] * 129, definitions_message(129)),
    ],
    ids=["root-depth", "definition-depth", "definitions", "root-nodes", "nodes-over-definitions",
         "deep-and-large", "many-and-large"],
)
def test_over_the_limit_is_a_value_error(probe, root, defs, message):
    with pytest.raises(ValueError) as info:
        probe.finish_build(root, defs, [])
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_pool_references_are_released_either_way(probe):
    obj = object()
    before = sys.getrefcount(obj)
    for _ in range(100):
        probe.finish_build((0, 0), [], [obj, obj])
        with pytest.raises(ValueError):
            probe.finish_build((128, 0), [], [obj, obj])
    assert sys.getrefcount(obj) == before


# ---- Compilation stops past the expansion bound ----------------------------------------
#
# An annotation that names one object twice at every level is small but expands
# exponentially: 40 levels would be 2**40 nodes. Each case runs in its own interpreter
# under an address-space cap far below what the expansion needs before the limit
# is checked, so a compiler that builds first and measures afterwards fails there.

PRELUDE = """
import dataclasses, resource, typing
resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
from kestrum import Validator, complement, intersection, recursive, union

class Short:
    min_length = 1

def doubled(step, levels=40):
    x = int
    for i in range(levels):
        x = step(i, x)
    return x

def deep(levels):
    x = int
    for _ in range(levels):
        x = list[x]
    return x

twice = doubled(lambda i, x: [x, x])

def seconds_to_refuse(make):
    import time
    start = time.perf_counter()
    try:
        make()
    except ValueError:
        pass
    return time.perf_counter() - start
"""


def outcome(expression):
    """What compiling expression gives in a capped interpreter: the ValueError's
    message, or what went wrong instead."""
    code = PRELUDE + f"""
try:
    {expression}
    print("compiled")
except ValueError as e:
    print(e)
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.strip()


def spanned(message):
    match = re.fullmatch(
        r"schema is too large: this validator spans at least (\d+) nodes, past the limit of 100000\. .*", message
    )
    assert match, message
    assert message == nodes_message(int(match[1]), stopped=True)
    return int(match[1])


@pytest.mark.parametrize(
    "expression",
    [
        "Validator(twice)",
        "Validator(doubled(lambda i, x: tuple[x, x]))",
        "Validator(doubled(lambda i, x: {'a': x, 'b?': x}))",
        "Validator(doubled(lambda i, x: dict[x, x]))",
        "Validator(doubled(lambda i, x: list[x] | tuple[x]))",
        "Validator(doubled(lambda i, x: typing.Annotated[[x, x], Short()]))",
        "Validator(doubled(lambda i, x: [typing.Required[x], typing.NewType(f'N{i}', x)]))",
        "Validator(doubled(lambda i, x: typing.TypedDict(f'T{i}', {'a': x, 'b': x})))",
        "Validator(doubled(lambda i, x: dataclasses.make_dataclass(f'D{i}', [('a', x), ('b', x)])))",
        "Validator(doubled(lambda i, x: typing.NamedTuple(f'N{i}', [('a', x), ('b', x)])))",
        "Validator([Validator([int] * 60000)] * 1000)",
        "union(int, twice)",
        "intersection(twice)",
        "complement(twice)",
        "recursive(lambda r: [r, twice])",
        "Validator(int) | twice",
        "twice | Validator(int)",
    ],
)
def test_expanding_annotation_stops_past_the_expansion_bound(expression):
    # Stopped as soon as the nodes built pass the bound, never far beyond it.
    assert EXPANSION_BOUND < spanned(outcome(expression)) <= 2 * EXPANSION_BOUND


def test_a_question_about_an_expanding_annotation_stops_at_the_work_budget():
    # A schema compiled only to be asked about may pass the node limit, but no
    # question could look at more nodes than its budget: past that, not proven.
    asked = "print(Validator(int).is_subtype_of(twice), Validator(int).is_equivalent(twice))"
    assert outcome(asked) == "False False\ncompiled"


def test_expansion_is_stopped_at_the_first_node_past_the_bound():
    assert outcome("Validator(twice)") == nodes_message(EXPANSION_BOUND + 1, stopped=True)
    # A combinator counts the root that it will put over its operands.
    assert outcome("union(twice)") == nodes_message(EXPANSION_BOUND + 1, stopped=True)
    # A grafted validator is judged before it is copied: 16 copies of 60001 nodes
    # fit, the 17th would pass the bound (the list holding them is not built yet).
    assert outcome("Validator([Validator([int] * 60000)] * 1000)") == nodes_message(17 * 60001, stopped=True)


def test_an_expanding_annotation_is_refused_quickly():
    # A guard against building the expansion, not a measure of speed: 40 levels
    # would be 2**40 nodes, hours of work were memory enough, and the stop comes
    # near ten times the node limit, in a fraction of a second. The margin is one
    # that no load on the machine crosses, and the child's own timeout is wider.
    seconds, _ = outcome("print(seconds_to_refuse(lambda: Validator(twice)))").splitlines()
    assert float(seconds) < 30


@pytest.mark.parametrize(
    "expression, message",
    [
        # What was built before the stop is too deep already: its depth is reported
        # (70 lists of 2 levels each over int), as for a schema within the node limit.
        ("Validator([deep(70), twice])", depth_message(141, stopped=True)),
        ("union(deep(70), twice)", depth_message(141, stopped=True)),
        # So are too many definitions (one per grafted recursive validator).
        ("Validator([recursive(lambda r: [r]) for _ in range(129)] + [twice])",
         definitions_message(129, stopped=True)),
        # Stopped before the deep part is built, the size is what is reported.
        ("Validator([twice, deep(70)])", nodes_message(EXPANSION_BOUND + 1, stopped=True)),
    ],
    ids=["deep-then-large", "deep-then-large-union", "definitions-then-large", "large-then-deep"],
)
def test_limits_judged_on_what_was_built_when_stopped(expression, message):
    assert outcome(expression) == message


@pytest.mark.parametrize(
    "items, built, whole",
    [
        # deep(64) reaches 129 levels, and the list literal over it two more; the
        # stop comes while the list is still being built.
        ("deep(64), {}", depth_message(129, stopped=True), depth_message(131)),
        # The stop comes before the last recursive validator is grafted.
        ("*[recursive(lambda r: [r]) for _ in range(129)], {}, recursive(lambda r: [r])",
         definitions_message(129, stopped=True), definitions_message(130)),
    ],
    ids=["depth", "definitions"],
)
def test_a_stopped_build_reports_lower_bounds(items, built, whole):
    # With int in place of the expansion, the schema is built whole and its true
    # measure reported; the stopped build measured less and says only "at least".
    assert outcome(f"Validator([{items.format('twice')}])") == built
    assert outcome(f"Validator([{items.format('int')}])") == whole


def deep(levels):
    schema = int
    for _ in range(levels):
        schema = list[schema]
    return schema


# ---- A schema that only breaks the limits is judged whole ------------------------------


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: Validator([int] * 150000), nodes_message(150001)),
        # Too deep and too large: the depth is reported, wherever the deep part stands.
        # deep(64) alone reaches 129 levels; a list literal adds two, a union one.
        (lambda: Validator([int] * 100000 + [deep(64)]), depth_message(131)),
        (lambda: Validator([deep(64)] + [int] * 100000), depth_message(131)),
        (lambda: union(deep(64), union(*[int] * 99999)), depth_message(130)),
        (lambda: union(union(*[int] * 99999), deep(64)), depth_message(130)),
        (lambda: Validator([int] * 99999) | deep(64), depth_message(130)),
    ],
    ids=["large", "large-then-deep", "deep-then-large", "deep-then-large-union", "large-then-deep-union",
         "large-or-deep"],
)
def test_limits_are_judged_on_the_whole_schema(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


class Raises:
    """An annotation whose compilation raises: user code that the compiler runs."""

    def __getattr__(self, name):
        raise LookupError(name)


def test_parts_past_the_node_limit_are_compiled_and_raise():
    # The part after the limit is compiled, and its exception reaches the caller
    # in place of the size error that the whole schema would have given.
    with pytest.raises(LookupError):
        Validator([int] * 100001 + [Raises()])
    with pytest.raises(LookupError):
        union(*[int] * 100001, Raises())


def test_limits_keep_their_order_for_a_compiled_schema_within_the_node_limit():
    many = [ext.recursive(lambda r: [r]) for _ in range(129)]
    with pytest.raises(ValueError) as info:
        Validator([*many, deep(70), [int] * 1000])
    assert str(info.value) == depth_message(143)
    with pytest.raises(ValueError) as info:
        Validator([*many, [int] * 1000])
    assert str(info.value) == definitions_message(129)


# Nodes passed through (a qualifier, an alias, Annotated without constraints, a
# one-value Literal) are the node that they pass on, and count once.
@pytest.mark.parametrize(
    "wrap",
    [
        lambda t: t,
        lambda t: typing.Required[t],
        lambda t: typing.NotRequired[typing.Required[t]],
        lambda t: typing.Annotated[t, "note"],
        lambda t: typing.NewType("N", t),
        lambda t: typing.TypeAliasType("A", t),
        lambda t: typing.Literal[1],
    ],
    ids=["plain", "required", "qualifiers", "annotated", "new-type", "alias", "literal"],
)
def test_node_limit_counts_each_compiled_node_once(wrap):
    Validator([wrap(int)] * 99999)  # 100000 nodes with the list
    with pytest.raises(ValueError) as info:
        Validator([wrap(int)] * 100000)
    assert str(info.value) == nodes_message(100001)


def holding(definitions, nodes):
    """A validator of exactly `nodes` nodes that holds `definitions` recursive definitions."""
    def looped(n):  # n + 3 nodes: its root Ref, the definition's list, the Ref in it and n ints
        return ext.recursive(lambda r: [r, *[int] * n])

    if definitions == 0:
        return Validator([int] * (nodes - 1))
    if definitions == 1:
        return looped(nodes - 3)
    # A list of them, one node more than its items.
    spare = nodes - 1 - 4 * definitions
    return Validator([looped(spare + 1)] + [looped(1) for _ in range(definitions - 1)])


@pytest.mark.parametrize("definitions", [0, 1, 2, 3])
def test_node_limit_counts_grafted_and_continued_schemas_exactly(definitions):
    v = holding(definitions, 50000)
    for make in (lambda rest: Validator([v, rest]), lambda rest: Validator([rest, v]), lambda rest: union(v, rest),
                 lambda rest: union(rest, v), lambda rest: v | rest, lambda rest: rest | v):
        make([int] * 49998)  # 1 + 50000 + 49999 nodes: the root, v and the list
        with pytest.raises(ValueError) as info:
            make([int] * 49999)
        assert str(info.value) == nodes_message(100001)


def test_definitions_limit_counts_every_definition_a_graft_brings():
    v = holding(2, 100)
    Validator([v] * 64)
    with pytest.raises(ValueError) as info:
        Validator([v] * 65)
    assert str(info.value) == definitions_message(130)
