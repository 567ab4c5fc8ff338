"""The tables a validator builds on its first check: field positions of
records, literal indexes of all-literal unions, compiled patterns."""

from check_records import mk  # noqa: F401  (a fixture)


def test_literal_index_holds_exact_ints_and_strs(mk, probe):
    big = 2**70
    v = mk(("union", [("literal", i) for i in range(6)]), [], [1, "a", True, big, "\ud800", -1])
    assert probe.tables(v)["literals"] == [([-1, 1], ["a"])]
    assert probe.is_valid(v, -1) and probe.is_valid(v, True) and probe.is_valid(v, big)
    assert not probe.is_valid(v, 2) and not probe.is_valid(v, 1.0)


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
