// The validation walk: whether a value is a member of the set that a schema
// node denotes and, in the collecting modes, the records of why it is not.
// One recursive operation over the node kinds; unions, records and
// constraints have units of their own.
#pragma once

#include "check/fast/quick_routes.hpp"
#include "check/walk/walk_context.hpp"

namespace kestrum::py {

// Membership of input in node. The path comes back as it was given; records
// are only appended, and only outside MembershipOnly. Never raises: user
// exceptions are folded, and a fatal one reaches the driver through the slot.
bool walk(const SchemaNode& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);

// One element of a list or tuple at index, walked under an Index segment.
bool walk_item(const TupleShape& shape, std::uint64_t index, InputValue item, Path& path, const WalkContext& ctx,
               Errors& errors);

// The record rule for a value that the quick record route did not settle.
bool walk_unsettled_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx,
                           Errors& errors);

// The union rule for a value that the quick union route (union_settled) did
// not settle, or that it does not take; facts: the union's, or null.
bool walk_unsettled_union(const node::Union& node, const UnionFacts* facts, InputValue input, Path& path,
                          const WalkContext& ctx, Errors& errors);

// The units the walk hands kinds to.
bool walk_union(const node::Union& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);
bool walk_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);
bool check_constraint(const Constraint& constraint, PyObject* value, const Path& path, const WalkContext& ctx,
                      Errors& errors);

}  // namespace kestrum::py
