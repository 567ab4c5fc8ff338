// The one total order and the structural equality of schema nodes. Indices
// into the constants pool or the definitions compare as numbers and are never
// followed; equality is sameness of structure, not of the denoted sets.
#pragma once

#include <compare>
#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum {

std::strong_ordering cmp_node(const SchemaNode& a, const SchemaNode& b);
std::strong_ordering cmp_sequence_item(const SequenceItem& a, const SequenceItem& b);
std::strong_ordering cmp_fields(const std::vector<Field>& a, const std::vector<Field>& b);
std::strong_ordering cmp_pairs(const std::vector<Pair>& a, const std::vector<Pair>& b);
std::strong_ordering cmp_constraint(const Constraint& a, const Constraint& b);
std::strong_ordering cmp_constraints(const std::vector<Constraint>& a, const std::vector<Constraint>& b);

bool node_eq(const SchemaNode& a, const SchemaNode& b);
bool item_eq(const SequenceItem& a, const SequenceItem& b);
bool constraints_eq(const std::vector<Constraint>& a, const std::vector<Constraint>& b);

}  // namespace kestrum
