// The combinators union, intersection, complement and recursive, and the |
// operator, as compilations into a payload within the schema limits (the
// module's functions and the nb_or slot are validator/combinator_methods.cpp).
#pragma once

#include <Python.h>

#include <optional>
#include <span>

#include "assembly/validator_object.hpp"

namespace kestrum::py {

// The root kinds that hold their operands as members.
enum class Combining { Union, Intersection };

// Each: the payload, or nothing with the exception set.
std::optional<ValidatorPayload> combine_members(Combining kind, std::span<PyObject* const> schemas);
std::optional<ValidatorPayload> complement_of(PyObject* schema);
// Calls builder with a placeholder and binds it in what builder returns.
std::optional<ValidatorPayload> recursive_of(PyObject* builder);
// The union of self and other (other first when reflected), compiled over a
// copy of self's pool and definitions so that self's indices keep their meaning.
std::optional<ValidatorPayload> union_with(const ValidatorPayload& self, PyObject* other, bool reflected);

}  // namespace kestrum::py
