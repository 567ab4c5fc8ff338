// The hash of a validator: SipHash-1-3 (keys 0) over a byte stream of its root
// and definitions. The constants pool does not enter it, so validators that
// are equal under == always hash alike.
#pragma once

#include <Python.h>

#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum::py {

Py_hash_t validator_hash_of(const SchemaNode& root, const std::vector<SchemaNode>& definitions);

}  // namespace kestrum::py
