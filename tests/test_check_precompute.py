"""The tables a validator builds on its first check: field positions of
records, literal indexes of all-literal unions, compiled patterns."""

import random

from check_records import mk  # noqa: F401  (a fixture)


def test_literal_index_holds_exact_ints_and_strs(mk, probe):
    big = 2**70
    v = mk(("union", [("literal", i) for i in range(6)]), [], [1, "a", True, big, "\ud800", -1])
    assert probe.tables(v)["literals"] == [([-1, 1], ["a"])]
    assert probe.is_valid(v, -1) and probe.is_valid(v, True) and probe.is_valid(v, big)
    assert not probe.is_valid(v, 2) and not probe.is_valid(v, 1.0)


def test_text_index_tells_texts_apart_whatever_their_hashes(probe):
    # The hashes only choose where to look: texts that share one are still
    # told apart by their bytes, and a text is found by its own bytes alone.
    texts = ["ab", "ba", "abc", "", "é", "a" * 40, "a" * 39 + "b"]
    entries = [(t, 7) for t in texts] + [("ab", 7)]
    found = probe.text_index(entries, [(t, 7) for t in texts] + [("zz", 7), ("ab", 8), ("a" * 41, 7)])
    assert found == [(i, i) for i in range(len(texts))] + [(None, None), (None, 0), (None, None)]


def test_int_index_finds_exactly_its_values(probe):
    # Small tables, where a value's neighbours often probe the run it lies in.
    rng = random.Random(5)
    for _ in range(100):
        values = rng.sample(range(-50, 50), rng.randint(1, 6)) + rng.sample([2**63 - 1, -(2**63), 0], 1)
        values = list(dict.fromkeys(values))
        near = {v + d for v in values for d in (-2, -1, 1, 2) if -(2**63) <= v + d < 2**63} - set(values)
        assert probe.int_index(values, values + sorted(near)) == list(range(len(values))) + [None] * len(near)


def test_no_index_unless_every_member_is_an_in_range_literal(mk, probe):
    assert probe.tables(mk(("union", [("literal", 0), "int"]), [], [1]))["literals"] == []
    assert probe.tables(mk(("union", [("literal", 0), ("literal", 5)]), [], [1]))["literals"] == []
    assert probe.tables(mk(("union", [])))["literals"] == [([], [])]


def test_record_keys(mk, probe):
    v = mk(("dict", [("a", "int", True), ("b", "int", False), ("a", "str", True)], []))
    assert probe.tables(v)["records"] == [({"a": 2, "b": 1}, 2, True)]
    # A mapping without fields gets no entry, but its nodes are still visited.
    w = mk(("dict", [], [("str", ("dict", [("x", "int", True)], []))]))
    assert probe.tables(w)["records"] == [({"x": 0}, 1, False)]


def test_record_keys_of_names_beyond_ascii(mk, probe):
    v = mk(("dict", [("é", "int", True), ("ab", "int", False), ("é", "str", True)], []))
    assert probe.tables(v)["records"] == [({"é": 2, "ab": 1}, 2, True)]
    w = mk(("dict", [("é", "int", True), ("ж", "str", False)], []))
    assert probe.is_valid(w, {"é": 1, "ж": "x"}) and not probe.is_valid(w, {"é": "x"})

    class Key(str):
        def __hash__(self):
            return 0

    # A key that is no compact ASCII str is found by its text all the same.
    assert probe.is_valid(w, {Key("é"): 1}) and not probe.is_valid(w, {Key("é"): 1, "ä": 2})


def test_definitions_are_visited(mk, probe):
    v = mk(("ref", 0), [("union", [("literal", 0)]), ("dict", [("k", "int", True)], [])], ["s"])
    t = probe.tables(v)
    assert t["literals"] == [([], ["s"])] and t["records"] == [({"k": 0}, 1, False)]


def test_nodes_outside_the_tables_build_their_keys_on_the_spot(mk, probe):
    # Records behind a Ref and inside a complement are in the tables like any other.
    v = mk(("complement", ("dict", [("a", "int", True)], [])))
    assert not probe.is_valid(v, {"a": 1}) and probe.is_valid(v, {"a": "x"})
