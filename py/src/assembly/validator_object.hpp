// What a Validator object is: the CPython object header followed by its
// payload (constants pool, definitions, root, precompute cell). The payload is
// complete before the object exists and never changes afterwards, but for the
// one filling of its precompute cell by the first check.
#pragma once

#include <Python.h>

#include <type_traits>
#include <vector>

#include "check/precompute/precompute_cell.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

struct ValidatorPayload {
    // Nodes name a constant by its position here; each entry owns one reference.
    std::vector<PyRef> pool;
    // Bodies of recursive schemas; Ref(i) stands for definitions[i].
    std::vector<SchemaNode> definitions;
    SchemaNode root;
    // Tables derived from the nodes above, built by the first check; a copied
    // payload starts with an empty cell.
    mutable PrecomputeCell precompute;
};

// Moving a payload into its new object cannot fail, so no object ever holds
// half a payload for validator_dealloc to drop.
static_assert(std::is_nothrow_move_constructible_v<ValidatorPayload>);

struct ValidatorObject {
    PyObject_HEAD ValidatorPayload payload;
    // Set only while the object waits to be freed (see validator_dealloc).
    ValidatorObject* next_to_free;
};

// The process-wide Validator class, created on first use: a borrowed reference,
// or null with the exception set.
PyObject* validator_type_object() noexcept;

// Whether obj is a Validator (the class or a subtype). Needs the class to exist.
bool is_validator(PyObject* obj) noexcept;

inline const ValidatorPayload& payload_of(PyObject* validator) noexcept {
    return reinterpret_cast<ValidatorObject*>(validator)->payload;
}

}  // namespace kestrum::py
