// Start-up of kestrum._kestrum: a multi-phase module that declares it does not
// need the interpreter lock and loads in the main interpreter only. Its exec
// function adds the exception type, the Validator class, the combinators,
// `anything`, `nothing` and the limits, each also listed in __all__, in that
// order.
#include <Python.h>

#include <array>
#include <string_view>

#include "assembly/assembly.hpp"
#include "assembly/schema_limits.hpp"
#include "assembly/validator_object.hpp"
#include "errors/value_text.hpp"
#include "exception/validation_error.hpp"
#include "kestrum/json/parser_lease.hpp"
#include "pyref.hpp"
#include "validator/arguments.hpp"
#include "validator/methods.hpp"
#include "validator/stack_hook.hpp"

namespace kestrum::py {

namespace {

constexpr const char* MODULE_DOC =
    "The `kestrum._kestrum` extension module.\n"
    "\n"
    "The module declares itself free-threading-ready, so a free-threaded\n"
    "interpreter keeps the global interpreter lock disabled when importing it.\n"
    "This is sound because every shared surface is immutable or internally\n"
    "synchronised: a `Validator` cannot be mutated, its schema, constants pool and\n"
    "definitions never change after construction, and its only lazy state is a\n"
    "once-initialised cell holding precompute data without Python objects, whose\n"
    "initialisation is serialised. The validation walk keeps its recursion guard\n"
    "in a per-call local, so no two threads share mutable walk state.";

constexpr const char* UNION_DOC =
    "union(*schemas)\n--\n\nThe union of the given schemas: a value in at least one of their sets.";
constexpr const char* INTERSECTION_DOC =
    "intersection(*schemas)\n--\n\nThe intersection of the given schemas: a value in every one of their sets.";
constexpr const char* COMPLEMENT_DOC =
    "complement(schema)\n--\n\nThe complement of a schema: every value not in its set.\n\n"
    "Membership is decided by the inner schema: a value belongs to the complement\n"
    "exactly when it is not a member of the inner. When deciding the inner raises\n"
    "an ordinary Python exception — a value whose comparison or `__eq__` throws —\n"
    "that value folds to a non-member of the inner, and therefore a **member** of\n"
    "the complement. A filter of the form `complement(P)` over values whose own\n"
    "methods can raise should not rely on the complement alone to exclude them;\n"
    "intersect with a positive type that pins the shape instead.";
constexpr const char* RECURSIVE_DOC =
    "recursive(builder)\n--\n\nBuild a recursive schema as a checked fixpoint.\n\n"
    "`builder` receives a placeholder validator standing for the schema being\n"
    "defined and returns its body. The placeholder's self-reference is resolved\n"
    "to a back edge, and a non-contractive body — one whose recursive reference\n"
    "is not under a structural constructor — is rejected.";

// No METH_STATIC: the module is the functions' __self__ and is passed to them.
constexpr int FUNCTION_FLAGS = METH_FASTCALL | METH_KEYWORDS;

// Not the module's method table: module_exec makes the functions one by one
// so that each is listed in __all__ in its place among the other attributes.
PyMethodDef function_defs[] = {
    {"union", fastcall<module_union>(), FUNCTION_FLAGS, UNION_DOC},
    {"intersection", fastcall<module_intersection>(), FUNCTION_FLAGS, INTERSECTION_DOC},
    {"complement", fastcall<module_complement>(), FUNCTION_FLAGS, COMPLEMENT_DOC},
    {"recursive", fastcall<module_recursive>(), FUNCTION_FLAGS, RECURSIVE_DOC},
};

// Lists name in __all__ (creating the list on first use), then sets it.
bool add_attribute(PyObject* module, const char* name, PyObject* value) {
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key || !value)
        return false;
    PyObject* all_raw = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__all__", &all_raw) < 0)
        return false;
    PyRef all = PyRef::steal(all_raw);
    if (!all) {
        all = PyRef::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0)
            return false;
    }
    if (!PyList_Check(all.get())) {
        set_not_instance_error(all.get(), "list");
        return false;
    }
    if (PyList_Append(all.get(), key.get()) < 0) {
        PyErr_SetString(PyExc_SystemError, "could not append __name__ to __all__");
        return false;
    }
    return PyObject_SetAttr(module, key.get(), value) == 0;
}

bool add_function(PyObject* module, PyMethodDef* def) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name)
        return false;
    PyRef function = PyRef::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
    if (!function)
        return false;
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name)
        return false;
    if (!PyUnicode_Check(name.get())) {
        set_not_instance_error(name.get(), "str");
        return false;
    }
    const char* text = PyUnicode_AsUTF8(name.get());
    return text && add_attribute(module, text, function.get());
}

bool add_limit(PyObject* module, const char* name, std::uint64_t value) {
    PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(value));
    return number && add_attribute(module, name, number.get());
}

int module_exec(PyObject* module) {
    return guarded<int>(-1, [&] {
        if (!PyModule_Check(module)) {
            set_not_instance_error(module, "module");
            return -1;
        }
        // The interpreter enforces the slot below only for interpreters that
        // ask it to; one that shares the main interpreter's lock does not.
        // The text is the interpreter's own for the interpreters it refuses.
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyRef name = PyRef::steal(PyModule_GetNameObject(module));
            if (name)
                PyErr_Format(PyExc_ImportError, "module %U does not support loading in subinterpreters", name.get());
            return -1;
        }
        install_stack_hook();
#ifndef Py_GIL_DISABLED
        // Under the interpreter lock one parse runs at a time: the one parser
        // the pool keeps serves every thread.
        json::set_parser_pool_size(1);
#endif
        if (!add_attribute(module, "ValidationError", validation_error_type()) ||
            !add_attribute(module, "Validator", validator_type_object()))
            return -1;
        for (PyMethodDef& def : function_defs)
            if (!add_function(module, &def))
                return -1;
        PyRef anything = validator_from_node(node::Anything{});
        if (!add_attribute(module, "anything", anything.get()))
            return -1;
        PyRef nothing = validator_from_node(node::Nothing{});
        if (!add_attribute(module, "nothing", nothing.get()))
            return -1;
        if (!add_limit(module, "MAX_SCHEMA_DEPTH", MAX_SCHEMA_DEPTH) ||
            !add_limit(module, "MAX_DEFINITIONS", MAX_DEFINITIONS) ||
            !add_limit(module, "MAX_SCHEMA_NODES", MAX_SCHEMA_NODES))
            return -1;
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // The process-wide cells (the exception type, the class, the typing names,
    // the math functions, the string cache) hold objects of the interpreter
    // that filled them, which another interpreter must never read: every
    // interpreter but the main one gets an ImportError.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// State of size 0: the Validator class and the exception type are made once
// per process and shared by every module object, so a module object holds
// nothing of its own (and nothing for a traverse or clear to visit).
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_kestrum", MODULE_DOC, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kestrum::py

PyMODINIT_FUNC PyInit__kestrum(void) { return PyModuleDef_Init(&kestrum::py::module_def); }
