// Whether a schema node denotes no value at all. The decision is sound and
// incomplete: `empty` is reported only when no value can belong to the node,
// and every question it cannot settle, or that runs out of budget, answers
// "not empty". Also the pure classifications of nodes that the other decisions
// and the simplifier share: cell masks and kind classes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrum/cells.hpp"
#include "kestrum/oracle.hpp"
#include "kestrum/schema.hpp"

namespace kestrum {

struct EmptinessResult {
    bool empty;
    // The node's value set is exactly the union of the cells in `mask`;
    // `mask` means nothing otherwise.
    bool exact;
    CellMask mask;

    friend bool operator==(const EmptinessResult&, const EmptinessResult&) = default;
};

struct Atomicity {
    bool atomic;
    CellMask mask;  // meaningful only when atomic

    friend bool operator==(const Atomicity&, const Atomicity&) = default;
};

// The classes of values that tell two nodes apart by their type alone, seen
// through any number of Constrained nodes.
enum class KindClass : std::uint8_t {
    NoneType,
    Bool,
    Int,
    Float,
    Str,
    Bytes,
    List,
    Tuple,
    Set,
    FrozenSet,
    Dict,
};

// Decides the emptiness of `node`. Costs one unit of `budget` per entry (every
// node decided on the way, definitions reached through Ref included), besides
// what its tests of bounds and lengths cost; with the counter at 0 the answer
// is (not empty, not exact). `ref_stack` holds the
// definitions being expanded on the current path: empty when a question
// starts, and restored on return.
EmptinessResult check_empty(const SchemaNode& node, Oracle& oracle, std::span<const SchemaNode> definitions,
                            std::vector<Index>& ref_stack, std::uint32_t& budget);

// Emptiness of sequence contents: no sequence matches the item.
bool item_is_empty(const SequenceItem& item, Oracle& oracle, std::span<const SchemaNode> definitions,
                   std::vector<Index>& ref_stack, std::uint32_t& budget);

// Whether the node's value set is exactly a union of cells, and which. Pure: no
// oracle and no budget. Agrees with the `exact` and `mask` of check_empty
// whenever check_empty has budget to spare.
Atomicity atom_mask(const SchemaNode& node);

// The kind class of the innermost node below any Constrained nodes; none for
// Anything, Any, Nothing, Literal, Union, Intersection, Complement, Instance,
// Object, Ref and Placeholder.
std::optional<KindClass> kind_class(const SchemaNode& node);

// Two classes no value shares: different, and not bool and int (every bool is
// an int).
bool kind_classes_disjoint(KindClass a, KindClass b);

// Some member is Complement(x), with x not Any, and some member equals x.
bool has_complement_pair(std::span<const SchemaNode> members);

// Some two members can share no value by their kinds: one of them is Nothing,
// or their kind classes are disjoint.
bool has_disjoint_kinds(std::span<const SchemaNode> members);

// The bounds and lengths of every Constrained member, pooled (they all apply
// to the same value), leave no value. Asks `compare`, never `int_range_empty`.
// Costs one unit of `budget` per constraint read by each of its two passes and
// one per `compare`; a budget that runs out leaves the answer false.
bool intersection_bounds_conflict(std::span<const SchemaNode> members, Oracle& oracle, std::uint32_t& budget);

// The constraints leave no value of the base; `base_is_int` lets an empty
// range of integers count. Charged like intersection_bounds_conflict.
bool constraints_unsatisfiable(std::span<const Constraint> constraints, Oracle& oracle, bool base_is_int,
                               std::uint32_t& budget);

}  // namespace kestrum
