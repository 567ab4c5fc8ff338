// The Validator's slots and methods that live beside the class, one file per
// area: the checks, the schema questions and rewrites, the combinators and |,
// and repr. validator_class.cpp puts them into the class and the module.
#pragma once

#include <Python.h>

namespace kestrum::py {

// Checks (validator/check_methods.cpp).
PyObject* validator_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_is_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_ensure(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_validate_json(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_load(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_is_valid_json(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
int validator_contains(PyObject* self, PyObject* obj);

// Schema questions, copies and rewrites (validator/schema_questions.cpp).
PyObject* validator_is_empty(PyObject* self, PyObject* unused);
PyObject* validator_is_subtype_of(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_is_equivalent(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_copy(PyObject* self, PyObject* unused);
PyObject* validator_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* validator_open(PyObject* self, PyObject* unused);
PyObject* validator_close(PyObject* self, PyObject* unused);
PyObject* validator_simplify(PyObject* self, PyObject* unused);

// Combinators and | (validator/combinator_methods.cpp).
PyObject* validator_or(PyObject* left, PyObject* right);
PyObject* module_union(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* module_intersection(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* module_complement(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* module_recursive(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

// repr and str (validator/repr.cpp).
PyObject* validator_repr(PyObject* self);

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction of a method
// table, the type that field is declared with.
template <auto F>
constexpr PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

}  // namespace kestrum::py
