/*
 * Defines one total order over schema trees, sequence items, fields, pairs and constraints, and
 * the equality tests are taken from it. cmp_walk is the core: it compares two nodes or two items
 * in step, first by kind or tag and then by content. It follows one pair of children in its loop
 * and hands the rest to the *_full helpers and to sub_node or sub_item, which re-enter cmp_walk
 * through stack::with_stack. Text compares bytewise and vectors lexicographically, with length
 * last; a constraint compares by tag and then by its pattern or its single number.
 */
#include "kestrum/order.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kestrum/stack.hpp"

namespace kestrum {

namespace {

using Ord = std::strong_ordering;

// Unsigned bytes over the common length, then the shorter text first.
Ord cmp_text(std::string_view a, std::string_view b) noexcept {
    // Example: "ab" against "abc" gives n = 2, memcmp finds them equal, and the sizes 2 < 3 make
    // "ab" less. The n != 0 guard keeps memcmp from being handed the data pointers of an empty
    // view.
    const std::size_t n = std::min(a.size(), b.size());
    if (n != 0) {
        const int c = std::memcmp(a.data(), b.data(), n);
        if (c != 0)
            return c < 0 ? Ord::less : Ord::greater;
    }
    return a.size() <=> b.size();
}

// The one number of a constraint other than Regex.
std::uint64_t number_of(const Constraint& c) noexcept {
    // Each non-Regex tag reads the one field its alternative holds, so a Predicate's callable is
    // compared as a number, like the bounds.
    switch (c.tag()) {
        case ConstraintTag::Ge:
            return c.get_if<constraint::Ge>()->bound;
        case ConstraintTag::Gt:
            return c.get_if<constraint::Gt>()->bound;
        case ConstraintTag::Le:
            return c.get_if<constraint::Le>()->bound;
        case ConstraintTag::Lt:
            return c.get_if<constraint::Lt>()->bound;
        case ConstraintTag::MinLen:
            return c.get_if<constraint::MinLen>()->length;
        case ConstraintTag::MaxLen:
            return c.get_if<constraint::MaxLen>()->length;
        case ConstraintTag::MultipleOf:
            return c.get_if<constraint::MultipleOf>()->divisor;
        case ConstraintTag::Predicate:
            return c.get_if<constraint::Predicate>()->callable;
        case ConstraintTag::Regex:
            break;
    }
    // Reached only for Regex, which cmp_constraint compares by pattern before it ever calls here.
    return 0;
}

// ---- order ------------------------------------------------------------------
//
// The walk follows the last child of every node in a loop and recurses only
// into the others, so chains of single children (and the last member of
// unions, the last pair of mappings, ...) cost no stack at all. What a
// followed child is compared before (a length, a flag, the constraints of a
// Constrained node) is computed up front and kept in `deferred`: it decides
// only when everything deeper compares equal, and a deeper deferred result
// overrides a shallower one, since it comes first in the order.

Ord cmp_walk(const SchemaNode* na, const SchemaNode* nb, const SequenceItem* ia, const SequenceItem* ib);

// Starts a separate cmp_walk for a child that is not followed; its deferred state is its own, so
// its result is final for that child.
Ord sub_node(const SchemaNode& a, const SchemaNode& b) {
    return stack::with_stack([&] { return cmp_walk(&a, &b, nullptr, nullptr); });
}

Ord sub_item(const SequenceItem& a, const SequenceItem& b) {
    return stack::with_stack([&] { return cmp_walk(nullptr, nullptr, &a, &b); });
}

Ord field_full(const Field& a, const Field& b) {
    if (Ord r = cmp_text(a.name, b.name); r != 0)
        return r;
    if (Ord r = sub_node(a.node, b.node); r != 0)
        return r;
    return a.required <=> b.required;
}

Ord pair_full(const Pair& a, const Pair& b) {
    if (Ord r = sub_node(a.key, b.key); r != 0)
        return r;
    return sub_node(a.value, b.value);
}

// Vectors element by element over the common length, then the shorter first.
template <class T, class Cmp>
Ord vector_full(const std::vector<T>& a, const std::vector<T>& b, Cmp cmp) {
    // Example: [a, b] against [a, b, c] has equal common elements, so the sizes 2 < 3 decide and
    // the shorter is less; an unequal element earlier in the vectors decides first.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (Ord r = cmp(a[i], b[i]); r != 0)
            return r;
    return a.size() <=> b.size();
}

Ord fields_full(const std::vector<Field>& a, const std::vector<Field>& b) { return vector_full(a, b, field_full); }

Ord constraints_full(const std::vector<Constraint>& a, const std::vector<Constraint>& b) {
    return vector_full(a, b, cmp_constraint);
}

// Exactly one of the two pointer pairs is set on entry. A non-null item pair is checked before the
// node pair on every round, and a One clears it to send the walk back to nodes.
Ord cmp_walk(const SchemaNode* na, const SchemaNode* nb, const SequenceItem* ia, const SequenceItem* ib) {
    // Only a nonzero result is stored, so an equal length or flag at a deeper level leaves a
    // shallower tie-breaker standing.
    Ord deferred = Ord::equal;
    auto defer = [&](Ord o) {
        if (o != 0)
            deferred = o;
    };
    // The order of the current position when nothing deeper is to be followed.
    auto settle = [&](Ord o) { return o != 0 ? o : deferred; };

    // Compares all but the last of the common elements; false when they settle
    // the order (in `out`), true when the last common element is to be followed.
    auto heads = [&]<class T, class Cmp>(const std::vector<T>& a, const std::vector<T>& b, Cmp cmp, Ord& out) {
        // When either side is empty nothing is followed: the sizes decide, and the deferred result
        // stands only if both are empty.
        const std::size_t n = std::min(a.size(), b.size());
        if (n == 0) {
            out = settle(a.size() <=> b.size());
            return false;
        }
        // Stops one short of the common length, because the element at n - 1 is the one the loop
        // follows.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (Ord r = cmp(a[i], b[i]); r != 0) {
                out = r;
                return false;
            }
        }
        return true;
    };

    for (;;) {
        if (ia != nullptr) {
            // Unequal tags decide at once and ignore anything deferred, since the tag comes before
            // everything below it.
            if (ia->tag() != ib->tag())
                return ia->tag() <=> ib->tag();
            switch (ia->tag()) {
                case ItemTag::Empty:
                    return deferred;
                case ItemTag::One:
                    na = ia->get_if<item::One>()->node.get();
                    nb = ib->get_if<item::One>()->node.get();
                    ia = ib = nullptr;
                    continue;
                case ItemTag::Star:
                    ia = ia->get_if<item::Star>()->child.get();
                    ib = ib->get_if<item::Star>()->child.get();
                    continue;
                case ItemTag::Concat:
                // Concat and Alt share this branch only after the tags were found equal, so both
                // sides are of the same kind.
                case ItemTag::Alt: {
                    const auto& ca = ia->tag() == ItemTag::Concat ? ia->get_if<item::Concat>()->children
                                                                  : ia->get_if<item::Alt>()->children;
                    const auto& cb = ib->tag() == ItemTag::Concat ? ib->get_if<item::Concat>()->children
                                                                  : ib->get_if<item::Alt>()->children;
                    Ord out = Ord::equal;
                    if (!heads(ca, cb, sub_item, out))
                        return out;
                    // Example: three children against two compare index 0 in full, follow index 1,
                    // and defer greater. That greater applies only if index 1 and everything below
                    // it compare equal.
                    const std::size_t last = std::min(ca.size(), cb.size()) - 1;
                    defer(ca.size() <=> cb.size());
                    ia = &ca[last];
                    ib = &cb[last];
                    continue;
                }
            }
            return deferred;
        }

        // A kind mismatch decides immediately, in the order of NodeKind's underlying values.
        if (na->kind() != nb->kind())
            return na->kind() <=> nb->kind();
        switch (na->kind()) {
            case NodeKind::Literal:
                return settle(na->as<node::Literal>().index <=> nb->as<node::Literal>().index);
            case NodeKind::Instance:
                return settle(na->as<node::Instance>().cls <=> nb->as<node::Instance>().cls);
            case NodeKind::Ref:
                return settle(na->as<node::Ref>().index <=> nb->as<node::Ref>().index);
            case NodeKind::Placeholder:
                return settle(na->as<node::Placeholder>().id <=> nb->as<node::Placeholder>().id);
            case NodeKind::Sequence: {
                const auto& sa = na->as<node::Sequence>();
                const auto& sb = nb->as<node::Sequence>();
                // A tuple and a non-tuple Sequence differ before their items are looked at; false
                // orders before true.
                if (sa.is_tuple != sb.is_tuple)
                    return sa.is_tuple <=> sb.is_tuple;
                // na and nb stay set, but the item pair now takes the next round.
                ia = &sa.item;
                ib = &sb.item;
                continue;
            }
            case NodeKind::Set:
                na = na->as<node::Set>().element.get();
                nb = nb->as<node::Set>().element.get();
                continue;
            case NodeKind::FrozenSet:
                na = na->as<node::FrozenSet>().element.get();
                nb = nb->as<node::FrozenSet>().element.get();
                continue;
            case NodeKind::Complement:
                na = na->as<node::Complement>().inner.get();
                nb = nb->as<node::Complement>().inner.get();
                continue;
            case NodeKind::Union:
            case NodeKind::Intersection: {
                const auto& ma = na->kind() == NodeKind::Union ? na->as<node::Union>().members
                                                               : na->as<node::Intersection>().members;
                const auto& mb = nb->kind() == NodeKind::Union ? nb->as<node::Union>().members
                                                               : nb->as<node::Intersection>().members;
                Ord out = Ord::equal;
                if (!heads(ma, mb, sub_node, out))
                    return out;
                const std::size_t last = std::min(ma.size(), mb.size()) - 1;
                defer(ma.size() <=> mb.size());
                na = &ma[last];
                nb = &mb[last];
                continue;
            }
            case NodeKind::Constrained: {
                const auto& ca = na->as<node::Constrained>();
                const auto& cb = nb->as<node::Constrained>();
                // The whole constraint lists are compared now but kept only as a tie-breaker. Two
                // Constrained nodes therefore order by their bases first: with an int base against
                // a str base, the kinds decide whatever the constraints.
                defer(constraints_full(ca.constraints, cb.constraints));
                na = ca.base.get();
                nb = cb.base.get();
                continue;
            }
            case NodeKind::Dict:
            case NodeKind::Object: {
                const std::vector<Field>* fa;
                const std::vector<Field>* fb;
                if (na->kind() == NodeKind::Dict) {
                    const auto& da = na->as<node::Dict>();
                    const auto& db = nb->as<node::Dict>();
                    // Pair contents are compared only when both Dicts have pairs. Otherwise just
                    // the pair counts are compared, deferred until after the fields.
                    if (!da.pairs.empty() && !db.pairs.empty()) {
                        // The pairs come last: the fields are compared whole first.
                        if (Ord r = fields_full(da.fields, db.fields); r != 0)
                            return r;
                        Ord out = Ord::equal;
                        if (!heads(da.pairs, db.pairs, pair_full, out))
                            return out;
                        const std::size_t last = std::min(da.pairs.size(), db.pairs.size()) - 1;
                        // The last key is compared on the spot; only the last value is followed.
                        if (Ord r = sub_node(da.pairs[last].key, db.pairs[last].key); r != 0)
                            return r;
                        // Deferred after the key check, so the pair count decides only when the
                        // last value also compares equal.
                        defer(da.pairs.size() <=> db.pairs.size());
                        na = &da.pairs[last].value;
                        nb = &db.pairs[last].value;
                        continue;
                    }
                    defer(da.pairs.size() <=> db.pairs.size());
                    fa = &da.fields;
                    fb = &db.fields;
                } else {
                    const auto& oa = na->as<node::Object>();
                    const auto& ob = nb->as<node::Object>();
                    if (oa.cls != ob.cls)
                        return oa.cls <=> ob.cls;
                    fa = &oa.attributes;
                    fb = &ob.attributes;
                }
                Ord out = Ord::equal;
                if (!heads(*fa, *fb, field_full, out))
                    return out;
                // The common length is at least one here, since heads returned true.
                const std::size_t last = std::min(fa->size(), fb->size()) - 1;
                const Field& la = (*fa)[last];
                const Field& lb = (*fb)[last];
                // The last field's name decides before its node, as in field_full.
                if (Ord r = cmp_text(la.name, lb.name); r != 0)
                    return r;
                // After the last node: its required flag, then the lengths.
                defer(fa->size() <=> fb->size());
                defer(la.required <=> lb.required);
                na = &la.node;
                nb = &lb.node;
                continue;
            }
            default:
                // Anything, Any, Nothing and the scalar kinds: the kind is all they hold.
                break;
        }
        return deferred;
    }
}

}  // namespace

// The top-level walk runs on the caller's stack; only the nested sub_node and sub_item calls are
// wrapped in stack::with_stack.
std::strong_ordering cmp_node(const SchemaNode& a, const SchemaNode& b) { return cmp_walk(&a, &b, nullptr, nullptr); }

std::strong_ordering cmp_sequence_item(const SequenceItem& a, const SequenceItem& b) {
    return cmp_walk(nullptr, nullptr, &a, &b);
}

std::strong_ordering cmp_fields(const std::vector<Field>& a, const std::vector<Field>& b) { return fields_full(a, b); }

std::strong_ordering cmp_pairs(const std::vector<Pair>& a, const std::vector<Pair>& b) {
    return vector_full(a, b, pair_full);
}

// Example: Ge 3 against Ge 5 is less by bound, while Ge against Lt is decided by the tag alone,
// whatever the numbers.
std::strong_ordering cmp_constraint(const Constraint& a, const Constraint& b) {
    if (a.tag() != b.tag())
        return a.tag() <=> b.tag();
    if (a.tag() == ConstraintTag::Regex)
        return cmp_text(a.get_if<constraint::Regex>()->pattern, b.get_if<constraint::Regex>()->pattern);
    return number_of(a) <=> number_of(b);
}

std::strong_ordering cmp_constraints(const std::vector<Constraint>& a, const std::vector<Constraint>& b) {
    return constraints_full(a, b);
}

// Equality is the order's "equal": one walk, so the two always agree.
bool node_eq(const SchemaNode& a, const SchemaNode& b) { return cmp_node(a, b) == 0; }

bool item_eq(const SequenceItem& a, const SequenceItem& b) { return cmp_sequence_item(a, b) == 0; }

// The size test only skips the walk; cmp_constraints would also find lists of different lengths
// unequal.
bool constraints_eq(const std::vector<Constraint>& a, const std::vector<Constraint>& b) {
    return a.size() == b.size() && cmp_constraints(a, b) == 0;
}

}  // namespace kestrum
