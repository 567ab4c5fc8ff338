"""The argument errors of every callable, with their exact texts."""

import pytest

import kestrum._kestrum as ext
from kestrum._kestrum import Validator

V = Validator(int)


def call_validator(*args, **kwargs):
    return Validator(*args, **kwargs)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "Validator.__new__() missing 1 required positional argument: 'schema'"),
        ((int, str), {}, "Validator.__new__() takes 1 positional arguments but 2 were given"),
        ((int, str, bytes), {}, "Validator.__new__() takes 1 positional arguments but 3 were given"),
        ((int,), {"schema": int}, "Validator.__new__() got multiple values for argument 'schema'"),
        ((), {"x": int}, "Validator.__new__() got an unexpected keyword argument 'x'"),
        ((int,), {"x": int}, "Validator.__new__() got an unexpected keyword argument 'x'"),
        ((), {"schemá": int}, "Validator.__new__() got an unexpected keyword argument 'schemá'"),
    ],
)
def test_validator_new(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        call_validator(*args, **kwargs)
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_validator_new_by_keyword():
    assert Validator(schema=int) == Validator(int)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: V.validate(), "Validator.validate() missing 1 required positional argument: 'obj'"),
        (lambda: V.validate(1, True), "Validator.validate() takes 1 positional arguments but 2 were given"),
        (lambda: V.validate(1, obj=1), "Validator.validate() got multiple values for argument 'obj'"),
        (lambda: V.validate(1, fail=True), "Validator.validate() got an unexpected keyword argument 'fail'"),
        (lambda: V.validate_json(), "Validator.validate_json() missing 1 required positional argument: 'data'"),
        (lambda: V.load("1", "2"), "Validator.load() takes 1 positional arguments but 2 were given"),
        (lambda: V.is_valid(), "Validator.is_valid() missing 1 required positional argument: 'obj'"),
        (lambda: V.is_valid(1, fail_fast=True), "Validator.is_valid() got an unexpected keyword argument 'fail_fast'"),
        (lambda: V.ensure(1, 2), "Validator.ensure() takes 1 positional arguments but 2 were given"),
        (lambda: V.is_valid_json(), "Validator.is_valid_json() missing 1 required positional argument: 'data'"),
        (lambda: V.is_subtype_of(), "Validator.is_subtype_of() missing 1 required positional argument: 'other'"),
        (lambda: V.is_equivalent(int, str), "Validator.is_equivalent() takes 1 positional arguments but 2 were given"),
        (lambda: V.__deepcopy__(), "Validator.__deepcopy__() missing 1 required positional argument: '_memo'"),
        (lambda: V.__deepcopy__({}, memo={}), "Validator.__deepcopy__() got an unexpected keyword argument 'memo'"),
        (lambda: ext.union(x=int), "union() got an unexpected keyword argument 'x'"),
        (lambda: ext.intersection(int, schemas=int), "intersection() got an unexpected keyword argument 'schemas'"),
        (lambda: ext.complement(), "complement() missing 1 required positional argument: 'schema'"),
        (lambda: ext.complement(int, str), "complement() takes 1 positional arguments but 2 were given"),
        (lambda: ext.complement(int, schema=int), "complement() got multiple values for argument 'schema'"),
        (lambda: ext.recursive(), "recursive() missing 1 required positional argument: 'builder'"),
        (lambda: ext.recursive(builder=len, extra=1), "recursive() got an unexpected keyword argument 'extra'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("method", ["is_empty", "__copy__", "open", "close", "simplify"])
def test_methods_without_arguments_use_the_interpreter_check(method):
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        getattr(V, method)(1)


class FakeNumpyBool:
    """Stands for numpy's boolean scalar type, recognised by module and name."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if self.value is None:
            raise ZeroDivisionError("no truth")
        return self.value


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = FakeNumpyBool.__qualname__ = "bool_"


@pytest.mark.parametrize(
    "value, exc_type, message",
    [
        (1, TypeError, "'int' object is not an instance of 'bool'"),
        (0, TypeError, "'int' object is not an instance of 'bool'"),
        (None, TypeError, "'None' is not an instance of 'bool'"),
        ("yes", TypeError, "'str' object is not an instance of 'bool'"),
        (FakeNumpyBool(None), ZeroDivisionError, "no truth"),
    ],
)
@pytest.mark.parametrize("method", ["validate", "validate_json", "load"])
def test_fail_fast_conversion_errors(method, value, exc_type, message):
    with pytest.raises(exc_type) as info:
        getattr(V, method)("1", fail_fast=value)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'fail_fast'"]


class NoTruthNumpyBool:
    pass


NoTruthNumpyBool.__module__ = "numpy"
NoTruthNumpyBool.__name__ = NoTruthNumpyBool.__qualname__ = "bool"


def test_fail_fast_numpy_bool_without_truth():
    with pytest.raises(TypeError) as info:
        V.validate(1, fail_fast=NoTruthNumpyBool())
    assert str(info.value) == "object of type 'bool' does not define a '__bool__' conversion"
    assert info.value.__notes__ == ["while processing 'fail_fast'"]


@pytest.mark.parametrize("value", [True, False, FakeNumpyBool(True), FakeNumpyBool(False)])
def test_fail_fast_accepted_values_reach_the_body(value):
    # A well-formed call reaches the check: 1 is an int.
    assert V.validate(1, fail_fast=value) is None
    assert V.validate(obj=1) is None


def test_combinators_accept_any_positional_count():
    for f in (ext.union, ext.intersection):
        for args in ((), (int,), (int, str, bytes)):
            assert isinstance(f(*args), ext.Validator)
