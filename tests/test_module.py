import importlib.util
import inspect
import subprocess
import sys
import weakref

import pytest

import kestrum
import kestrum._kestrum as ext

EXPORTS = [
    "ValidationError",
    "Validator",
    "union",
    "intersection",
    "complement",
    "recursive",
    "anything",
    "nothing",
    "MAX_SCHEMA_DEPTH",
    "MAX_DEFINITIONS",
    "MAX_SCHEMA_NODES",
]


def test_extension_is_inside_the_package():
    assert ext.__name__ == "kestrum._kestrum"
    assert ext.__file__.startswith(kestrum.__path__[0])


def test_all_lists_the_attributes_in_order():
    assert ext.__all__ == EXPORTS
    assert all(type(name) is str for name in ext.__all__)
    public = [name for name in vars(ext) if not name.startswith("_")]
    assert public == EXPORTS
    assert kestrum.__all__ == EXPORTS


def test_limits_are_plain_ints():
    assert (ext.MAX_SCHEMA_DEPTH, ext.MAX_DEFINITIONS, ext.MAX_SCHEMA_NODES) == (128, 128, 100000)
    assert all(type(v) is int for v in (ext.MAX_SCHEMA_DEPTH, ext.MAX_DEFINITIONS, ext.MAX_SCHEMA_NODES))


def test_anything_and_nothing_are_validators():
    assert isinstance(ext.anything, ext.Validator)
    assert isinstance(ext.nothing, ext.Validator)
    assert ext.anything != ext.nothing
    assert ext.anything == ext.Validator(object)


def test_module_docstring():
    lines = ext.__doc__.splitlines()
    assert lines[0] == "The `kestrum._kestrum` extension module."
    assert "free-threading" in ext.__doc__
    assert ext.__doc__.rstrip().endswith("so no two threads share mutable walk state.")


@pytest.mark.parametrize(
    "name, signature, first_line",
    [
        ("union", "(*schemas)", "The union of the given schemas: a value in at least one of their sets."),
        ("intersection", "(*schemas)", "The intersection of the given schemas: a value in every one of their sets."),
        ("complement", "(schema)", "The complement of a schema: every value not in its set."),
        ("recursive", "(builder)", "Build a recursive schema as a checked fixpoint."),
    ],
)
def test_functions(name, signature, first_line):
    f = getattr(ext, name)
    assert f.__name__ == name
    assert f.__text_signature__ == signature
    assert f.__doc__.splitlines()[0] == first_line
    assert f.__module__ == ext.__name__
    assert f.__self__ is ext


def test_validator_class_properties():
    V = ext.Validator
    assert V.__module__ == "kestrum._kestrum"
    assert V.__qualname__ == "Validator"
    assert V.__text_signature__ == "(schema)"
    assert V.__doc__.startswith("A compiled, immutable schema validator.\n\nBuild one by calling")
    assert V.__doc__.endswith("it can be copied with `copy.copy`/`copy.deepcopy`.")
    assert str(inspect.signature(V)) == "(schema)"


def test_validator_cannot_be_subclassed():
    with pytest.raises(TypeError):
        class Sub(ext.Validator):
            pass


def test_instances_take_no_attributes_or_weak_references():
    v = ext.Validator(int)
    with pytest.raises(AttributeError):
        v.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(v)
    assert not hasattr(v, "__dict__")


def test_class_is_not_frozen():
    ext.Validator.probe_attribute = 1
    try:
        assert ext.Validator.probe_attribute == 1
    finally:
        del ext.Validator.probe_attribute


METHODS = [
    ("validate", "($self, obj, *, fail_fast=False)",
     "Validate `obj`, raising `ValidationError` if it is not a member of the"),
    ("is_valid", "($self, obj)", "Whether `obj` is a member of the schema's set."),
    ("ensure", "($self, obj)", "Validate `obj` and return it unchanged."),
    ("validate_json", "($self, data, *, fail_fast=False)", None),
    ("load", "($self, data, *, fail_fast=False)", "Validate a JSON document and return the parsed value."),
    ("is_valid_json", "($self, data)", "Whether a JSON document parses and is a member of the schema's set."),
    ("is_empty", "($self)", "Whether the schema is unsatisfiable — provably empty, so `is_valid`"),
    ("is_subtype_of", "($self, other)", "Whether every value of this schema is also a value of `other` — set"),
    ("is_equivalent", "($self, other)", "Whether this schema and `other` denote the same set — mutual inclusion."),
    ("__copy__", "($self)", "Return an equivalent validator. The validator is immutable, so the copy"),
    ("__deepcopy__", "($self, _memo)", "Deep-copy to an equivalent validator. Since the validator is immutable,"),
    ("open", "($self)", "Open every record in the schema: undeclared keys are admitted throughout."),
    ("close", "($self)", "Close every record in the schema: only declared keys are admitted"),
    ("simplify", "($self)", "An equivalent validator reduced by the lattice laws."),
]


def test_method_table_order():
    own = [
        name
        for name, value in vars(ext.Validator).items()
        if type(value).__name__ == "method_descriptor"
    ]
    assert own == [name for name, _, _ in METHODS]


@pytest.mark.parametrize("name, signature, first_line", METHODS)
def test_method_signatures_and_docstrings(name, signature, first_line):
    method = getattr(ext.Validator, name)
    assert method.__text_signature__ == signature
    if first_line is not None:
        assert method.__doc__.splitlines()[0] == first_line


def test_copy_docstrings_whole():
    assert ext.Validator.__copy__.__doc__ == (
        "Return an equivalent validator. The validator is immutable, so the copy\n"
        "shares the pooled constants, classes, and predicates rather than\n"
        "duplicating them."
    )
    assert ext.Validator.__deepcopy__.__doc__ == (
        "Deep-copy to an equivalent validator. Since the validator is immutable,\n"
        "this shares the pool like `__copy__`; the memo is unused."
    )


def test_no_str_slot_and_no_container_protocols():
    V = ext.Validator
    assert V.__str__ is object.__str__
    for name in ("__len__", "__iter__", "__bool__", "__reduce__", "__str__"):
        assert name not in vars(V)


def test_second_execution_shares_the_process_wide_types():
    spec = importlib.util.find_spec("kestrum._kestrum")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not ext
    assert again.Validator is ext.Validator
    assert again.ValidationError is ext.ValidationError
    assert again.union is not ext.union
    assert again.anything is not ext.anything
    assert again.anything == ext.anything
    assert again.__all__ == EXPORTS


SUBINTERPRETER = r'''
import _interpreters
from typing import Literal

interp = _interpreters.create(KIND)
try:
    failed = _interpreters.exec(interp, """
try:
    import kestrum
except ImportError as e:
    assert str(e) == "module kestrum._kestrum does not support loading in subinterpreters", e
else:
    raise AssertionError("kestrum imported in a second interpreter")
""")
    assert failed is None, failed.errdisplay
finally:
    _interpreters.destroy(interp)

import kestrum
assert kestrum.Validator(Literal[1]).is_valid(1)
assert not kestrum.Validator(Literal[1]).is_valid(2)
'''


@pytest.mark.parametrize("kind", ["legacy", "isolated"])
@pytest.mark.parametrize("imported_first", [False, True], ids=["fresh", "imported in main first"])
def test_a_second_interpreter_cannot_import_the_module(kind, imported_first):
    """The process-wide cells hold objects of one interpreter: a subinterpreter, even
    one sharing the main interpreter's lock, is refused, and the main interpreter's
    answers stay right whichever interpreter tried first."""
    prelude = "import kestrum; from typing import Literal; kestrum.Validator(Literal[1])\n" if imported_first else ""
    code = prelude + SUBINTERPRETER.replace("KIND", repr(kind))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
