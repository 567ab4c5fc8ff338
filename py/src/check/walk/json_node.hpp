// What the walk reads of a parsed JSON document: the variant of a node, the
// elements of an array and the entries of an object (from the JSON layer's
// value tree), and the JSON layer's conversion of a node to a Python object
// for the tests that need Python semantics. Nodes live for the whole check.
#pragma once

#include "check/json/json_to_python.hpp"

namespace kestrum::py {

using json::JsonEntry;
using json::JsonKind;
using json::JsonValue;

}  // namespace kestrum::py
