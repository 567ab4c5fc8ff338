// The rewrites behind recursive schemas and the reuse of one validator inside
// another: binding a builder's placeholder to its definition index, the
// contractiveness test of a bound body, and importing a node into another
// graph's pool and definitions. Inputs are read, never changed: each rewrite
// builds new nodes. Trees of any depth are handled.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestrum/schema.hpp"
#include "kestrum/stack.hpp"

namespace kestrum {

// A copy of node in which every Placeholder with this id is Ref(index); other
// placeholders and existing Refs are kept as they are.
SchemaNode bind_placeholder(const SchemaNode& node, Index id, Index index);
SequenceItem bind_placeholder_item(const SequenceItem& item, Index id, Index index);
std::vector<SchemaNode> bind_placeholder_members(const std::vector<SchemaNode>& members, Index id, Index index);

// Whether Ref(index) is reachable from node through Union, Intersection,
// Complement and Constrained nodes alone. A list, tuple, set, frozenset, dict
// or object guards what lies beneath it; once guarded (or called with guarded
// true) the answer is false. Refs to other definitions are not followed.
bool occurs_unguarded(const SchemaNode& node, Index index, bool guarded);
// The same test over the element nodes of a sequence item, each taken with
// the given flag.
bool occurs_unguarded_item(const SequenceItem& item, Index index, bool guarded);

// A copy of node moved into another graph: a pool index i becomes remap[i]
// when remap has an entry i (and is kept otherwise), Ref(i) becomes
// Ref(offset + i). Placeholders keep their id.
SchemaNode import_node(const SchemaNode& node, std::span<const Index> remap, std::uint64_t offset);
SequenceItem import_item(const SequenceItem& item, std::span<const Index> remap, std::uint64_t offset);
std::vector<Pair> import_pairs(const std::vector<Pair>& pairs, std::span<const Index> remap, std::uint64_t offset);

// ---- Rebuilding a tree kind by kind ----------------------------------------
//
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
