// The typing objects that annotations are compared with, by identity: loaded
// once per process on the first compilation that needs them, held for the
// life of the process. Beside them, the names that the compiler looks up.
#pragma once

#include <Python.h>

#include <initializer_list>

namespace kestrum::py {

struct TypingNames {
    PyObject* any;
    PyObject* union_;
    PyObject* optional;
    PyObject* union_type;
    PyObject* literal;
    PyObject* object;
    PyObject* enum_;
    PyObject* callable;
    PyObject* ellipsis;
    // Absent (null) when the running typing module lacks them.
    PyObject* never;
    PyObject* no_return;
    PyObject* type_alias_type;
};

// The table, loading it first if needed; null with the exception set when the
// load fails (a later call tries again).
const TypingNames* typing_names() noexcept;

// The attribute, method and module names that the compiler looks up, as str
// objects interned once per process. Made from their C text at every lookup,
// they cost as much as the lookup itself: a wide record makes several per
// field.
struct CompileNames {
    // Modules.
    PyObject* typing;
    PyObject* dataclasses;
    // Dispatch.
    PyObject* required_keys;
    PyObject* metadata;
    PyObject* origin;
    PyObject* value;
    PyObject* supertype;
    PyObject* fields;
    PyObject* is_protocol;
    PyObject* is_runtime_protocol;
    PyObject* unpacked;
    PyObject* is_dataclass;
    // The typing module's members.
    PyObject* get_origin;
    PyObject* get_args;
    PyObject* get_type_hints;
    PyObject* include_extras;
    PyObject* unpack;
    PyObject* required;
    PyObject* not_required;
    PyObject* forward_ref;
    PyObject* type_var;
    PyObject* param_spec;
    PyObject* type_var_tuple;
    PyObject* special_form;
    // Annotated metadata.
    PyObject* pattern;
    PyObject* ge;
    PyObject* gt;
    PyObject* le;
    PyObject* lt;
    PyObject* min_length;
    PyObject* max_length;
    PyObject* multiple_of;
    PyObject* func;
};

// The names, made first if needed; null with MemoryError set when they cannot be.
const CompileNames* load_compile_names() noexcept;

// The names, which every compilation has made before it reaches a builder.
const CompileNames& compile_names() noexcept;

// Whether obj is Ellipsis; false when the table cannot be loaded.
bool is_ellipsis(PyObject* obj) noexcept;

// Whether origin is typing.Literal: 1, 0, or -1 with the exception set.
int is_typing_literal(PyObject* origin) noexcept;

// Whether obj is an instance of one of the named classes of the typing module
// typing, looked up on each call (a name that the module lacks is skipped):
// 1, 0, or -1 with the exception of a failed instance test.
int is_typing_instance(PyObject* obj, PyObject* typing, std::initializer_list<PyObject*> names) noexcept;

// Whether obj is the attribute `name` of the typing module typing, looked up
// on each call; a lookup that fails counts as no.
bool is_typing_attribute(PyObject* typing, PyObject* name, PyObject* obj) noexcept;

// Whether obj is a TypeVar, ParamSpec, TypeVarTuple or typing special form of
// the typing module the compilation imported: 1, 0, or -1 with the exception
// of a failed instance test.
int is_typing_construct(PyObject* obj, PyObject* typing) noexcept;

}  // namespace kestrum::py
