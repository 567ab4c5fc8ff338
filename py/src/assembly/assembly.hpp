// The only ways a Validator object comes to be: a payload (checked by
// finish_build, or a one-node schema) moved into a new object of the class.
#pragma once

#include "assembly/schema_limits.hpp"
#include "assembly/validator_object.hpp"

namespace kestrum::py {

// A new object of type (the Validator class when null) holding payload, or null
// with the exception set (the payload is then released).
PyRef wrap_validator(ValidatorPayload payload, PyTypeObject* type = nullptr);

// A validator of the one node root, with no constants and no definitions;
// no limits are checked.
PyRef validator_from_node(SchemaNode root);

}  // namespace kestrum::py
