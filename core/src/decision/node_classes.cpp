// Pure classifications of nodes: cell masks, kind classes, and the two member
// tests that prove an intersection empty by structure alone.
#include "node_classes.hpp"

#include <unordered_map>

#include <vector>

#include "kestrum/order.hpp"
#include "kestrum/stack.hpp"
#include "node_facts.hpp"

namespace kestrum {

Atomicity atom_mask(const SchemaNode& node) {
    return decision::atom_of(
        node, [](const SchemaNode& child) { return stack::with_stack([&] { return atom_mask(child); }); });
}

std::optional<KindClass> kind_class(const SchemaNode& node) {
    const SchemaNode* n = &node;
    while (const auto* c = n->get_if<node::Constrained>())
        n = c->base.get();
    switch (n->kind()) {
        case NodeKind::NoneType:
            return KindClass::NoneType;
        case NodeKind::Bool:
            return KindClass::Bool;
        case NodeKind::Int:
            return KindClass::Int;
        case NodeKind::Float:
            return KindClass::Float;
        case NodeKind::Str:
            return KindClass::Str;
        case NodeKind::Bytes:
            return KindClass::Bytes;
        case NodeKind::Sequence:
            return n->as<node::Sequence>().is_tuple ? KindClass::Tuple : KindClass::List;
        case NodeKind::Set:
            return KindClass::Set;
        case NodeKind::FrozenSet:
            return KindClass::FrozenSet;
        case NodeKind::Dict:
            return KindClass::Dict;
        default:
            return std::nullopt;
    }
}

bool kind_classes_disjoint(KindClass a, KindClass b) {
    if (a == b)
        return false;
    bool bool_and_int = (a == KindClass::Bool && b == KindClass::Int) || (a == KindClass::Int && b == KindClass::Bool);
    return !bool_and_int;
}

bool has_complement_pair(std::span<const SchemaNode> members) {
    decision::NodeFacts facts;
    return decision::has_complement_pair(decision::MemberView(members), facts);
}

bool has_disjoint_kinds(std::span<const SchemaNode> members) {
    return decision::has_disjoint_kinds(decision::MemberView(members));
}

namespace decision {

namespace {

// Up to this many (complement, member) pairs the plain scan is cheapest; past
// it, the members are indexed by fingerprint, so that a wide intersection
// costs no quadratic number of comparisons.
constexpr std::size_t DIRECT_SCAN_LIMIT = 64;

}  // namespace

bool has_complement_pair(MemberView members, NodeFacts& facts) {
    std::vector<const SchemaNode*> inners;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (const auto* c = members[i].get_if<node::Complement>(); c && c->inner->kind() != NodeKind::Any)
            inners.push_back(c->inner.get());
    }
    if (inners.empty())
        return false;
    if (inners.size() * members.size() <= DIRECT_SCAN_LIMIT) {
        for (const SchemaNode* x : inners) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (facts.equal(members[i], *x))
                    return true;
            }
        }
        return false;
    }
    std::unordered_multimap<std::uint64_t, std::size_t> by_fingerprint;
    by_fingerprint.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        by_fingerprint.emplace(facts.fingerprint(members[i]), i);
    for (const SchemaNode* x : inners) {
        auto [first, last] = by_fingerprint.equal_range(facts.fingerprint(*x));
        for (auto it = first; it != last; ++it) {
            if (facts.equal(members[it->second], *x))
                return true;
        }
    }
    return false;
}

// Equivalent to testing every pair of positions: with two members or more, a
// Nothing pairs with any other member, and two present classes are disjoint
// unless they are exactly bool and int.
bool has_disjoint_kinds(MemberView members) {
    if (members.size() < 2)
        return false;
    unsigned classes = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].kind() == NodeKind::Nothing)
            return true;
        if (auto k = kind_class(members[i]))
            classes |= 1u << static_cast<unsigned>(*k);
    }
    int present = __builtin_popcount(classes);
    if (present >= 3)
        return true;
    if (present < 2)
        return false;
    unsigned bool_int = (1u << static_cast<unsigned>(KindClass::Bool)) | (1u << static_cast<unsigned>(KindClass::Int));
    return classes != bool_int;
}

}  // namespace decision

}  // namespace kestrum
