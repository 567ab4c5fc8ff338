#include "check/fast/settle.hpp"

#include <algorithm>
#include <optional>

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

NeverCalls::NeverCalls(std::span<const PyRef> pool, From from, std::span<const SchemaNode> definitions)
    : pool_(pool), from_(from) {
    // Each definition's own nodes first, then what calls spreads to the
    // definitions that lead to it, whatever the cycles among them.
    std::vector<std::vector<Index>> refs(definitions.size());
    calls_.assign(definitions.size(), false);
    std::vector<Index> loud;
    for (Index d = 0; d < definitions.size(); ++d)
        if (!local(definitions[d], &refs[d])) {
            calls_[d] = true;
            loud.push_back(d);
        }
    std::vector<std::vector<Index>> led_from(definitions.size());
    for (Index d = 0; d < definitions.size(); ++d)
        for (Index r : refs[d])
            if (r < definitions.size())
                led_from[r].push_back(d);
            else if (!calls_[d]) {
                calls_[d] = true;  // a Ref past the definitions: nothing is known of it
                loud.push_back(d);
            }
    while (!loud.empty()) {
        const Index d = loud.back();
        loud.pop_back();
        for (Index from_d : led_from[d])
            if (!calls_[from_d]) {
                calls_[from_d] = true;
                loud.push_back(from_d);
            }
    }
}

bool NeverCalls::operator()(const SchemaNode& node) const {
    std::vector<Index> refs;
    if (!local(node, &refs))
        return false;
    for (Index r : refs)
        if (calls_at(r))
            return false;
    return true;
}

bool NeverCalls::local_item(const SequenceItem& item, std::vector<Index>* refs) const {
    switch (item.tag()) {
        case ItemTag::Empty:
            return true;
        case ItemTag::One:
            return local(*item.get_if<item::One>()->node, refs);
        case ItemTag::Star:
            return local_item(*item.get_if<item::Star>()->child, refs);
        case ItemTag::Concat:
            return std::ranges::all_of(item.get_if<item::Concat>()->children,
                                       [&](const SequenceItem& c) { return local_item(c, refs); });
        case ItemTag::Alt:
            return std::ranges::all_of(item.get_if<item::Alt>()->children,
                                       [&](const SequenceItem& c) { return local_item(c, refs); });
    }
    return false;
}

bool NeverCalls::local(const SchemaNode& n, std::vector<Index>* refs) const {
    const bool json = from_ == From::Json;
    // A constant of the exact built-in types compares, and takes a remainder, natively.
    const auto plain_constant = [&](std::optional<Index> i) {
        return !i || (*i < pool_.size() && plain_builtin(pool_[*i].get()));
    };
    // An instance test against a class whose metaclass is exactly type reads no hook of the user's.
    const auto plain_class = [&](Index i) { return i < pool_.size() && PyType_CheckExact(pool_[i].get()); };
    const auto all_local = [&](const std::vector<SchemaNode>& nodes) {
        return std::ranges::all_of(nodes, [&](const SchemaNode& m) { return local(m, refs); });
    };
    const auto fields_local = [&](const std::vector<Field>& fields) {
        return std::ranges::all_of(fields, [&](const Field& f) { return local(f.node, refs); });
    };
    return stack::with_stack([&] {
        switch (n.kind()) {
            // A leaf's type test is its whole rule.
            case NodeKind::Anything:
            case NodeKind::Nothing:
            case NodeKind::NoneType:
            case NodeKind::Bool:
            case NodeKind::Int:
            case NodeKind::Float:
            case NodeKind::Str:
            case NodeKind::Bytes:
            case NodeKind::Any:
            case NodeKind::Placeholder:
                return true;
            case NodeKind::Literal: {
                // Only a value of its exact type is compared with it, natively
                // for the built-in ones; JSON makes no container but list and dict.
                const Index i = n.as<node::Literal>().index;
                if (i >= pool_.size())
                    return true;  // it rejects every value
                PyObject* literal = pool_[i].get();
                return json ? !PyList_CheckExact(literal) && !PyDict_CheckExact(literal) : plain_builtin(literal);
            }
            case NodeKind::Sequence:
                return local_item(n.as<node::Sequence>().item, refs);
            case NodeKind::Set:
                // A JSON value is never a set, and is rejected at once.
                return json;
            case NodeKind::FrozenSet:
                return json;
            case NodeKind::Dict: {
                const auto& d = n.as<node::Dict>();
                return fields_local(d.fields) && std::ranges::all_of(d.pairs, [&](const Pair& p) {
                           return local(p.key, refs) && local(p.value, refs);
                       });
            }
            case NodeKind::Union:
                return all_local(n.as<node::Union>().members);
            case NodeKind::Intersection:
                return all_local(n.as<node::Intersection>().members);
            case NodeKind::Complement:
                return local(*n.as<node::Complement>().inner, refs);
            case NodeKind::Constrained: {
                // A value of a subclass may have a __len__ or an order of its own.
                if (!json)
                    return false;
                const auto& c = n.as<node::Constrained>();
                for (const Constraint& k : c.constraints)
                    if (k.tag() == ConstraintTag::Predicate || !plain_constant(k.pool_index()))
                        return false;
                return local(*c.base, refs);
            }
            case NodeKind::Instance:
                return json && plain_class(n.as<node::Instance>().cls);
            case NodeKind::Object: {
                const auto& o = n.as<node::Object>();
                return json && plain_class(o.cls) && fields_local(o.attributes);
            }
            case NodeKind::Ref:
                refs->push_back(n.as<node::Ref>().index);
                return true;
        }
        return false;
    });
}

}  // namespace kestrum::py
