// What the walk reads of a parsed JSON document: the variant of a node, the
// elements of an array and the entries of an object (from the JSON layer's
// value tree), and the conversion of a node to a Python object for the tests
// that need Python semantics. Nodes live for the whole check.
#pragma once

#include <Python.h>

#include "check/json/native/json_value.hpp"
#include "pyref.hpp"

namespace kestrum::py {

using json::JsonEntry;
using json::JsonKind;
using json::JsonValue;

// A new Python object equal to the node, or null with the exception set
// (defined by the JSON layer).
PyRef json_value_to_python(const json::JsonValue& value);

}  // namespace kestrum::py
