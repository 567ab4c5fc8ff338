"""One validator shared by many threads, its first check included: the same
answers as one thread, and exactly one precompute."""

from typing import Literal

from kestrum._kestrum import ValidationError, Validator

from check_records import failures
from threads import run_in_threads

THREADS = 16

SCHEMA = list[{"id": int, "kind": Literal["a", "b", "c"], "tags": list[str], "extra?": int | None}]


def values():
    good = [{"id": i, "kind": "abc"[i % 3], "tags": ["x"] * (i % 4)} for i in range(40)]
    bad = [{"id": "x", "kind": "d", "tags": [1]}, {"kind": "a"}, {"id": 1, "kind": "a", "tags": [], "z": 0}]
    return [good, good + bad, bad, [], [1], good[:3] + [None]]




def test_threads_agree_with_one_thread():
    vals = values()
    expected_valid = [Validator(SCHEMA).is_valid(x) for x in vals]
    expected_records = [failures(Validator(SCHEMA), x) for x in vals]

    for _ in range(5):
        v = Validator(SCHEMA)  # fresh: the first checks race to build its tables

        def work(i):
            out = []
            for k in range(20):
                j = (i + k) % len(vals)
                out.append((j, v.is_valid(vals[j]), failures(v, vals[j])))
            return out

        for result in run_in_threads(work, THREADS):
            for j, valid, recs in result:
                assert valid == expected_valid[j]
                assert recs == expected_records[j]


def test_threads_on_the_probe_share_one_precompute(probe):
    from check_records import probe_failures

    for _ in range(5):
        v = probe.assemble(("union", [("literal", 0), ("literal", 1)]), [], [1, "x"])
        w = probe.assemble(("dict", [("a", "int", True)], []))
        results = run_in_threads(lambda i: (probe.is_valid(v, i % 3), probe_failures(probe, w, {"a": "y"})), THREADS)
        assert [r[0] for r in results] == [i % 3 == 1 for i in range(THREADS)]
        assert all(r[1] == [("int_type", ("a",), "int", "'y'")] for r in results)
        assert probe.tables(v)["literals"] == [([1], ["x"])]


def test_a_fatal_exception_in_one_thread_stays_there():
    def pred(x):
        if x < 0:
            raise KeyboardInterrupt
        return True

    from typing import Annotated

    v = Validator(list[Annotated[int, pred]])

    def work(i):
        if i % 2:
            try:
                v.is_valid([1, -1])
            except KeyboardInterrupt:
                return "raised"
            return "no"
        try:
            v.validate([1, "a"])
        except ValidationError as e:
            return len(e.errors)

    out = run_in_threads(work, THREADS)
    assert out == ["raised" if i % 2 else 1 for i in range(THREADS)]
