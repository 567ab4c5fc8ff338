#include "check/fast/settle.hpp"

#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

constexpr NodeCells QUIET_REJECT{0, 0, ALL_CELLS};
// A node whose rule may call user code for any value.
constexpr NodeCells OPAQUE{0, ALL_CELLS, 0};

NodeCells literal_cells(Index i, std::span<const PyRef> pool) noexcept {
    if (i >= pool.size())
        return QUIET_REJECT;  // a literal past the pool rejects every value
    PyObject* literal = pool[i].get();
    const CellMask cell = value_cell(literal);
    // Only a value of the literal's exact type is compared with it, and one of
    // another cell has another type; the exact scalar types compare natively.
    return {0, cell, plain_builtin(literal) ? ALL_CELLS : CellMask(ALL_CELLS & ~cell)};
}

NodeCells union_cells(const std::vector<SchemaNode>& members, std::span<const PyRef> pool) noexcept {
    NodeCells u{0, 0, ALL_CELLS};
    for (const SchemaNode& m : members) {
        const NodeCells c = cells_of(m, pool);
        u.admits |= c.admits & u.quiet;
        u.possible |= c.possible;
        u.quiet &= c.quiet;
    }
    return u;
}

NodeCells intersection_cells(const std::vector<SchemaNode>& members, std::span<const PyRef> pool) noexcept {
    // Members in order: a value goes on past a member only when that member admits it.
    NodeCells x{ALL_CELLS, ALL_CELLS, ALL_CELLS};
    CellMask rejected = 0;
    for (const SchemaNode& m : members) {
        const NodeCells c = cells_of(m, pool);
        rejected |= x.admits & c.quiet & ~c.possible;
        x.admits &= c.admits;
        x.quiet &= c.quiet;
    }
    x.possible = ALL_CELLS & ~rejected;
    return x;
}

}  // namespace

NodeCells cells_of(const SchemaNode& node, std::span<const PyRef> pool) noexcept {
    if (std::optional<CellMask> cells = leaf_cells(node.kind()))
        return {*cells, *cells, ALL_CELLS};
    switch (node.kind()) {
        case NodeKind::Any:
            return {ALL_CELLS, ALL_CELLS, ALL_CELLS};
        case NodeKind::Literal:
            return literal_cells(node.as<node::Literal>().index, pool);
        case NodeKind::Sequence:
        case NodeKind::Set:
        case NodeKind::FrozenSet:
        case NodeKind::Dict:
            // Only a container is read; its items may call anything.
            return {0, CELL_OTHER, CellMask(ALL_CELLS & ~CELL_OTHER)};
        case NodeKind::Constrained: {
            // The constraints run only on what the base admits.
            const NodeCells base =
                stack::with_stack([&] { return cells_of(*node.as<node::Constrained>().base, pool); });
            return {0, base.possible, CellMask(base.quiet & ~base.possible)};
        }
        case NodeKind::Union:
            return stack::with_stack([&] { return union_cells(node.as<node::Union>().members, pool); });
        case NodeKind::Intersection:
            return stack::with_stack([&] { return intersection_cells(node.as<node::Intersection>().members, pool); });
        case NodeKind::Complement: {
            const NodeCells inner =
                stack::with_stack([&] { return cells_of(*node.as<node::Complement>().inner, pool); });
            return {CellMask(inner.quiet & ~inner.possible), CellMask(ALL_CELLS & ~inner.admits), inner.quiet};
        }
        case NodeKind::Placeholder:
            return QUIET_REJECT;
        default:  // Instance, Object, Ref
            return OPAQUE;
    }
}

}  // namespace kestrum::py
