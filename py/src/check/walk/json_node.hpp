// What the walk reads of a parsed JSON document: the kind of a value, the
// elements of an array and the members of an object (read in place from the
// document's tape), and the conversion of a value to a Python object for the
// tests that need Python semantics. The document lives for the whole check.
#pragma once

#include "check/json/json_to_python.hpp"

namespace kestrum::py {

using json::JsonKind;
using json::JsonMember;
using json::JsonValue;

}  // namespace kestrum::py
