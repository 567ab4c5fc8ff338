// Rebuilding a tree kind by kind: the copy that every rewrite of the graph
// shares, with each direct child node replaced by a function of it. Deep trees
// are safe: every child step goes through the stack guard.
#pragma once

#include <vector>

#include "kestrum/schema.hpp"
#include "kestrum/stack.hpp"

namespace kestrum {

// The rewrites of the graph differ only in a twist at a few kinds; the rest
// is the same copy with every child node rewritten. map_children(node, f) is
// that copy: node's kind and every payload that is not a node (flags, names,
// indices, constraints) are kept, and each direct child node c (sequence
// elements, set and complement children, field and attribute nodes, pair keys
// and values, members, a Constrained base) becomes f(c). f is called through
// stack::with_stack, so an f that recurses back into map_children may do so
// to any depth. The map_* helpers below are the same copy for one part of a
// node.

template <class F>
SchemaNode map_child(const SchemaNode& child, const F& f) {
    return stack::with_stack([&]() -> SchemaNode { return f(child); });
}

template <class F>
std::vector<SchemaNode> map_members(const std::vector<SchemaNode>& members, const F& f) {
    std::vector<SchemaNode> out;
    out.reserve(members.size());
    for (const SchemaNode& m : members)
        out.push_back(map_child(m, f));
    return out;
}

template <class F>
std::vector<Field> map_fields(const std::vector<Field>& fields, const F& f) {
    std::vector<Field> out;
    out.reserve(fields.size());
    for (const Field& field : fields)
        out.push_back(Field{field.name, map_child(field.node, f), field.required});
    return out;
}

template <class F>
std::vector<Pair> map_pairs(const std::vector<Pair>& pairs, const F& f) {
    std::vector<Pair> out;
    out.reserve(pairs.size());
    for (const Pair& p : pairs)
        out.push_back(Pair{map_child(p.key, f), map_child(p.value, f)});
    return out;
}

// The same variants in the same shape; each One element node becomes f(node).
template <class F>
SequenceItem map_item(const SequenceItem& it, const F& f) {
    auto children = [&](const std::vector<SequenceItem>& items) {
        std::vector<SequenceItem> out;
        out.reserve(items.size());
        for (const SequenceItem& c : items)
            out.push_back(stack::with_stack([&] { return map_item(c, f); }));
        return out;
    };
    switch (it.tag()) {
        case ItemTag::Empty:
            return item::Empty{};
        case ItemTag::One:
            return item::One{map_child(*it.get_if<item::One>()->node, f)};
        case ItemTag::Concat:
            return item::Concat{children(it.get_if<item::Concat>()->children)};
        case ItemTag::Alt:
            return item::Alt{children(it.get_if<item::Alt>()->children)};
        case ItemTag::Star: {
            const SequenceItem& child = *it.get_if<item::Star>()->child;
            return item::Star{stack::with_stack([&] { return map_item(child, f); })};
        }
    }
    return item::Empty{};
}

template <class F>
SchemaNode map_children(const SchemaNode& n, const F& f) {
    switch (n.kind()) {
        case NodeKind::Sequence: {
            const auto& s = n.as<node::Sequence>();
            return node::Sequence{s.is_tuple, map_item(s.item, f)};
        }
        case NodeKind::Set:
            return node::Set{map_child(*n.as<node::Set>().element, f)};
        case NodeKind::FrozenSet:
            return node::FrozenSet{map_child(*n.as<node::FrozenSet>().element, f)};
        case NodeKind::Complement:
            return node::Complement{map_child(*n.as<node::Complement>().inner, f)};
        case NodeKind::Dict: {
            const auto& d = n.as<node::Dict>();
            return node::Dict{map_fields(d.fields, f), map_pairs(d.pairs, f)};
        }
        case NodeKind::Union:
            return node::Union{map_members(n.as<node::Union>().members, f)};
        case NodeKind::Intersection:
            return node::Intersection{map_members(n.as<node::Intersection>().members, f)};
        case NodeKind::Object: {
            const auto& o = n.as<node::Object>();
            return node::Object{o.cls, map_fields(o.attributes, f)};
        }
        case NodeKind::Constrained: {
            const auto& c = n.as<node::Constrained>();
            return node::Constrained{map_child(*c.base, f), c.constraints};
        }
        default:
            // The leaves: no child nodes, so the copy is exact.
            return n;
    }
}

}  // namespace kestrum
