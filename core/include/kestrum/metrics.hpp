// How big and how deep a schema graph is: the measures held against the
// schema limits when a validator is assembled. Both are computed without
// recursion, so a tree of any depth is measured.
#pragma once

#include <cstdint>
#include <span>

#include "kestrum/schema.hpp"

namespace kestrum {

struct NodeMeasures {
    std::uint64_t count = 0;
    std::uint64_t depth = 0;
};

// node_count and node_depth of a node, in one walk.
NodeMeasures node_measures(const SchemaNode& node);

// The storage that a node owns on the heap, which stays with the node when the
// node is moved: its first child's box or vector, or null for a node that owns
// none. Two live nodes never own the same storage.
const void* node_storage(const SchemaNode& node) noexcept;

// A subtree measured already, known by its node_storage.
struct MeasuredPiece {
    const void* storage;
    NodeMeasures measures;
};

// node_measures of a node some of whose subtrees were measured before: a
// subtree whose node owns the storage of one of pieces (sorted by storage) is
// taken at the measures given there instead of being walked again. Measuring
// each piece as it is put together from measured pieces is then linear in the
// size of the whole, not in its size times its depth.
NodeMeasures node_measures(const SchemaNode& node, std::span<const MeasuredPiece> pieces);

std::uint64_t node_count(const SchemaNode& node);
std::uint64_t item_node_count(const SequenceItem& item);
std::uint64_t node_depth(const SchemaNode& node);
std::uint64_t item_depth(const SequenceItem& item);

}  // namespace kestrum
