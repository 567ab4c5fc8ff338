"""The three schema limits, checked when a validator is assembled.

No annotation form of this build nests deep enough to reach them, so the
schemas are made by the probe (conftest.py): probe.finish_build((d, w), defs,
pool) assembles a root of d Complement nodes over a Union of w Anything leaves
(over one Anything when w is 0), a definition of that shape for each (d, w) in
defs, and the given pool objects.
"""

import sys

import pytest

import kestrum._kestrum as ext


def depth_message(n):
    return (
        f"schema nesting is too deep: this validator reaches {n} levels of nesting, past the limit of 128. "
        "A validator this deep comes from building in an unbounded loop; checking it would risk a native stack "
        "overflow. Express structural recursion with recursive(...) instead of nesting schemas."
    )


def definitions_message(n):
    return (
        f"schema holds too many recursive definitions: this validator has {n} of them, past the limit of 128. "
        "A validator with this many comes from chaining recursive schemas in an unbounded loop; rendering or "
        "deciding it would risk a native stack overflow."
    )


def nodes_message(n):
    return (
        f"schema is too large: this validator spans {n} nodes, past the limit of 100000. A schema this large "
        "comes from combining a validator with itself in an unbounded loop, which doubles its size each step; "
        "building it would exhaust memory."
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
