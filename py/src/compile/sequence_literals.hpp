// The sequence items of fixed and partly fixed shapes, shared by tuple[...]
// forms and list literals: one position per element, optionally followed by a
// repeated rest.
#pragma once

#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum::py {

// Concat of One(node) per node, in order.
SequenceItem concat_items(std::vector<SchemaNode> nodes);

// One position per node but the last, which repeats after them: Concat of
// One(node) per position then Star(One(last)), or the Star alone when there
// is no position. nodes is not empty.
SequenceItem positions_then_rest(std::vector<SchemaNode> nodes);

}  // namespace kestrum::py
