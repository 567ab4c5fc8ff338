// The rewrites behind recursive schemas and the reuse of one validator inside
// another: binding a builder's placeholder to its definition index, the
// contractiveness test of a bound body, and importing a node into another
// graph's pool and definitions. Inputs are read, never changed: each rewrite
// builds new nodes. Trees of any depth are handled.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestrum/rebuild.hpp"
#include "kestrum/schema.hpp"

namespace kestrum {

// A copy of node in which every Placeholder with this id is Ref(index); other
// placeholders and existing Refs are kept as they are.
SchemaNode bind_placeholder(const SchemaNode& node, Index id, Index index);
SequenceItem bind_placeholder_item(const SequenceItem& item, Index id, Index index);
std::vector<SchemaNode> bind_placeholder_members(const std::vector<SchemaNode>& members, Index id, Index index);

// Whether Ref(index) is reachable from node through Union, Intersection,
// Complement and Constrained nodes alone. A list, tuple, set, frozenset, dict
// or object guards what lies beneath it; once guarded (or called with guarded
// true) the answer is false. Refs to other definitions are not followed.
bool occurs_unguarded(const SchemaNode& node, Index index, bool guarded);
// The same test over the element nodes of a sequence item, each taken with
// the given flag.
bool occurs_unguarded_item(const SequenceItem& item, Index index, bool guarded);

// A copy of node moved into another graph: a pool index i becomes remap[i]
// when remap has an entry i (and is kept otherwise), Ref(i) becomes
// Ref(offset + i). Placeholders keep their id.
SchemaNode import_node(const SchemaNode& node, std::span<const Index> remap, std::uint64_t offset);
SequenceItem import_item(const SequenceItem& item, std::span<const Index> remap, std::uint64_t offset);
std::vector<Pair> import_pairs(const std::vector<Pair>& pairs, std::span<const Index> remap, std::uint64_t offset);

}  // namespace kestrum
