// How big and how deep a schema graph is: the measures held against the
// schema limits when a validator is assembled. Both are computed without
// recursion, so a tree of any depth is measured.
#pragma once

#include <cstdint>

#include "kestrum/schema.hpp"

namespace kestrum {

struct NodeMeasures {
    std::uint64_t count = 0;
    std::uint64_t depth = 0;
};

// node_count and node_depth of a node, in one walk.
NodeMeasures node_measures(const SchemaNode& node);

std::uint64_t node_count(const SchemaNode& node);
std::uint64_t item_node_count(const SequenceItem& item);
std::uint64_t node_depth(const SchemaNode& node);
std::uint64_t item_depth(const SequenceItem& item);

}  // namespace kestrum
