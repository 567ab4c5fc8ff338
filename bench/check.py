"""Times the check on three workloads: is_valid and validate of

  - a list of 1,000,000 ints against list[int];
  - 10,000 records of seven fields (one a nested record, one a list of strs)
    against a dict-literal schema;
  - a union of 100 str literals, over 100,000 values.

Peers that happen to be importable (pydantic, msgspec) are timed on the same
data for comparison. Prints the best of several runs, in milliseconds.

    scripts/in-root 'build/walk-venv/bin/python bench/check.py'

With the peers in the build root (Debian packages):

    KESTRUM_EXTRA_PACKAGES="python3-pydantic python3-msgspec" scripts/in-root 'VENV/bin/python bench/check.py'

pydantic runs in strict mode and msgspec.convert with strict=True, both
building their result; kestrum only answers, as is its job.
"""

import sys
import time
from typing import Literal

from kestrum import Validator

REPEAT = 7


def best(fn, repeat=REPEAT):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


def workloads():
    ints = list(range(1_000_000))

    record = {
        "id": int,
        "name": str,
        "score": float,
        "active": bool,
        "tags": list[str],
        "owner": {"login": str, "age": int},
        "note": str | None,
    }
    records = [
        {
            "id": i,
            "name": f"user{i}",
            "score": i / 3,
            "active": i % 2 == 0,
            "tags": ["a", "b", "c"],
            "owner": {"login": f"l{i}", "age": 30},
            "note": None if i % 3 else "x",
        }
        for i in range(10_000)
    ]

    names = [f"name{i:03d}" for i in range(100)]
    enum = Literal[tuple(names)]
    picks = [names[(i * 37) % 100] for i in range(100_000)]

    return [
        ("list[int], 1,000,000 ints", list[int], ints, None),
        ("10,000 records of 7 fields", list[record], records, None),
        ("100-literal union, 100,000 strs", list[enum], picks, enum),
    ]


def peers(schema, data):
    out = []
    try:
        import pydantic

        adapter = pydantic.TypeAdapter(schema_for_pydantic(schema))
        out.append(("pydantic", lambda: adapter.validate_python(data, strict=True)))
    except Exception:  # noqa: BLE001  (absent or unable to take the schema)
        pass
    try:
        import msgspec

        typ = schema_for_msgspec(schema)
        out.append(("msgspec", lambda: msgspec.convert(data, typ, strict=True)))
    except Exception:  # noqa: BLE001
        pass
    return out


def _typed_dict(schema, name):
    from typing import TypedDict

    fields = {k: (_typed_dict(v, name + "_" + k) if isinstance(v, dict) else v) for k, v in schema.items()}
    return TypedDict(name, fields)


def schema_for_pydantic(schema):
    args = getattr(schema, "__args__", None)
    if args and isinstance(args[0], dict):
        return list[_typed_dict(args[0], "Record")]
    return schema


schema_for_msgspec = schema_for_pydantic


def main():
    print(f"Python {sys.version.split()[0]}; best of {REPEAT}, milliseconds")
    for title, schema, data, _ in workloads():
        v = Validator(schema)
        v.is_valid(data)  # the first check builds the tables
        assert v.is_valid(data)
        rows = [
            ("kestrum is_valid", lambda: v.is_valid(data)),
            ("kestrum validate", lambda: v.validate(data)),
        ]
        rows += peers(schema, data)
        print(f"\n{title}")
        for name, fn in rows:
            print(f"  {name:<20} {best(fn):9.2f}")


if __name__ == "__main__":
    main()
