// What the record builders share: field names from str keys, and the type
// hints of a class as typing resolves them (forward references included).
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "pyref.hpp"

namespace kestrum::py {

// The text of a str key as UTF-8, or nothing with ValueError set when it holds
// a lone surrogate.
std::optional<std::string> key_to_string(PyObject* key);

// typing.get_type_hints(obj, include_extras=True) of the typing module the
// compilation imported, whatever it returns, or null with its exception set.
PyRef type_hints_with_extras(PyObject* obj, PyObject* typing);

}  // namespace kestrum::py
