"""ValidationError: the type, instances built from error records, and their
copies and pickles.

Most instances come through the test-only probe extension (conftest.py), which
hands chosen records to the same code; the probe's type is its own copy, so the
round trips use the errors of real checks.
"""

import concurrent.futures
import copy
import pickle

import pytest

import kestrum._kestrum as ext

R1 = (("a", 0), "int", "'x'", "int_type")
R2 = ((), "str", "1", "str_type")
R3 = ((3, "name"), "None", "2.5", "none_type")


def test_type():
    E = ext.ValidationError
    assert issubclass(E, Exception)
    assert (E.__module__, E.__qualname__) == ("kestrum._kestrum", "ValidationError")
    assert E.__name__ == "ValidationError"
    assert E.__doc__ == "Raised when a value is not a member of a schema's set."

    class Sub(E):
        pass

    e = Sub("m")
    e.anything = 1
    assert isinstance(e, Exception) and str(e) == "m"


def test_probe_type_is_made_the_same_way(probe):
    E = probe.error_type()
    assert E is probe.error_type()
    assert (E.__module__, E.__name__, E.__doc__) == ("kestrum._kestrum", "ValidationError", ext.ValidationError.__doc__)


def test_one_record(probe):
    e = probe.make_error([R1])
    assert isinstance(e, probe.error_type())
    text = "at a[0]: expected int, got 'x' [int_type]"
    assert str(e) == text and e.args == (text,)
    assert (e.code, e.expected, e.value, e.message) == ("int_type", "int", "'x'", text)
    assert e.path == ("a", 0)
    assert type(e.path[1]) is int
    assert e.errors == ({"code": "int_type", "path": ("a", 0), "message": text, "expected": "int", "value": "'x'"},)
    assert list(vars(e)) == ["code", "expected", "value", "message", "path", "errors"]


def test_several_records(probe):
    e = probe.make_error([R1, R2, R3])
    lines = [
        "at a[0]: expected int, got 'x' [int_type]",
        "expected str, got 1 [str_type]",
        "at [3].name: expected None, got 2.5 [none_type]",
    ]
    assert str(e) == "3 validation errors:\n" + "\n".join(lines)
    assert len(e.args) == 1
    assert e.message == lines[0]
    assert e.path == ("a", 0)
    assert [list(d) for d in e.errors] == [["code", "path", "message", "expected", "value"]] * 3
    assert [d["message"] for d in e.errors] == lines
    assert e.errors[2]["path"] == (3, "name")


def test_no_record_becomes_the_synthetic_one(probe):
    e = probe.make_error([])
    assert str(e) == "expected a member of the schema's set, got  [validation_error]"
    assert (e.code, e.expected, e.value, e.path) == ("validation_error", "a member of the schema's set", "", ())
    assert e.errors == (
        {
            "code": "validation_error",
            "path": (),
            "message": str(e),
            "expected": "a member of the schema's set",
            "value": "",
        },
    )


def test_nothing_is_shared_between_instances(probe):
    a, b = probe.make_error([R1]), probe.make_error([R1])
    assert a.errors == b.errors
    assert a.errors is not b.errors and a.errors[0] is not b.errors[0]


def test_large_index_stays_exact(probe):
    e = probe.make_error([(((1 << 64) - 1,), "int", "1", "int_type")])
    assert e.path == ((1 << 64) - 1,)


ATTRIBUTES = ["code", "expected", "value", "message", "path", "errors"]


def error_of(call, *args):
    try:
        call(*args)
    except ext.ValidationError as e:
        return e
    raise AssertionError("no ValidationError")


def several_records():
    return error_of(ext.Validator(dict[str, list[int]]).validate, {"a": [1, "x"], "b": "y", 3: []})


def invalid_json():
    return error_of(ext.Validator(int).validate_json, b"[1,")


def assert_same_error(copied, original):
    assert type(copied) is ext.ValidationError
    assert copied is not original
    assert copied.args == original.args and str(copied) == str(original)
    assert list(vars(copied)) == ATTRIBUTES
    assert [getattr(copied, a) for a in ATTRIBUTES] == [getattr(original, a) for a in ATTRIBUTES]


COPIERS = [
    pytest.param(lambda e: pickle.loads(pickle.dumps(e, protocol)), id=f"pickle protocol {protocol}")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1)
] + [pytest.param(copy.copy, id="copy"), pytest.param(copy.deepcopy, id="deepcopy")]


@pytest.mark.parametrize("copier", COPIERS)
@pytest.mark.parametrize("make", [several_records, invalid_json, lambda: ext.ValidationError("plain")])
def test_copies_and_pickles_are_the_same_error(make, copier):
    original = make()
    copied = copier(original)
    if vars(original):
        assert_same_error(copied, original)
    else:  # made by hand: only its message
        assert type(copied) is ext.ValidationError and copied.args == ("plain",) and not vars(copied)
    assert pickle.dumps(copied) == pickle.dumps(original)


def test_deep_copy_shares_nothing_mutable():
    original = several_records()
    copied = copy.deepcopy(original)
    assert copied.errors == original.errors
    assert all(c is not o for c, o in zip(copied.errors, original.errors))


def raise_in_worker():
    raise several_records()


def test_error_leaves_a_worker_process():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        with pytest.raises(ext.ValidationError) as info:
            pool.submit(raise_in_worker).result(timeout=60)
    assert_same_error(info.value, several_records())


def test_json_invalid(probe):
    short = probe.json_error("expected value at line 1 column 1")
    assert (short.code, short.expected, short.value) == ("json_invalid", "valid JSON", "expected value at line 1 column 1")
    assert short.path == ()
    long = probe.json_error("x" * 100)
    assert long.value == "x" * 80 + "..."
    assert len(long.value) == 83


class BadRepr:
    def __repr__(self):
        raise RuntimeError("no")


class ReprOf:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


class LoudStr(str):
    def __str__(self):
        raise ValueError("loud")


class Named:
    pass


@pytest.mark.parametrize(
    "obj, text",
    [
        (BadRepr(), "<unrepresentable>"),
        (ReprOf("a" * 80), "a" * 80),
        (ReprOf("a" * 81), "a" * 80 + "..."),
        (ReprOf("é" * 80), "é" * 80),
        (ReprOf("é" * 81), "é" * 80 + "..."),
        (ReprOf("\ud800x"), "\ufffd\ufffd\ufffdx"),
        ("ab", "'ab'"),
        (3, "3"),
    ],
)
def test_safe_repr(probe, obj, text):
    assert probe.safe_repr(obj) == text


@pytest.fixture
def digit_limit():
    """Sets the interpreter's limit on an int's decimal digits for the test."""
    import sys

    old = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(old)


@pytest.mark.parametrize("limit", [640, 4300, 0])
def test_an_int_past_the_digit_limit_is_unrepresentable(probe, digit_limit, limit):
    # The limit counts digits, not the sign; 0 is none. A value's text is asked
    # for the limit, not told of it by a failed repr, which a handler could
    # have made fail as well.
    digit_limit(limit)
    at = limit or 5000
    values = [10**at - 1, -(10**at - 1), 10**at, -(10**at), 10**(at + 300)]
    texts = [repr(v)[:80] + "..." for v in values[:2]]
    if limit:
        texts += ["<unrepresentable>"] * 3
    else:
        texts += [repr(v)[:80] + "..." for v in values[2:]]
    assert [probe.safe_repr(v) for v in values] == texts
    with pytest.raises(ext.ValidationError) as caught:
        ext.Validator(list[str]).validate(values)
    assert [e["value"] for e in caught.value.errors] == texts


def test_safe_repr_of_unprintable_repr(probe):
    import sys

    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        assert probe.safe_repr(ReprOf(LoudStr("x"))) == "<unprintable LoudStr object>"
    finally:
        sys.unraisablehook = old
    assert len(seen) == 1 and isinstance(seen[0].exc_value, ValueError)


@pytest.mark.parametrize(
    "text, n, result",
    [
        ("", 80, ""),
        ("abc", 2, "ab..."),
        ("a" * 40, 40, "a" * 40),
        ("a" * 41, 40, "a" * 40 + "..."),
        ("日本語" * 30, 80, ("日本語" * 30)[:80] + "..."),
    ],
)
def test_truncate_chars(probe, text, n, result):
    assert probe.truncate_chars(text, n) == result


def test_class_display_name(probe):
    assert probe.class_display_name(int) == "int"
    assert probe.class_display_name(Named) == "Named"
    long_name = type("N" * 100, (), {})
    assert probe.class_display_name(long_name) == "N" * 100

    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__name__":
                return 42
            return super().__getattribute__(name)

        def __repr__(cls):
            return "<odd class>"

    assert probe.class_display_name(Meta("Odd", (), {})) == "<odd class>"
    assert probe.class_display_name(3) == "3"  # no __name__: its repr
