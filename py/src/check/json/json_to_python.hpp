// JSON documents to Python objects: the parse behind validate_json and load,
// and the conversion of one value of a parsed document where a check needs
// Python semantics.
#pragma once

#include <Python.h>

#include <string_view>

#include "kestrum/json/json_value.hpp"
#include "kestrum/json/parse_error.hpp"
#include "pyref.hpp"

namespace kestrum::py {

class LoadPlans;

// The document `data` (str or bytes) as Python objects. Null with the
// exception set: TypeError for any other type, the ValidationError
// "json_invalid" for a malformed document or a str with a lone surrogate.
// Given a schema's plans and `settled`, *settled tells whether the objects
// were seen to be a member by their types alone as they were made
// (load_guide.hpp); false says nothing.
PyRef parse_json_to_python(PyObject* data, const LoadPlans* plans = nullptr, bool* settled = nullptr);

// Raises the ValidationError "json_invalid" for the first error of a
// malformed document.
void raise_malformed_json(std::string_view document, const json::ParseError& error);

// A new Python object equal to the value (strings not cached). Null with the
// exception set.
PyRef json_value_to_python(const json::JsonValue& value);

// The exact int of a decimal text (optional '-', digits), with no digit limit
// of the interpreter. Null with the exception set.
PyRef int_from_decimal_text(std::string_view text);

}  // namespace kestrum::py
