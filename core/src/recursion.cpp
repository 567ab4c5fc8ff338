/*
 * Provides three operations over schema trees: binding a placeholder, a contractiveness query, and
 * an import into another graph. Binder replaces each Placeholder with a matching id by a Ref to a
 * given index. occurs_unguarded asks whether a Ref to an index can be reached through union,
 * intersection, complement, constrained and sequence-item nodes alone, without passing a
 * container. Importer copies a tree for another graph, remapping its pool indices through a table
 * and shifting every Ref by an offset. The two rewrites recurse through map_children and the map_*
 * helpers, and the query recurses through stack::with_stack.
 */
#include "kestrum/recursion.hpp"

#include <algorithm>
#include <variant>

namespace kestrum {

// ---- Binding a placeholder -------------------------------------------------

namespace {

struct Binder {
    Index id;
    Index index;
    SchemaNode operator()(const SchemaNode& n) const {
        // A matching Placeholder is replaced whole; any other node keeps its shape and has its
        // children bound.
        if (const auto* p = n.get_if<node::Placeholder>(); p && p->id == id)
            return node::Ref{index};
        return map_children(n, *this);
    }
};

}  // namespace

SchemaNode bind_placeholder(const SchemaNode& n, Index id, Index index) { return Binder{id, index}(n); }

SequenceItem bind_placeholder_item(const SequenceItem& it, Index id, Index index) {
    return map_item(it, Binder{id, index});
}

std::vector<SchemaNode> bind_placeholder_members(const std::vector<SchemaNode>& members, Index id, Index index) {
    return map_members(members, Binder{id, index});
}

// ---- Contractiveness -------------------------------------------------------

namespace {

// Children of the pass-through nodes are checked with guarded false, since those nodes add no
// guard of their own.
bool occurs_below(const SchemaNode& n, Index index) {
    return stack::with_stack([&] { return occurs_unguarded(n, index, false); });
}

bool any_member(const std::vector<SchemaNode>& members, Index index) {
    return std::ranges::any_of(members, [&](const SchemaNode& m) { return occurs_below(m, index); });
}

}  // namespace

// Example: with index 2, Union[Ref 2, Set[Ref 2]] answers true through its first member, while
// Set[Ref 2] alone answers false because the Set is not walked into.
bool occurs_unguarded(const SchemaNode& n, Index index, bool guarded) {
    // A guarded Ref never answers true and nothing below a guard can lift it,
    // so a guarded subtree need not be walked.
    if (guarded)
        return false;
    switch (n.kind()) {
        case NodeKind::Ref:
            return n.as<node::Ref>().index == index;
        case NodeKind::Union:
            return any_member(n.as<node::Union>().members, index);
        case NodeKind::Intersection:
            return any_member(n.as<node::Intersection>().members, index);
        case NodeKind::Complement:
            return occurs_below(*n.as<node::Complement>().inner, index);
        case NodeKind::Constrained:
            return occurs_below(*n.as<node::Constrained>().base, index);
        default:
            // Leaves, and the containers (sequences, sets, dicts, objects),
            // which guard everything beneath them.
            return false;
    }
}

// Sequence combinators add no guard of their own: a child of a Concat or Alt, or the child of a
// Star, that reaches an unguarded Ref makes the whole item answer true.
bool occurs_unguarded_item(const SequenceItem& it, Index index, bool guarded) {
    if (guarded)
        return false;
    auto below = [&](const SequenceItem& c) {
        return stack::with_stack([&] { return occurs_unguarded_item(c, index, false); });
    };
    switch (it.tag()) {
        case ItemTag::Empty:
            return false;
        case ItemTag::One:
            return occurs_below(*it.get_if<item::One>()->node, index);
        case ItemTag::Concat:
            return std::ranges::any_of(it.get_if<item::Concat>()->children, below);
        case ItemTag::Alt:
            return std::ranges::any_of(it.get_if<item::Alt>()->children, below);
        case ItemTag::Star:
            return below(*it.get_if<item::Star>()->child);
    }
    return false;
}

// ---- Import into another graph ---------------------------------------------

namespace {

struct Importer {
    std::span<const Index> remap;
    std::uint64_t offset;

    // Indices past the end of the table are kept. Example: with remap {4, 7}, index 1 becomes 7
    // and index 5 stays 5.
    Index pool(Index i) const noexcept { return i < remap.size() ? remap[i] : i; }

    SchemaNode operator()(const SchemaNode& n) const {
        SchemaNode out = map_children(n, *this);
        // The copy has every child imported; what is left are the indices of
        // this node itself.
        switch (out.kind()) {
            case NodeKind::Literal: {
                auto& lit = out.as<node::Literal>();
                lit.index = pool(lit.index);
                break;
            }
            case NodeKind::Instance: {
                auto& inst = out.as<node::Instance>();
                inst.cls = pool(inst.cls);
                break;
            }
            case NodeKind::Object: {
                auto& obj = out.as<node::Object>();
                obj.cls = pool(obj.cls);
                break;
            }
            case NodeKind::Ref:
                // Refs are shifted rather than remapped, so Ref k in the source becomes Ref k +
                // offset.
                out.as<node::Ref>().index += offset;
                break;
            case NodeKind::Constrained:
                for (Constraint& c : out.as<node::Constrained>().constraints) {
                    std::visit(
                        [&](auto& k) {
                            // Bound, divisor and callable are pool indices and are looked up like
                            // the Literal and class indices.
                            if constexpr (requires { k.bound; })
                                k.bound = pool(k.bound);
                            else if constexpr (requires { k.divisor; })
                                k.divisor = pool(k.divisor);
                            else if constexpr (requires { k.callable; })
                                k.callable = pool(k.callable);
                            // MinLen and MaxLen hold lengths, Regex a pattern: kept.
                        },
                        c.v);
                }
                break;
            default:
                // Placeholder ids and the kinds with no index of their own are copied unchanged.
                break;
        }
        return out;
    }
};

}  // namespace

SchemaNode import_node(const SchemaNode& n, std::span<const Index> remap, std::uint64_t offset) {
    return Importer{remap, offset}(n);
}

SequenceItem import_item(const SequenceItem& it, std::span<const Index> remap, std::uint64_t offset) {
    return map_item(it, Importer{remap, offset});
}

std::vector<Pair> import_pairs(const std::vector<Pair>& pairs, std::span<const Index> remap, std::uint64_t offset) {
    return map_pairs(pairs, Importer{remap, offset});
}

}  // namespace kestrum
