// The inclusion decision: a fixed, ordered list of rules over two nodes,
// recursing structurally, unfolding definitions under co-inductive
// assumptions, reducing some questions to emptiness and asking the oracle
// about the leaves it cannot see. Every call costs one unit of the question's
// budget; recursion goes through with_stack, so a deep question moves onto
// fresh stack segments instead of overflowing the thread's stack.
#include "kestrum/inclusion.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "empty_question.hpp"
#include "kestrum/order.hpp"
#include "kestrum/stack.hpp"
#include "node_facts.hpp"

namespace kestrum {

void Assumptions::push(const SchemaNode& left, const SchemaNode& right, std::uint64_t key) {
    by_key_.emplace(key, entries_.size());
    entries_.push_back({&left, &right, key});
}

void Assumptions::pop() {
    const Entry& top = entries_.back();
    std::size_t position = entries_.size() - 1;
    auto [first, last] = by_key_.equal_range(top.key);
    for (auto it = first; it != last; ++it) {
        if (it->second == position) {
            by_key_.erase(it);
            break;
        }
    }
    entries_.pop_back();
}

namespace detail {

namespace {

bool at_least(std::optional<Comparison> c) { return c == Comparison::Equal || c == Comparison::Greater; }
bool at_most(std::optional<Comparison> c) { return c == Comparison::Equal || c == Comparison::Less; }

// Whether constraint `ca` of the narrower side implies `cb` of the wider one.
// compare() is asked with a's bound first, and charged; with no budget left
// nothing is implied.
bool implies(const Constraint& ca, const Constraint& cb, Oracle& oracle, std::uint32_t& budget) {
    auto compare = [&](Index y, Index x) { return decision::charged_compare(oracle, budget, y, x); };
    switch (cb.tag()) {
        case ConstraintTag::Ge: {
            Index x = cb.get_if<constraint::Ge>()->bound;
            if (const auto* y = ca.get_if<constraint::Ge>())
                return at_least(compare(y->bound, x));
            if (const auto* y = ca.get_if<constraint::Gt>())
                return at_least(compare(y->bound, x));
            return false;
        }
        case ConstraintTag::Gt: {
            Index x = cb.get_if<constraint::Gt>()->bound;
            if (const auto* y = ca.get_if<constraint::Gt>())
                return at_least(compare(y->bound, x));
            if (const auto* y = ca.get_if<constraint::Ge>())
                return compare(y->bound, x) == Comparison::Greater;
            return false;
        }
        case ConstraintTag::Le: {
            Index x = cb.get_if<constraint::Le>()->bound;
            if (const auto* y = ca.get_if<constraint::Le>())
                return at_most(compare(y->bound, x));
            if (const auto* y = ca.get_if<constraint::Lt>())
                return at_most(compare(y->bound, x));
            return false;
        }
        case ConstraintTag::Lt: {
            Index x = cb.get_if<constraint::Lt>()->bound;
            if (const auto* y = ca.get_if<constraint::Lt>())
                return at_most(compare(y->bound, x));
            if (const auto* y = ca.get_if<constraint::Le>())
                return compare(y->bound, x) == Comparison::Less;
            return false;
        }
        case ConstraintTag::MinLen:
            if (const auto* m = ca.get_if<constraint::MinLen>())
                return m->length >= cb.get_if<constraint::MinLen>()->length;
            return false;
        case ConstraintTag::MaxLen:
            if (const auto* m = ca.get_if<constraint::MaxLen>())
                return m->length <= cb.get_if<constraint::MaxLen>()->length;
            return false;
        case ConstraintTag::MultipleOf:
        case ConstraintTag::Predicate:
        case ConstraintTag::Regex:
            return false;  // only an identical constraint implies these
    }
    return false;
}

// The constraints of the narrower side in constraint order, so that finding
// one identical to a constraint of the wider side is a search, not a scan: a
// wide refinement against a copy of itself would otherwise spend its budget on
// the pairs that are not identical.
class IdenticalIndex {
public:
    explicit IdenticalIndex(std::span<const Constraint> a) {
        sorted_.reserve(a.size());
        for (const Constraint& c : a)
            sorted_.push_back(&c);
        std::ranges::sort(sorted_, [](const Constraint* x, const Constraint* y) { return cmp_constraint(*x, *y) < 0; });
    }

    bool contains(const Constraint& c) const {
        auto it = std::ranges::lower_bound(
            sorted_, &c, [](const Constraint* x, const Constraint* y) { return cmp_constraint(*x, *y) < 0; });
        return it != sorted_.end() && cmp_constraint(**it, c) == 0;
    }

private:
    std::vector<const Constraint*> sorted_;
};

std::uint64_t pair_key(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = a * 0x9e3779b97f4a7c15ULL;
    h ^= b + 0x7f4a7c159e3779b9ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

}  // namespace

// One direction of one question: the context, the assumptions of the current
// path, and the pure facts remembered about the nodes met so far.
class InclusionQuestion {
public:
    InclusionQuestion(const DecisionContext& context, Assumptions& assumptions)
        : ctx_(context), assumptions_(assumptions) {}

    bool subset(const SchemaNode& a, const SchemaNode& b) {
        return stack::with_stack([&] { return subset_here(a, b); });
    }

    bool items(const SequenceItem& a, const SequenceItem& b) {
        return stack::with_stack([&] { return items_here(a, b); });
    }

    bool records(const node::Dict& a, const node::Dict& b);
    bool attributes(const std::vector<Field>& a, const std::vector<Field>& b);

    // a ⊆ Complement(c): Intersection[a, c] is empty, the intersection not built.
    bool of_complement(const SchemaNode& a, const SchemaNode& c) {
        if (!decision::charge(ctx_.budget))
            return false;
        const SchemaNode* members[] = {&a, &c};
        return ask_empty([&](decision::EmptyQuestion& q) {
            return decision::intersection_empty(decision::MemberView(std::span<const SchemaNode* const>(members)), q);
        });
    }

private:
    bool subset_here(const SchemaNode& a, const SchemaNode& b);
    bool items_here(const SequenceItem& a, const SequenceItem& b);
    bool by_right_kind(const SchemaNode& a, const SchemaNode& b);
    bool otherwise(const SchemaNode& a, const SchemaNode& b);

    bool assumed(const SchemaNode& a, const SchemaNode& b) {
        if (assumptions_.empty())
            return false;
        std::uint64_t key = pair_key(facts_.fingerprint(a), facts_.fingerprint(b));
        auto [first, last] = assumptions_.by_key_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            const Assumptions::Entry& e = assumptions_.entries_[it->second];
            if (facts_.equal(*e.left, a) && facts_.equal(*e.right, b))
                return true;
        }
        return false;
    }

    // Decides left ⊆ right (the pair a ⊆ b with one side unfolded) while
    // a ⊆ b is assumed.
    bool unfold(const SchemaNode& a, const SchemaNode& b, const SchemaNode& left, const SchemaNode& right) {
        assumptions_.push(a, b, pair_key(facts_.fingerprint(a), facts_.fingerprint(b)));
        struct Pop {
            Assumptions& assumptions;
            ~Pop() { assumptions.pop(); }
        } pop{assumptions_};
        return subset(left, right);
    }

    // Whether an emptiness question asked on the way proves `empty`. It runs on
    // this question's budget and facts, with no definition being expanded yet.
    template <class Decide>
    bool ask_empty(Decide&& decide) {
        std::vector<Index> ref_stack;
        decision::RefPath path(ref_stack);
        decision::EmptyQuestion q{ctx_.oracle, ctx_.definitions, path, ctx_.budget, facts_};
        return decide(q).empty;
    }

    bool empty(const SchemaNode& n) {
        return ask_empty([&](decision::EmptyQuestion& q) { return decision::decide_empty(n, q); });
    }

    // Complement(b) is empty: b is exactly every value.
    bool full(const SchemaNode& b) {
        return ask_empty([&](decision::EmptyQuestion& q) { return decision::complement_empty(b, q); });
    }

    bool relation(const SchemaNode& a, const SchemaNode& b) { return ctx_.oracle.relation(a, b) == Verdict::Yes; }

    const DecisionContext& ctx_;
    Assumptions& assumptions_;
    decision::NodeFacts facts_;
};

bool InclusionQuestion::subset_here(const SchemaNode& a, const SchemaNode& b) {
    if (!decision::charge(ctx_.budget))
        return false;
    if (assumed(a, b))
        return true;
    if (Atomicity ma = facts_.atom(a); ma.atomic) {
        if (Atomicity mb = facts_.atom(b); mb.atomic)
            return (ma.mask & ~mb.mask & ALL_CELLS) == 0;
    }
    if (facts_.equal(a, b))
        return true;
    if (empty(a))
        return true;
    if (full(b))
        return true;
    if (const auto* u = a.get_if<node::Union>()) {
        for (const SchemaNode& m : u->members) {
            if (!subset(m, b))
                return false;
        }
        return true;
    }
    if (const auto* i = b.get_if<node::Intersection>()) {
        for (const SchemaNode& m : i->members) {
            if (!subset(a, m))
                return false;
        }
        return true;
    }
    if (const auto* i = a.get_if<node::Intersection>()) {
        for (const SchemaNode& m : i->members) {
            if (subset(m, b))
                return true;
        }
        if (const auto* u = b.get_if<node::Union>()) {
            for (const SchemaNode& m : u->members) {
                if (subset(a, m))
                    return true;
            }
        }
        return false;
    }
    if (const auto* u = b.get_if<node::Union>()) {
        for (const SchemaNode& m : u->members) {
            if (subset(a, m))
                return true;
        }
        return false;
    }
    if (const auto* r = a.get_if<node::Ref>()) {
        if (r->index >= ctx_.definitions.size())
            return false;
        return unfold(a, b, ctx_.definitions[r->index], b);
    }
    return by_right_kind(a, b);
}

bool InclusionQuestion::by_right_kind(const SchemaNode& a, const SchemaNode& b) {
    switch (b.kind()) {
        case NodeKind::Sequence:
            if (const auto* sa = a.get_if<node::Sequence>()) {
                const auto& sb = b.as<node::Sequence>();
                if (sa->is_tuple == sb.is_tuple)
                    return items(sa->item, sb.item);
                return relation(a, b);
            }
            return otherwise(a, b);
        case NodeKind::Set:
            if (const auto* sa = a.get_if<node::Set>())
                return subset(*sa->element, *b.as<node::Set>().element);
            return otherwise(a, b);
        case NodeKind::FrozenSet:
            if (const auto* sa = a.get_if<node::FrozenSet>())
                return subset(*sa->element, *b.as<node::FrozenSet>().element);
            return otherwise(a, b);
        case NodeKind::Dict:
            if (const auto* da = a.get_if<node::Dict>())
                return records(*da, b.as<node::Dict>());
            return otherwise(a, b);
        case NodeKind::Complement: {
            const SchemaNode& c = *b.as<node::Complement>().inner;
            // ¬d ⊆ ¬c exactly when c ⊆ d.
            if (const auto* ca = a.get_if<node::Complement>())
                return subset(c, *ca->inner);
            return of_complement(a, c);
        }
        case NodeKind::Object:
            if (const auto* oa = a.get_if<node::Object>()) {
                const auto& ob = b.as<node::Object>();
                if (oa->cls == ob.cls)
                    return attributes(oa->attributes, ob.attributes);
                return relation(a, b);
            }
            return otherwise(a, b);
        case NodeKind::Constrained:
            if (const auto* ca = a.get_if<node::Constrained>()) {
                const auto& cb = b.as<node::Constrained>();
                return subset(*ca->base, *cb.base) &&
                       constraints_implied(cb.constraints, ca->constraints, ctx_.oracle, ctx_.budget);
            }
            return relation(a, b);
        case NodeKind::Ref: {
            Index j = b.as<node::Ref>().index;
            if (j >= ctx_.definitions.size())
                return false;
            return unfold(a, b, a, ctx_.definitions[j]);
        }
        default:
            return otherwise(a, b);
    }
}

bool InclusionQuestion::otherwise(const SchemaNode& a, const SchemaNode& b) {
    if (const auto* ca = a.get_if<node::Constrained>())
        return subset(*ca->base, b);
    return relation(a, b);
}

bool InclusionQuestion::items_here(const SequenceItem& a, const SequenceItem& b) {
    if (facts_.item_equal(a, b))
        return true;
    if (const auto* alt = a.get_if<item::Alt>()) {
        for (const SequenceItem& c : alt->children) {
            if (!items(c, b))
                return false;
        }
        return true;
    }
    if (const auto* alt = b.get_if<item::Alt>()) {
        for (const SequenceItem& c : alt->children) {
            if (items(a, c))
                return true;
        }
        return false;
    }
    // Alternations inside a Concat have no shape: such pairs stay unproven.
    std::optional<TupleShape> sa = tuple_shape(a);
    if (!sa)
        return false;
    std::optional<TupleShape> sb = tuple_shape(b);
    if (!sb)
        return false;
    const SchemaNode* rest_a = sa->rest;
    // A rest that admits nothing can only repeat zero times.
    if (rest_a && empty(*rest_a))
        rest_a = nullptr;
    if (sa->prefix_size() < sb->prefix_size())
        return false;
    for (std::size_t i = 0; i < sa->prefix_size(); ++i) {
        const SchemaNode* target = sb->at(i);
        if (!target || !subset(sa->prefix(i), *target))
            return false;
    }
    if (rest_a)
        return sb->rest && subset(*rest_a, *sb->rest);
    return true;
}

bool InclusionQuestion::records(const node::Dict& a, const node::Dict& b) {
    // Each part runs to its own end whatever the earlier parts found.
    bool declared = true;
    for (const Field& fb : b.fields) {
        bool holds;
        if (const Field* fa = facts_.find_field(a.fields, fb.name)) {
            holds = subset(fa->node, fb.node) && !(fb.required && !fa->required);
        } else if (fb.required) {
            holds = false;
        } else {
            // An optional key of b that a does not declare may reach a through
            // its pairs.
            holds = true;
            for (const Pair& p : a.pairs) {
                if (!subset(p.value, fb.node)) {
                    holds = false;
                    break;
                }
            }
        }
        if (!holds) {
            declared = false;
            break;
        }
    }

    // A field of a that b does not declare must be admitted by a pair of b
    // whose key is every str.
    auto admitted = [&](const Field& fa) {
        for (const Pair& q : b.pairs) {
            NodeKind k = q.key.kind();
            if ((k == NodeKind::Str || k == NodeKind::Anything) && subset(fa.node, q.value))
                return true;
        }
        return false;
    };
    bool extra = true;
    if (a.fields.size() <= decision::NodeFacts::FIELD_SCAN_LIMIT) {
        for (const Field& fa : a.fields) {
            if (!facts_.find_field(b.fields, fa.name) && !admitted(fa)) {
                extra = false;
                break;
            }
        }
    } else {
        for (std::uint32_t i : facts_.undeclared_positions(a.fields, b.fields)) {
            if (!admitted(a.fields[i])) {
                extra = false;
                break;
            }
        }
    }

    bool pairs = true;
    for (const Pair& p : a.pairs) {
        bool holds = false;
        for (const Pair& q : b.pairs) {
            if (subset(p.key, q.key) && subset(p.value, q.value)) {
                holds = true;
                break;
            }
        }
        if (!holds) {
            pairs = false;
            break;
        }
    }
    return declared && extra && pairs;
}

bool InclusionQuestion::attributes(const std::vector<Field>& a, const std::vector<Field>& b) {
    for (const Field& fb : b) {
        const Field* fa = facts_.find_field(a, fb.name);
        if (!fa || !subset(fa->node, fb.node))
            return false;
    }
    return true;
}

}  // namespace detail

bool is_subset(const SchemaNode& a, const SchemaNode& b, const DecisionContext& context, Assumptions& assumptions) {
    detail::InclusionQuestion q(context, assumptions);
    return q.subset(a, b);
}

bool item_subset(const SequenceItem& a, const SequenceItem& b, const DecisionContext& context,
                 Assumptions& assumptions) {
    detail::InclusionQuestion q(context, assumptions);
    return q.items(a, b);
}

bool record_subset(const node::Dict& a, const node::Dict& b, const DecisionContext& context, Assumptions& assumptions) {
    detail::InclusionQuestion q(context, assumptions);
    return q.records(a, b);
}

bool attributes_subset(const std::vector<Field>& a, const std::vector<Field>& b, const DecisionContext& context,
                       Assumptions& assumptions) {
    detail::InclusionQuestion q(context, assumptions);
    return q.attributes(a, b);
}

bool subset_of_complement(const SchemaNode& a, const SchemaNode& c, const DecisionContext& context) {
    Assumptions none;
    detail::InclusionQuestion q(context, none);
    return q.of_complement(a, c);
}

bool constraints_implied(std::span<const Constraint> b, std::span<const Constraint> a, Oracle& oracle,
                         std::uint32_t& budget) {
    if (b.empty())
        return true;
    // Reading a's constraints into the index costs one unit each; then each
    // constraint of b costs one for its search, and one per constraint of a
    // tried against it, besides the comparisons that a try asks.
    if (!decision::charge(budget, a.size()))
        return false;
    const detail::IdenticalIndex identical(a);
    for (const Constraint& cb : b) {
        if (!decision::charge(budget))
            return false;
        if (identical.contains(cb))
            continue;
        bool implied = false;
        for (const Constraint& ca : a) {
            if (!decision::charge(budget))
                return false;
            if (detail::implies(ca, cb, oracle, budget)) {
                implied = true;
                break;
            }
        }
        if (!implied)
            return false;
    }
    return true;
}

}  // namespace kestrum
