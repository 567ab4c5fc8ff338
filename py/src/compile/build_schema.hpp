// The one entry of the annotation compiler: a Python annotation to a schema
// node, its constants interned into the compilation's pool. Nesting of
// compilation is bounded per thread.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compile/build_context.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::py {

// Compilations active on one thread at most, nested ones included.
inline constexpr std::uint64_t BUILD_DEPTH_LIMIT = 100;

// The node, or nothing with the exception set: among others the ValueError of
// the schema limits as soon as what ctx has built passes its bound. On failure ctx and definitions may hold entries
// added before it; the caller drops the whole compilation.
std::optional<SchemaNode> build_schema(PyObject* annotation, BuildContext& ctx, std::vector<SchemaNode>& definitions);

// Sets NotImplementedError with message; returns nothing.
std::nullopt_t build_error(const std::string& message);

// Whether obj has the attribute and it is true; any exception counts as false.
bool attr_is_truthy(PyObject* obj, PyObject* name);

}  // namespace kestrum::py
