#include "kestrum/simplify.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "kestrum/emptiness.hpp"
#include "kestrum/order.hpp"
#include "kestrum/rebuild.hpp"
#include "kestrum/stack.hpp"
#include "node_classes.hpp"

namespace kestrum {

namespace {

// Unions and intersections are rewritten by one code path each way round:
// what is the identity of one is the absorbing member of the other.
enum class Lattice : bool { Union, Intersection };

NodeKind own_kind(Lattice l) { return l == Lattice::Union ? NodeKind::Union : NodeKind::Intersection; }
NodeKind identity_kind(Lattice l) { return l == Lattice::Union ? NodeKind::Nothing : NodeKind::Anything; }
NodeKind absorbing_kind(Lattice l) { return l == Lattice::Union ? NodeKind::Anything : NodeKind::Nothing; }

SchemaNode identity_node(Lattice l) {
    return l == Lattice::Union ? SchemaNode(node::Nothing{}) : SchemaNode(node::Anything{});
}
SchemaNode absorbing_node(Lattice l) {
    return l == Lattice::Union ? SchemaNode(node::Anything{}) : SchemaNode(node::Nothing{});
}

std::vector<SchemaNode>& members_of(SchemaNode& n) {
    if (auto* u = n.get_if<node::Union>())
        return u->members;
    return n.as<node::Intersection>().members;
}

// Adds one simplified member to those gathered for l. The identity is
// dropped; a node of l's own kind is spliced, since its members are already
// finished. False when the member absorbs the whole operation: the caller
// stops there and the result is the absorbing node.
bool gather(std::vector<SchemaNode>& out, SchemaNode m, Lattice l) {
    const NodeKind k = m.kind();
    if (k == identity_kind(l))
        return true;
    if (k == absorbing_kind(l))
        return false;
    if (k == own_kind(l)) {
        std::vector<SchemaNode>& spliced = members_of(m);
        out.insert(out.end(), std::make_move_iterator(spliced.begin()), std::make_move_iterator(spliced.end()));
    } else {
        out.push_back(std::move(m));
    }
    return true;
}

SchemaNode finish(std::vector<SchemaNode> members, Lattice l) {
    return l == Lattice::Union ? finish_union(std::move(members)) : finish_intersection(std::move(members));
}

SchemaNode simplify_below(const SchemaNode& n) {
    return stack::with_stack([&] { return simplify_node(n); });
}

SchemaNode negate_below(SchemaNode n) {
    return stack::with_stack([&] { return negate(std::move(n)); });
}

SchemaNode simplify_lattice(const std::vector<SchemaNode>& members, Lattice l) {
    std::vector<SchemaNode> out;
    out.reserve(members.size());
    for (const SchemaNode& m : members) {
        // An absorbing member settles the result: the rest is not looked at.
        if (!gather(out, simplify_below(m), l))
            return absorbing_node(l);
    }
    return finish(std::move(out), l);
}

// The members of a union (intersection) negated become those of an
// intersection (union): all are negated first, then gathered.
SchemaNode negate_lattice(std::vector<SchemaNode> members, Lattice into) {
    negate_all(members);
    std::vector<SchemaNode> out;
    out.reserve(members.size());
    for (SchemaNode& m : members) {
        if (!gather(out, std::move(m), into))
            return absorbing_node(into);
    }
    return finish(std::move(out), into);
}

bool constraint_less(const Constraint& a, const Constraint& b) { return cmp_constraint(a, b) < 0; }
bool constraint_same(const Constraint& a, const Constraint& b) { return cmp_constraint(a, b) == 0; }

SchemaNode simplify_constrained(const node::Constrained& c) {
    // Every constraint of a chain of refinements applies to the innermost
    // base. Merging level by level sorts and deduplicates what has been
    // gathered so far at each level, which ends in the sorted set of all of
    // them: the chain is therefore taken in one loop and sorted once, so a
    // long chain costs no quadratic re-sorting and no deep recursion.
    std::vector<Constraint> gathered = c.constraints;
    const SchemaNode* base = c.base.get();
    while (const auto* inner = base->get_if<node::Constrained>()) {
        gathered.insert(gathered.end(), inner->constraints.begin(), inner->constraints.end());
        base = inner->base.get();
    }
    SchemaNode simplified = simplify_below(*base);
    // A base that simplifies to a refinement (a union of one refined member,
    // say) is merged as well; its own base is never a refinement again.
    while (auto* inner = simplified.get_if<node::Constrained>()) {
        std::ranges::move(inner->constraints, std::back_inserter(gathered));
        SchemaNode next = std::move(*inner->base);
        simplified = std::move(next);
    }
    if (gathered.empty())
        return simplified;
    if (gathered.size() >= 2) {
        std::ranges::sort(gathered, constraint_less);
        auto dup = std::ranges::unique(gathered, constraint_same);
        gathered.erase(dup.begin(), dup.end());
    }
    return node::Constrained{std::move(simplified), std::move(gathered)};
}

// Sorted by cmp_node, stable; of equal members the first stays.
void sort_unique(std::vector<SchemaNode>& members) {
    if (members.size() < 2)
        return;
    std::ranges::stable_sort(members, [](const SchemaNode& a, const SchemaNode& b) { return cmp_node(a, b) < 0; });
    auto dup = std::ranges::unique(members, node_eq);
    members.erase(dup.begin(), dup.end());
}

// Some member is Complement(x), x not Any, and some member equals x. The
// members are sorted, so each x is looked up rather than compared with
// every member.
bool has_sorted_complement_pair(const std::vector<SchemaNode>& sorted) {
    auto less = [](const SchemaNode& a, const SchemaNode& b) { return cmp_node(a, b) < 0; };
    for (const SchemaNode& m : sorted) {
        const auto* c = m.get_if<node::Complement>();
        if (c && c->inner->kind() != NodeKind::Any && std::ranges::binary_search(sorted, *c->inner, less))
            return true;
    }
    return false;
}

// Among the inners of the complement members, two that can share no value:
// one of them is Nothing, or their kind classes are disjoint. Their
// complements then cover every value between them.
bool complement_inners_disjoint(const std::vector<SchemaNode>& members) {
    std::vector<const SchemaNode*> inners;
    for (const SchemaNode& m : members) {
        if (const auto* c = m.get_if<node::Complement>())
            inners.push_back(c->inner.get());
    }
    if (inners.size() < 2)
        return false;
    std::optional<KindClass> seen;
    for (const SchemaNode* x : inners) {
        if (x->kind() == NodeKind::Nothing)
            return true;
        // Two classes are disjoint unless equal or bool and int: when no
        // class is disjoint from the first one met, none are from each other.
        if (std::optional<KindClass> k = kind_class(*x)) {
            if (!seen)
                seen = k;
            else if (kind_classes_disjoint(*seen, *k))
                return true;
        }
    }
    return false;
}

// A member whose kind alone, or that of the node below its complement, says
// it is not atomic: a literal, a container, a refinement, a Ref, ...
bool plainly_not_atomic(const SchemaNode& m) {
    const SchemaNode* p = &m;
    if (const auto* c = p->get_if<node::Complement>())
        p = c->inner.get();
    if (leaf_cells(p->kind()).has_value())
        return false;
    switch (p->kind()) {
        case NodeKind::Union:
        case NodeKind::Intersection:
        case NodeKind::Complement:
            return false;
        default:
            return true;
    }
}

// atom_mask of one member. A nested union or intersection is atomic only
// when all its members are, and in sorted order a nested lattice comes
// before the complements beside it: looking for a plainly non-atomic member
// first spares walking down the nested one, which would otherwise be walked
// again at every level of an alternating nest.
Atomicity member_atom(const SchemaNode& m) {
    const std::vector<SchemaNode>* nested = nullptr;
    if (const auto* u = m.get_if<node::Union>())
        nested = &u->members;
    else if (const auto* i = m.get_if<node::Intersection>())
        nested = &i->members;
    if (nested && std::ranges::any_of(*nested, plainly_not_atomic))
        return {false, 0};
    return atom_mask(m);
}

SchemaNode pack(std::vector<SchemaNode> members, Lattice l) {
    if (members.empty())
        return identity_node(l);
    if (members.size() == 1)
        return std::move(members.front());
    if (l == Lattice::Union)
        return node::Union{std::move(members)};
    return node::Intersection{std::move(members)};
}

}  // namespace

SchemaNode simplify_node(const SchemaNode& n) {
    switch (n.kind()) {
        case NodeKind::Union:
            return simplify_lattice(n.as<node::Union>().members, Lattice::Union);
        case NodeKind::Intersection:
            return simplify_lattice(n.as<node::Intersection>().members, Lattice::Intersection);
        case NodeKind::Complement:
            return negate(simplify_below(*n.as<node::Complement>().inner));
        case NodeKind::Constrained:
            return simplify_constrained(n.as<node::Constrained>());
        default:
            // Containers keep their shape with every child simplified; leaves,
            // Refs included, are copied as they are.
            return map_children(n, [](const SchemaNode& child) { return simplify_node(child); });
    }
}

SequenceItem simplify_item(const SequenceItem& it) {
    return map_item(it, [](const SchemaNode& child) { return simplify_node(child); });
}

SchemaNode finish_union(std::vector<SchemaNode> members) {
    sort_unique(members);
    CellMask cells = 0;
    for (const SchemaNode& m : members) {
        if (Atomicity a = member_atom(m); a.atomic)
            cells |= a.mask;
    }
    if (cells == ALL_CELLS || complement_inners_disjoint(members) || has_sorted_complement_pair(members))
        return node::Anything{};
    return pack(std::move(members), Lattice::Union);
}

SchemaNode finish_intersection(std::vector<SchemaNode> members) {
    sort_unique(members);
    CellMask cells = ALL_CELLS;
    for (const SchemaNode& m : members) {
        if (Atomicity a = member_atom(m); a.atomic)
            cells &= a.mask;
    }
    if ((!members.empty() && cells == 0) || has_disjoint_kinds(members) || has_sorted_complement_pair(members))
        return node::Nothing{};
    return pack(std::move(members), Lattice::Intersection);
}

SchemaNode negate(SchemaNode n) {
    switch (n.kind()) {
        case NodeKind::Anything:
            return node::Nothing{};
        case NodeKind::Nothing:
            return node::Anything{};
        case NodeKind::Union:
            return negate_lattice(std::move(n.as<node::Union>().members), Lattice::Intersection);
        case NodeKind::Intersection:
            return negate_lattice(std::move(n.as<node::Intersection>().members), Lattice::Union);
        case NodeKind::Complement: {
            SchemaNode inner = std::move(*n.as<node::Complement>().inner);
            return inner;
        }
        default:
            // Sequences, sets, records, objects and refinements are not
            // entered: their complement stays above them.
            return node::Complement{std::move(n)};
    }
}

void negate_all(std::vector<SchemaNode>& members) {
    for (SchemaNode& m : members)
        m = negate_below(std::move(m));
}

}  // namespace kestrum
