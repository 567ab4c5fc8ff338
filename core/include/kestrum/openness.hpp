// Opening and closing records: the rewrite behind Validator.open() and
// Validator.close(). Every record (a Dict with at least one field) in the tree
// is given the open form (the one pair Anything: Anything) or the closed form
// (no pairs); mappings stay mappings and Refs are not followed.
#pragma once

#include <vector>

#include "kestrum/schema.hpp"

namespace kestrum {

// A copy of node with its records opened (open true) or closed (open false),
// at every depth; the input is unchanged.
SchemaNode set_openness(const SchemaNode& node, bool open);
SequenceItem set_openness_item(const SequenceItem& item, bool open);
std::vector<SchemaNode> set_openness_members(const std::vector<SchemaNode>& members, bool open);
std::vector<Field> set_openness_fields(const std::vector<Field>& fields, bool open);
std::vector<Pair> set_openness_pairs(const std::vector<Pair>& pairs, bool open);

}  // namespace kestrum
