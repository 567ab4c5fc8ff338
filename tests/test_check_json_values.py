"""The walk over parsed JSON documents (what is_valid_json checks): variants
instead of Python types, arrays as lists, objects with repeated keys, and
conversions where a test needs a Python value. Documents are written by the
probe."""

import pytest

from check_records import mk  # noqa: F401  (a fixture)


def obj(*pairs):
    return ("object", list(pairs))


@pytest.mark.parametrize(
    "node, members, non_members",
    [
        ("none", [None], [0, False, obj()]),
        ("bool", [True], [1, None]),
        ("int", [True, 1, 2**70], [1.0, "1"]),
        ("float", [1.5], [1, True]),
        ("str", ["a"], [1, []]),
        ("bytes", [], ["a", []]),
        (("list", "int"), [[], [1, 2]], [[1, "a"], obj(), "[]"]),
        (("tuple", ["int"], None), [], [[1]]),
        (("set", "int"), [], [[1]]),
        (("frozenset", "int"), [], [[1]]),
    ],
)
def test_variants(mk, probe, node, members, non_members):
    v = mk(node)
    for value in members:
        assert probe.is_valid_json_tree(v, value) is True
    for value in non_members:
        assert probe.is_valid_json_tree(v, value) is False


def test_literals_and_instances_convert_the_node(mk, probe):
    v = mk(("union", [("literal", 0), ("literal", 1), ("literal", 2)]), [], ["a", True, 2**70])
    for value in ("a", True, 2**70):
        assert probe.is_valid_json_tree(v, value)
    for value in ("b", 1, 2**70 + 1):
        assert not probe.is_valid_json_tree(v, value)
    assert probe.is_valid_json_tree(mk(("instance", 0), [], [int]), 3)
    assert not probe.is_valid_json_tree(mk(("instance", 0), [], [int]), "3")
    assert probe.is_valid_json_tree(mk(("constrained", "int", [("ge", 0)]), [], [5]), 7)
    assert not probe.is_valid_json_tree(mk(("constrained", "int", [("ge", 0)]), [], [5]), 3)


def test_repeated_keys_the_last_counts(mk, probe):
    value = obj(("a", 1), ("a", "x"))
    assert probe.is_valid_json_tree(mk(("dict", [("a", "str", True)], [])), value)
    assert not probe.is_valid_json_tree(mk(("dict", [("a", "int", True)], [])), value)
    pairs = mk(("dict", [], [("str", "int")]))
    assert not probe.is_valid_json_tree(pairs, obj(("k", 1), ("k", "x")))
    assert probe.is_valid_json_tree(pairs, obj(("k", "x"), ("k", 1)))


def test_records(mk, probe):
    v = mk(("dict", [("a", "int", True), ("b", "str", False)], []))
    assert probe.is_valid_json_tree(v, {"a": 1})
    assert probe.is_valid_json_tree(v, {"a": 1, "b": "x"})
    assert not probe.is_valid_json_tree(v, {"b": "x"})
    assert not probe.is_valid_json_tree(v, {"a": 1, "c": 0})
    assert not probe.is_valid_json_tree(v, [])
    keyed = mk(("dict", [], [(("literal", 0), "int")]), [], ["k"])
    assert probe.is_valid_json_tree(keyed, {"k": 1}) and not probe.is_valid_json_tree(keyed, {"j": 1})


def test_recursion_over_json_nodes(mk, probe):
    v = mk(("ref", 0), [("union", ["int", ("list", ("ref", 0))])])
    value = 0
    for _ in range(128 - 1):
        value = [value]
    assert probe.is_valid_json_tree(v, value)
    assert not probe.is_valid_json_tree(v, [value])
