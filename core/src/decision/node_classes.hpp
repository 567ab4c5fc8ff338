// Member lists seen either as stored nodes or as borrowed nodes gathered from
// elsewhere, so that a decision can treat two nodes as the members of an
// intersection without building (and copying into) a new node; and the cell
// mask of a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kestrum/emptiness.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::decision {

class MemberView {
public:
    MemberView(std::span<const SchemaNode> nodes) : nodes_(nodes.data()), size_(nodes.size()) {}
    MemberView(std::span<const SchemaNode* const> nodes) : ptrs_(nodes.data()), size_(nodes.size()) {}

    std::size_t size() const noexcept { return size_; }
    const SchemaNode& operator[](std::size_t i) const noexcept { return nodes_ ? nodes_[i] : *ptrs_[i]; }

private:
    const SchemaNode* nodes_ = nullptr;
    const SchemaNode* const* ptrs_ = nullptr;
    std::size_t size_;
};

class NodeFacts;

bool has_complement_pair(MemberView members, NodeFacts& facts);
bool has_disjoint_kinds(MemberView members);
bool intersection_bounds_conflict(MemberView members, Oracle& oracle, std::uint32_t& budget);

// The cell mask of one node, given how to classify a child; shared by the
// plain recursion and the per-question memo. Stops at the first member that is
// not atomic.
template <class Child>
Atomicity atom_of(const SchemaNode& node, Child&& child) {
    if (std::optional<CellMask> cells = leaf_cells(node.kind()))
        return {true, *cells};
    switch (node.kind()) {
        case NodeKind::Union: {
            CellMask mask = 0;
            for (const SchemaNode& m : node.as<node::Union>().members) {
                Atomicity r = child(m);
                if (!r.atomic)
                    return {false, 0};
                mask |= r.mask;
            }
            return {true, mask};
        }
        case NodeKind::Intersection: {
            CellMask mask = ALL_CELLS;
            for (const SchemaNode& m : node.as<node::Intersection>().members) {
                Atomicity r = child(m);
                if (!r.atomic)
                    return {false, 0};
                mask &= r.mask;
            }
            return {true, mask};
        }
        case NodeKind::Complement: {
            Atomicity r = child(*node.as<node::Complement>().inner);
            if (!r.atomic)
                return {false, 0};
            return {true, static_cast<CellMask>(ALL_CELLS & ~r.mask)};
        }
        default:
            return {false, 0};
    }
}

}  // namespace kestrum::decision
