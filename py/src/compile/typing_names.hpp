// The typing objects that annotations are compared with, by identity: loaded
// once per process on the first compilation that needs them, held for the
// life of the process.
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

// Whether obj is Ellipsis; false when the table cannot be loaded.
bool is_ellipsis(PyObject* obj) noexcept;

// Whether origin is typing.Literal: 1, 0, or -1 with the exception set.
int is_typing_literal(PyObject* origin) noexcept;

// Whether obj is an instance of one of the named classes of the typing module
// typing, looked up on each call (a name that the module lacks is skipped):
// 1, 0, or -1 with the exception of a failed instance test.
int is_typing_instance(PyObject* obj, PyObject* typing, std::initializer_list<const char*> names) noexcept;

// Whether obj is a TypeVar, ParamSpec, TypeVarTuple or typing special form:
// 1, 0, or -1 with the exception of a failed instance test.
int is_typing_construct(PyObject* obj) noexcept;

}  // namespace kestrum::py
