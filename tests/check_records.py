"""Helpers for the check tests: the records of a failed check as plain tuples,
and what a schema admits."""

import pytest

from kestrum._kestrum import ValidationError, Validator


def rows(error):
    """(code, path, expected, value) of each record of a ValidationError, in order."""
    return [(e["code"], e["path"], e["expected"], e["value"]) for e in error.errors]


def failures(v, value, fail_fast=False):
    """The records of v.validate(value); [] for a member."""
    try:
        v.validate(value, fail_fast=fail_fast)
    except ValidationError as e:
        return rows(e)
    return []


def probe_failures(probe, v, value, fail_fast=False):
    """The records of a probe validator's check of value; [] for a member."""
    try:
        probe.validate(v, value, fail_fast)
    except probe.error_type() as e:
        return rows(e)
    return []


def outcome(call):
    """("ok", what call returns), or ("error", records, message) of the ValidationError it raises."""
    try:
        return ("ok", call())
    except ValidationError as e:
        return ("error", e.errors, str(e))


def all_modes(v, value):
    """(is_valid, CollectAll records, FailFast records) of one value."""
    return v.is_valid(value), failures(v, value), failures(v, value, fail_fast=True)


@pytest.fixture
def mk(probe):
    """mk(node, definitions=[], pool=[]): a probe validator straight from a node description."""

    def make(node, definitions=(), pool=()):
        return probe.assemble(node, list(definitions), list(pool))

    return make


def assert_admits(schema, admitted, rejected):
    """Validator(schema) admits every value of admitted and none of rejected."""
    v = Validator(schema)
    for value in admitted:
        assert v.is_valid(value), value
    for value in rejected:
        assert not v.is_valid(value), value
