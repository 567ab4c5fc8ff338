// The ValidationError exception type (one per process) and the building of one
// instance from the error records of a failed check, with its message, its
// six attributes and the `errors` tuple of dicts.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "kestrum/error_record.hpp"
#include "pyref.hpp"
#include "signal_clock.hpp"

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

// The steps of make_validation_error, apart for the probe. Each takes long
// for many records and looks at pending signals on `signals` as it goes:
// false (or null) with a handler's exception set when one raised.
// The texts of the records, each formatted once: the message lists them and
// the error dicts hold them.
bool record_texts(const std::vector<ErrorRecord>& records, std::vector<std::string>& texts, SignalClock& signals);
// The message: the one text, or their count and each on a line of its own.
bool message_of(const std::vector<std::string>& texts, std::string& message, SignalClock& signals);
// The `errors` tuple, a dict per record; made whole once every dict is.
PyRef errors_tuple(const std::vector<ErrorRecord>& records, const std::vector<std::string>& texts,
                   SignalClock& signals);

}  // namespace kestrum::py
