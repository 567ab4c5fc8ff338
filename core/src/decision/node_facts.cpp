/*
 * Keeps per-question caches of facts about schema nodes and field lists, keyed by address.
 * Fingerprints, atomicity and equality are cached only for node kinds with children. Leaf nodes
 * are recomputed each time because that is cheap. The recursive work runs through
 * stack::with_stack. equal and item_equal use fingerprints to reject unequal pairs before the full
 * node_eq or item_eq comparison. Field-list lookups scan short lists and build a name table once
 * for each longer list.
 */
#include "node_facts.hpp"

#include <string_view>

#include "kestrum/order.hpp"
#include "kestrum/stack.hpp"
#include "node_classes.hpp"

namespace kestrum::decision {

namespace {

// Folds v into h and scrambles the result, so the order of calls changes the outcome: mix(mix(h,
// a), b) generally differs from mix(mix(h, b), a).
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

// Each byte is xored in and multiplied, then the length is mixed in, so equal bytes in a different
// order hash differently.
std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h, s.size());
}

// These are the kinds whose fingerprint recurses into child nodes. Only these are cached by
// fingerprint and equal, and only these pass through stack::with_stack.
bool has_children(NodeKind k) {
    switch (k) {
        case NodeKind::Sequence:
        case NodeKind::Set:
        case NodeKind::FrozenSet:
        case NodeKind::Dict:
        case NodeKind::Union:
        case NodeKind::Intersection:
        case NodeKind::Complement:
        case NodeKind::Object:
        case NodeKind::Constrained:
            return true;
        default:
            return false;
    }
}

// The constraint's tag is mixed first. Then comes the Regex pattern text, else the pool index if
// one exists, else a MinLen length. Any constraint that falls through all of these is read as
// MaxLen.
std::uint64_t constraint_hash(const Constraint& c) {
    std::uint64_t h = static_cast<std::uint64_t>(c.tag());
    if (const auto* r = c.get_if<constraint::Regex>())
        return mix(h, text_hash(r->pattern));
    if (auto i = c.pool_index())
        return mix(h, *i);
    if (const auto* m = c.get_if<constraint::MinLen>())
        return mix(h, m->length);
    return mix(h, c.get_if<constraint::MaxLen>()->length);
}

}  // namespace

// Hashes the two addresses in pair order. equal_ stores its keys lower address first, so (a, b)
// and (b, a) share one entry.
template <class T>
std::size_t NodeFacts::PairHash<T>::operator()(const std::pair<const T*, const T*>& p) const noexcept {
    return mix(reinterpret_cast<std::uintptr_t>(p.first), reinterpret_cast<std::uintptr_t>(p.second));
}

// Leaves are hashed directly and never stored. A container's value is cached in nodes_ once it has
// been computed, so a subtree reached many times is walked once.
std::uint64_t NodeFacts::fingerprint(const SchemaNode& node) {
    if (!has_children(node.kind()))
        return compute_fingerprint(node);
    if (auto it = nodes_.find(&node); it != nodes_.end() && it->second.has_fingerprint)
        return it->second.fingerprint;
    std::uint64_t h = stack::with_stack([&] { return compute_fingerprint(node); });
    Facts& f = nodes_[&node];
    f.fingerprint = h;
    f.has_fingerprint = true;
    return h;
}

std::uint64_t NodeFacts::compute_fingerprint(const SchemaNode& node) {
    // Every fingerprint starts from the node's kind, so two kinds with the same payload differ.
    std::uint64_t h = mix(0, static_cast<std::uint64_t>(node.kind()));
    switch (node.kind()) {
        case NodeKind::Literal:
            return mix(h, node.as<node::Literal>().index);
        case NodeKind::Instance:
            return mix(h, node.as<node::Instance>().cls);
        case NodeKind::Ref:
            return mix(h, node.as<node::Ref>().index);
        case NodeKind::Placeholder:
            return mix(h, node.as<node::Placeholder>().id);
        case NodeKind::Sequence: {
            const auto& s = node.as<node::Sequence>();
            return mix(mix(h, s.is_tuple), item_fingerprint(s.item));
        }
        case NodeKind::Set:
            return mix(h, fingerprint(*node.as<node::Set>().element));
        case NodeKind::FrozenSet:
            return mix(h, fingerprint(*node.as<node::FrozenSet>().element));
        case NodeKind::Complement:
            return mix(h, fingerprint(*node.as<node::Complement>().inner));
        case NodeKind::Dict: {
            const auto& d = node.as<node::Dict>();
            // Dict mixes the field list, then the pair count, then each key and value. The count
            // keeps the field part and the pair part from running into each other.
            h = fields_fingerprint(h, d.fields);
            h = mix(h, d.pairs.size());
            for (const Pair& p : d.pairs)
                h = mix(mix(h, fingerprint(p.key)), fingerprint(p.value));
            return h;
        }
        case NodeKind::Union:
        case NodeKind::Intersection: {
            const auto& members =
                node.kind() == NodeKind::Union ? node.as<node::Union>().members : node.as<node::Intersection>().members;
            // Members are mixed in order after their count, so the same members listed in a
            // different order give a different fingerprint.
            h = mix(h, members.size());
            for (const SchemaNode& m : members)
                h = mix(h, fingerprint(m));
            return h;
        }
        case NodeKind::Object: {
            const auto& o = node.as<node::Object>();
            return fields_fingerprint(mix(h, o.cls), o.attributes);
        }
        case NodeKind::Constrained: {
            const auto& c = node.as<node::Constrained>();
            // The base is mixed before the constraint count and each constraint, in list order.
            h = mix(mix(h, fingerprint(*c.base)), c.constraints.size());
            for (const Constraint& k : c.constraints)
                h = mix(h, constraint_hash(k));
            return h;
        }
        default:
            return h;
    }
}

std::uint64_t NodeFacts::fields_fingerprint(std::uint64_t h, const std::vector<Field>& fields) {
    h = mix(h, fields.size());
    for (const Field& f : fields)
        h = mix(mix(mix(h, text_hash(f.name)), fingerprint(f.node)), f.required);
    return h;
}

std::uint64_t NodeFacts::item_fingerprint(const SequenceItem& item) {
    return stack::with_stack([&] {
        // Items are seeded with 1 where nodes are seeded with 0, so an item and a node start from
        // different values. Item fingerprints are not cached and are recomputed on every call.
        std::uint64_t h = mix(1, static_cast<std::uint64_t>(item.tag()));
        switch (item.tag()) {
            case ItemTag::Empty:
                return h;
            case ItemTag::One:
                return mix(h, fingerprint(*item.get_if<item::One>()->node));
            case ItemTag::Concat:
            case ItemTag::Alt: {
                const auto& children = item.tag() == ItemTag::Concat ? item.get_if<item::Concat>()->children
                                                                     : item.get_if<item::Alt>()->children;
                h = mix(h, children.size());
                for (const SequenceItem& c : children)
                    h = mix(h, item_fingerprint(c));
                return h;
            }
            case ItemTag::Star:
                return mix(h, item_fingerprint(*item.get_if<item::Star>()->child));
        }
        return h;
    });
}

Atomicity NodeFacts::atom(const SchemaNode& node) {
    NodeKind k = node.kind();
    // Child nodes are answered through atom, so nested lattice nodes still reach the cache. Only
    // Union, Intersection and Complement are stored.
    auto child = [this](const SchemaNode& c) { return atom(c); };
    if (k != NodeKind::Union && k != NodeKind::Intersection && k != NodeKind::Complement)
        return atom_of(node, child);
    if (auto it = nodes_.find(&node); it != nodes_.end() && it->second.has_atom)
        return it->second.atom;
    Atomicity r = stack::with_stack([&] { return atom_of(node, child); });
    Facts& f = nodes_[&node];
    f.atom = r;
    f.has_atom = true;
    return r;
}

bool NodeFacts::equal(const SchemaNode& a, const SchemaNode& b) {
    // A node is always equal to itself. Nodes of different kinds never are.
    if (&a == &b)
        return true;
    if (a.kind() != b.kind())
        return false;
    if (!has_children(a.kind()))
        return node_eq(a, b);
    // A differing fingerprint proves inequality without running node_eq. Equal fingerprints still
    // need node_eq, whose answer is then cached under the address-ordered pair.
    if (fingerprint(a) != fingerprint(b))
        return false;
    auto key = &a < &b ? std::pair(&a, &b) : std::pair(&b, &a);
    if (auto it = equal_.find(key); it != equal_.end())
        return it->second;
    bool r = node_eq(a, b);
    equal_.emplace(key, r);
    return r;
}

bool NodeFacts::item_equal(const SequenceItem& a, const SequenceItem& b) {
    if (&a == &b)
        return true;
    // The same short cuts as equal, but the node_eq result is not cached.
    if (a.tag() != b.tag() || item_fingerprint(a) != item_fingerprint(b))
        return false;
    return item_eq(a, b);
}

const NodeFacts::FieldTable& NodeFacts::table(const std::vector<Field>& fields) {
    // Built only on the first request for a list address, then reused. This relies on the list not
    // changing during the question.
    auto [it, added] = tables_.try_emplace(&fields);
    FieldTable& t = it->second;
    if (added) {
        t.by_name.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // For example, fields [a, b, a] map "a" to position 2. Required positions are recorded
            // in ascending order, including both duplicates if both are required.
            t.by_name[fields[i].name] = &fields[i];  // a later field of one name wins
            if (fields[i].required)
                t.required.push_back(static_cast<std::uint32_t>(i));
        }
    }
    return t;
}

const Field* NodeFacts::find_field(const std::vector<Field>& fields, std::string_view name) {
    // Short lists are scanned from the end, so the later of two fields with one name is found.
    // This matches the table's rule.
    if (fields.size() <= FIELD_SCAN_LIMIT) {
        for (std::size_t i = fields.size(); i-- > 0;) {
            if (fields[i].name == name)
                return &fields[i];
        }
        return nullptr;
    }
    const FieldTable& t = table(fields);
    auto it = t.by_name.find(name);
    return it == t.by_name.end() ? nullptr : it->second;
}

std::span<const std::uint32_t> NodeFacts::required_positions(const std::vector<Field>& fields) {
    // Builds the table even for a short list.
    return table(fields).required;
}

std::span<const std::uint32_t> NodeFacts::undeclared_positions(const std::vector<Field>& a,
                                                               const std::vector<Field>& b) {
    // Cached by the ordered pair (a, b), so (b, a) is a separate entry. Positions ascend. For
    // example, a = [x, y, z] and b = [y] give {0, 2}.
    auto [it, added] = undeclared_.try_emplace(std::pair(&a, &b));
    if (added) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!find_field(b, a[i].name))
                it->second.push_back(static_cast<std::uint32_t>(i));
        }
    }
    return it->second;
}

}  // namespace kestrum::decision
