// The sequence items of fixed and partly fixed shapes, shared by tuple[...]
// forms and list literals: one position per element, optionally followed by a
// repeated rest.
#pragma once

#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum::py {

// Concat of One(node) per node, in order.
SequenceItem concat_items(std::vector<SchemaNode> nodes);

// Concat of One(node) per node, then Star(One(rest)).
SequenceItem concat_with_rest(std::vector<SchemaNode> nodes, SchemaNode rest);

}  // namespace kestrum::py
