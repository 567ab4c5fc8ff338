// Rewrites a schema into an equivalent one reduced by the lattice laws:
// unions and intersections flattened, sorted by `cmp_node` and deduplicated,
// identities and absorptions applied, complements pushed inward to
// negation-normal form, nested refinements merged. Purely syntactic: no
// oracle, no definitions, no budget, and a Ref is never followed. Trees of
// any depth are handled.
#pragma once

#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum {

// The simplified copy of node; node itself is left as it was.
SchemaNode simplify_node(const SchemaNode& node);

// Sequence contents with every element node simplified; the expression
// itself keeps its shape (nothing flattened, reordered or dropped).
SequenceItem simplify_item(const SequenceItem& item);

// Build a union (intersection) from members that are already simplified:
// sorted, deduplicated, and collapsed to Anything (Nothing) when the members
// cover every value (share none) by cell masks, kind classes or a member
// beside its own complement. No members give the identity; one member is
// returned as it is.
SchemaNode finish_union(std::vector<SchemaNode> members);
SchemaNode finish_intersection(std::vector<SchemaNode> members);

// The complement of an already simplified node, in negation-normal form:
// pushed through unions and intersections, cancelled against a complement,
// and otherwise left as a Complement above the node.
SchemaNode negate(SchemaNode node);

// negate applied to every member, in place, order kept.
void negate_all(std::vector<SchemaNode>& members);

}  // namespace kestrum
