"""The Validator class: hash, ==, ordering, and the bodies still to come."""

import os
import subprocess
import sys

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator

from sip import leaf, siphash13, u64, validator_hash


def test_reference_siphash_matches_the_interpreter():
    # With PYTHONHASHSEED=0 the interpreter hashes bytes with SipHash-1-3 and
    # zero keys, which pins the reference used below.
    samples = [b"a", b"abcdefg", b"abcdefgh", bytes(range(37))]
    code = "import sys; print([hash(b) for b in %r])" % (samples,)
    out = subprocess.run([sys.executable, "-c", code], env={**os.environ, "PYTHONHASHSEED": "0"},
                         capture_output=True, text=True, check=True).stdout
    expected = []
    for b in samples:
        h = siphash13(b)
        h = h - (1 << 64) if h >= 1 << 63 else h
        expected.append(-2 if h == -1 else h)
    assert out.strip() == str(expected)


@pytest.mark.parametrize(
    "schema, stream",
    [
        (int, leaf("Int")),
        (None, leaf("NoneType")),
        (3, leaf("Literal", 0)),
        (Validator(int), leaf("Int")),
    ],
    ids=["int", "None", "literal", "grafted"],
)
def test_hash_is_siphash_of_the_node_stream(schema, stream):
    assert hash(Validator(schema)) == validator_hash(stream)


def test_anything_and_nothing_hash():
    assert hash(ext.anything) == validator_hash(leaf("Anything"))
    assert hash(ext.nothing) == validator_hash(leaf("Nothing"))


def test_equal_structure_hashes_alike_whatever_the_pool():
    assert hash(Validator(1)) == hash(Validator(2)) == hash(Validator("x"))
    assert Validator(1) != Validator(2)


def test_equal_validators():
    assert Validator(int) == Validator(int)
    assert not (Validator(int) != Validator(int))
    assert Validator(int) != Validator(str)
    big_a, big_b = 10**30, int("1" + "0" * 30)
    assert big_a is not big_b
    assert Validator(big_a) == Validator(big_b)
    assert Validator(float("1.5")) == Validator(float("1.5"))


@pytest.mark.parametrize("other", [int, 1, None, "Validator", object()])
def test_comparison_with_a_non_validator(other):
    v = Validator(int)
    assert (v == other) is False
    assert (v != other) is True


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_ordering_is_not_supported(op):
    a, b = Validator(int), Validator(int)
    with pytest.raises(TypeError):
        eval(f"a {op} b")


@pytest.mark.parametrize(
    "a, b",
    [(1, True), (1, 1.0), (True, 1.0), (0, False), (0, -0.0), ("a", b"a")],
)
def test_literals_of_different_types_are_unequal(a, b):
    # A literal admits only values of its constant's exact type, so these
    # validators admit different values and must not compare equal.
    assert Validator(a) != Validator(b)
    assert hash(Validator(a)) == hash(Validator(b))


class Weird:
    def __init__(self, mode):
        self.mode = mode

    def __eq__(self, other):
        if self.mode == "raise":
            raise RuntimeError("no comparison")
        if self.mode == "bad-truth":
            return BadTruth()
        return True

    __hash__ = object.__hash__


class BadTruth:
    def __bool__(self):
        raise RuntimeError("no truth")


class WeirdSub(Weird):
    pass


def test_pool_comparison_exceptions_count_as_unequal():
    assert Validator(Weird("raise")) != Validator(Weird("raise"))
    assert (Validator(Weird("raise")) == Validator(Weird("raise"))) is False
    assert Validator(Weird("bad-truth")) != Validator(Weird("bad-truth"))
    w = Weird("raise")
    assert Validator(w) == Validator(w)  # one object: never asked


def test_pool_comparison_asks_only_same_exact_types():
    assert Validator(Weird("eq")) == Validator(Weird("eq"))
    assert Validator(Weird("eq")) != Validator(WeirdSub("eq"))


def test_no_validator_hashes_to_minus_one():
    for v in (Validator(int), Validator(None), ext.anything, ext.nothing, Validator(1)):
        assert hash(v) != -1
