"""Times the JSON checks on a document of about 5 MB: a list of records of
seven fields (one a nested record, one a list of strs), against a dict-literal
schema that the records satisfy.

    - json.loads alone (the standard library), the yardstick;
    - load: parse into Python objects, then check them;
    - validate_json: the same, dropping the objects;
    - is_valid_json: parse into a value tree and check it without Python objects;
    - for reference, load against `object` (the parse alone) and json.loads
      followed by is_valid.

The machine is shared and its timings drift: compare ratios within one run.

Prints the best of several runs in milliseconds and each time relative to
json.loads (below 1.0 is faster). Runs both the str and the bytes form.

    scripts/in-root 'build/jsonpy-venv/bin/python bench/json.py'
"""

import sys

# This file's own name would hide the standard library's json module.
_here = __import__("os").path.dirname(__import__("os").path.abspath(__file__))
sys.path = [p for p in sys.path if p and __import__("os").path.abspath(p) != _here]

import json  # noqa: E402
import random  # noqa: E402
import time  # noqa: E402

from kestrum import Validator  # noqa: E402

REPEAT = 15
TARGET_BYTES = 5_000_000


def best(fn, repeat=REPEAT):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


SCHEMA = {
    "id": int,
    "name": str,
    "email": str,
    "score": float,
    "active": bool,
    "tags": list[str],
    "owner": {"login": str, "age": int, "country": str | None},
}


def document():
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
    countries = ["NZ", "FR", "JP", "BR", None]
    records = []
    size = 2
    i = 0
    while size < TARGET_BYTES:
        record = {
            "id": i,
            "name": f"{rng.choice(words).title()} {rng.choice(words).title()}",
            "email": f"user{i}@example.org",
            "score": round(rng.uniform(0, 1000), 3),
            "active": rng.random() < 0.5,
            "tags": rng.sample(words, rng.randint(0, 4)),
            "owner": {"login": f"u{rng.randint(0, 99999)}", "age": rng.randint(18, 90),
                      "country": rng.choice(countries)},
        }
        records.append(record)
        size += len(json.dumps(record)) + 2
        i += 1
    return json.dumps(records, indent=None, separators=(", ", ": "))


def main():
    text = document()
    data = text.encode()
    v = Validator(list[SCHEMA])
    anything = Validator(object)
    assert v.is_valid_json(text) and v.load(text) == json.loads(text)
    print(f"document: {len(data) / 1e6:.2f} MB, {text.count('\"id\"')} records; "
          f"python {sys.version.split()[0]}; best of {REPEAT}")

    for label, doc in (("str", text), ("bytes", data)):
        base = best(lambda: json.loads(doc))
        rows = [
            ("json.loads", base),
            ("load", best(lambda: v.load(doc))),
            ("validate_json", best(lambda: v.validate_json(doc))),
            ("is_valid_json", best(lambda: v.is_valid_json(doc))),
            # For reading the rows above: the parse alone, and the check done by hand.
            ("load, object", best(lambda: anything.load(doc))),
            ("json.loads + is_valid", best(lambda: v.is_valid(json.loads(doc)))),
        ]
        print(f"\n{label} input")
        for name, ms in rows:
            print(f"  {name:<22} {ms:9.2f} ms   {ms / base:5.2f} x json.loads")


if __name__ == "__main__":
    main()
