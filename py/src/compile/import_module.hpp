// Importing a module by its name, as the compiler does for the typing helpers
// it consults on each use rather than caching.
#pragma once

#include <Python.h>

#include "pyref.hpp"

namespace kestrum::py {

// The module, or null with the exception of the import set.
inline PyRef import_module(const char* name) {
    PyRef module_name = PyRef::steal(PyUnicode_FromString(name));
    return module_name ? PyRef::steal(PyImport_Import(module_name.get())) : nullptr;
}

// The module of a name made once (CompileNames), or null with the exception set.
inline PyRef import_module(PyObject* name) { return PyRef::steal(PyImport_Import(name)); }

}  // namespace kestrum::py
