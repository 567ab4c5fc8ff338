// The builders to which the dispatch of build_schema hands the composite
// annotations: Annotated forms, parameterised forms, list and dict literals,
// and classes described by their type hints. Each returns the node or nothing
// with the exception set, and may call build_schema back for nested parts.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "compile/build_context.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::py {

// Annotated[base, *metadata]; metadata is a tuple.
std::optional<SchemaNode> build_annotated(PyObject* base, PyObject* metadata, BuildContext& ctx,
                                          std::vector<SchemaNode>& definitions);
// A parameterised form: its typing.get_origin and its typing.get_args tuple.
std::optional<SchemaNode> build_generic_alias(PyObject* origin, PyObject* args, BuildContext& ctx,
                                              std::vector<SchemaNode>& definitions);
std::optional<SchemaNode> build_list_literal(PyObject* list, BuildContext& ctx, std::vector<SchemaNode>& definitions);
std::optional<SchemaNode> build_dict_literal(PyObject* dict, BuildContext& ctx, std::vector<SchemaNode>& definitions);
// A dataclass or NamedTuple class.
std::optional<SchemaNode> build_object_from_hints(PyObject* cls, BuildContext& ctx,
                                                  std::vector<SchemaNode>& definitions);
std::optional<SchemaNode> build_typed_dict(PyObject* cls, BuildContext& ctx, std::vector<SchemaNode>& definitions);

}  // namespace kestrum::py
