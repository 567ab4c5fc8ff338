"""Keys a hostile client chooses to collide: every table that the checks, the
JSON input and the error records key by input text hashes with a key secret to
the process, so 20,000 keys built to share one hash under the standard
library's fixed-seed string hash cost about what 20,000 ordinary keys do. The
colliding keys come from tests/support/colliding_keys.cpp, which checks that
they really do collide there; with that hash in any of these tables, a call on
them took a hundred times as long as on ordinary keys."""

import json
import random
import string

import pytest

from kestrum import ValidationError, Validator

from timing import fastest

COUNT = 20_000
# Generous: the quadratic tables took over 50 times as long at this count.
FACTOR = 5


def ordinary_keys(n):
    rng = random.Random(7)
    keys = set()
    while len(keys) < n:
        keys.add("".join(rng.choices(string.ascii_letters + string.digits, k=16)))
    return sorted(keys)


def must_fail(call):
    def run():
        with pytest.raises(ValidationError):
            call()

    return run


CALLS = {
    # Every key undeclared, every value a member: the pass over a JSON object's keys.
    "is_valid_json": (lambda v, keys: json.dumps(dict.fromkeys(keys, 1)), lambda v, doc: v.is_valid_json(doc)),
    # Every value fails: an error record per key, each with its own path text.
    "validate_json": (lambda v, keys: json.dumps(dict.fromkeys(keys, "x")),
                      lambda v, doc: must_fail(lambda: v.validate_json(doc))()),
    "validate": (lambda v, keys: dict.fromkeys(keys, "x"), lambda v, value: must_fail(lambda: v.validate(value))()),
}


@pytest.fixture(scope="module")
def colliding(probe):
    keys = probe.colliding_keys(COUNT)
    assert len(set(keys)) == COUNT and all(len(k) == 16 and k.isascii() and k.isprintable() for k in keys)
    return keys


@pytest.mark.parametrize("call", sorted(CALLS))
def test_colliding_keys_cost_what_ordinary_keys_cost(colliding, call):
    make, run = CALLS[call]
    v = Validator(dict[str, int])
    chosen, plain = make(v, colliding), make(v, ordinary_keys(COUNT))
    run(v, plain)  # first-use tables
    slow, usual = fastest(lambda: run(v, chosen)), fastest(lambda: run(v, plain))
    assert slow < FACTOR * usual + 0.05, f"{call}: colliding keys {slow:.3f} s, ordinary keys {usual:.3f} s"


def test_colliding_keys_are_checked_exactly(colliding):
    """The keys meet the schema as any others do: one record per failing value, in
    document order, and the last of a duplicated key's values counts."""
    keys = colliding[:50]
    v = Validator(dict[str, int])
    assert v.is_valid_json(json.dumps(dict.fromkeys(keys, 1)))
    with pytest.raises(ValidationError) as info:
        v.validate_json(json.dumps(dict.fromkeys(keys, "x")))
    assert [e["path"] for e in info.value.errors] == [(k,) for k in keys]
    doc = "{" + ", ".join(f"{json.dumps(k)}: \"x\", {json.dumps(k)}: 1" for k in keys) + "}"
    assert v.is_valid_json(doc)
