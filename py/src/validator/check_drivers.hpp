// The two ways a check runs the walk over a validator's root: membership only,
// or collecting the records of a non-member into a ValidationError. Each makes
// sure of the validator's precompute, keeps all walk state on its own stack,
// and raises the first fatal exception that user code raised during the walk.
#pragma once

#include <Python.h>

#include "assembly/validator_object.hpp"
#include "check/walk/json_node.hpp"

namespace kestrum::py {

// 1 member, 0 not a member, -1 with the exception set (a fatal exception from
// user code, or MemoryError).
int check_membership(const ValidatorPayload& validator, PyObject* value) noexcept;

// 0 for a member; -1 with the exception set: the ValidationError of a
// non-member, a fatal exception from user code, or MemoryError.
int check_with_errors(const ValidatorPayload& validator, PyObject* value, bool fail_fast) noexcept;

// Membership of a parsed JSON document's root value, walked without converting
// it: 1, 0, or -1 with the exception set (as check_membership). The document
// must live until the call returns.
int check_json_membership(const ValidatorPayload& validator, const JsonValue& root) noexcept;

// The validator's tables, built on its first check; null with MemoryError set.
const Precompute* ensure_precompute(const ValidatorPayload& validator) noexcept;

}  // namespace kestrum::py
