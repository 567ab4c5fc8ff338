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

bool occurs_below(const SchemaNode& n, Index index, bool guarded) {
    return stack::with_stack([&] { return occurs_unguarded(n, index, guarded); });
}

bool any_member(const std::vector<SchemaNode>& members, Index index, bool guarded) {
    return std::ranges::any_of(members, [&](const SchemaNode& m) { return occurs_below(m, index, guarded); });
}

bool any_field(const std::vector<Field>& fields, Index index, bool guarded) {
    return std::ranges::any_of(fields, [&](const Field& f) { return occurs_below(f.node, index, guarded); });
}

}  // namespace

bool occurs_unguarded(const SchemaNode& n, Index index, bool guarded) {
    // A guarded Ref never answers true and nothing below a guard can lift it,
    // so a guarded subtree need not be walked.
    if (guarded)
        return false;
    switch (n.kind()) {
        case NodeKind::Ref:
            return n.as<node::Ref>().index == index;
        case NodeKind::Union:
            return any_member(n.as<node::Union>().members, index, guarded);
        case NodeKind::Intersection:
            return any_member(n.as<node::Intersection>().members, index, guarded);
        case NodeKind::Complement:
            return occurs_below(*n.as<node::Complement>().inner, index, guarded);
        case NodeKind::Constrained:
            return occurs_below(*n.as<node::Constrained>().base, index, guarded);
        // The containers guard everything beneath them.
        case NodeKind::Set:
            return occurs_below(*n.as<node::Set>().element, index, true);
        case NodeKind::FrozenSet:
            return occurs_below(*n.as<node::FrozenSet>().element, index, true);
        case NodeKind::Dict: {
            const auto& d = n.as<node::Dict>();
            return any_field(d.fields, index, true) || std::ranges::any_of(d.pairs, [&](const Pair& p) {
                       return occurs_below(p.key, index, true) || occurs_below(p.value, index, true);
                   });
        }
        case NodeKind::Object:
            return any_field(n.as<node::Object>().attributes, index, true);
        case NodeKind::Sequence:
            return occurs_unguarded_item(n.as<node::Sequence>().item, index, true);
        default:
            return false;
    }
}

bool occurs_unguarded_item(const SequenceItem& it, Index index, bool guarded) {
    if (guarded)
        return false;
    auto any_child = [&](const std::vector<SequenceItem>& children) {
        return std::ranges::any_of(children, [&](const SequenceItem& c) {
            return stack::with_stack([&] { return occurs_unguarded_item(c, index, guarded); });
        });
    };
    switch (it.tag()) {
        case ItemTag::Empty:
            return false;
        case ItemTag::One:
            return occurs_below(*it.get_if<item::One>()->node, index, guarded);
        case ItemTag::Concat:
            return any_child(it.get_if<item::Concat>()->children);
        case ItemTag::Alt:
            return any_child(it.get_if<item::Alt>()->children);
        case ItemTag::Star: {
            const SequenceItem& child = *it.get_if<item::Star>()->child;
            return stack::with_stack([&] { return occurs_unguarded_item(child, index, guarded); });
        }
    }
    return false;
}

// ---- Import into another graph ---------------------------------------------

namespace {

struct Importer {
    std::span<const Index> remap;
    std::uint64_t offset;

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
                out.as<node::Ref>().index += offset;
                break;
            case NodeKind::Constrained:
                for (Constraint& c : out.as<node::Constrained>().constraints) {
                    std::visit(
                        [&](auto& k) {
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
