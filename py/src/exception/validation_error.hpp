// The ValidationError exception type (one per process) and the building of one
// instance from the error records of a failed check, with its message, its
// six attributes and the `errors` tuple of dicts.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "kestrum/error_record.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// The type, created on first use; a borrowed reference that lives for the
// process, or null with the exception set.
PyObject* validation_error_type() noexcept;

// The exception to raise for a non-member: the new ValidationError, or the
// exception that a failed attribute assignment raised instead. Never null
// unless memory ran out with the exception set. Raises nothing itself.
PyRef make_validation_error(const std::vector<ErrorRecord>& records);

// The ValidationError of a JSON document that cannot be parsed.
PyRef json_invalid_error(std::string message);

// The constructor arguments of ValidationError(message): the type (a new
// reference) and the message as a new str. False with the exception set.
bool validation_error_args(const std::string& message, PyRef& type, PyRef& text);

PyRef path_to_tuple(const std::vector<PathSegment>& path);

}  // namespace kestrum::py
