// The emptiness decision. Every entry costs one unit of the question's budget
// before it looks at the node, so an exhausted budget unwinds at once with
// "not empty". Recursion goes through with_stack: a deep schema moves onto a
// fresh stack segment instead of overflowing the thread's stack.
#include <algorithm>

#include "empty_question.hpp"
#include "kestrum/stack.hpp"

namespace kestrum {

namespace decision {

// Decides whether a schema node or sequence item admits no value, answering with an
// EmptinessResult of an empty flag, an exactness flag and a cell mask. Each node entry,
// decide_empty, goes through with_stack to decide_here, which charges one budget unit and then
// dispatches by kind, calling decide_empty again for children. Refs are followed into the
// definitions while RefPath records the indices being expanded, and meeting one already on the
// path counts as empty. RefPath scans its stack linearly while short and, past SCAN_LIMIT, answers
// from a set that push and pop then keep in step.
bool RefPath::contains(Index index) {
    if (!has_index_) {
        if (stack_.size() <= SCAN_LIMIT)
            return std::find(stack_.begin(), stack_.end(), index) != stack_.end();
        // The whole stack is copied into the set once, on the first lookup after it grows past the
        // limit; from then on lookups are hash lookups.
        indexed_.insert(stack_.begin(), stack_.end());
        has_index_ = true;
    }
    return indexed_.contains(index);
}

void RefPath::push(Index index) {
    stack_.push_back(index);
    if (has_index_)
        indexed_.insert(index);
}

void RefPath::pop() {
    // The set is updated before the back entry is popped, because the value to erase is read from
    // that entry.
    if (has_index_)
        indexed_.erase(stack_.back());
    stack_.pop_back();
}

namespace {

bool item_empty(const SequenceItem& item, EmptyQuestion& q);

bool item_empty_here(const SequenceItem& item, EmptyQuestion& q) {
    switch (item.tag()) {
        case ItemTag::Empty:
        case ItemTag::Star:  // zero repetitions
            return false;
        case ItemTag::One:
            return decide_empty(*item.get_if<item::One>()->node, q).empty;
        // A concatenation needs every child matched, so one empty child empties it. An alternation
        // is empty only when all its children are, so an Alt with no children is empty and a
        // Concat with none is not.
        case ItemTag::Concat:
            for (const SequenceItem& c : item.get_if<item::Concat>()->children) {
                if (item_empty(c, q))
                    return true;
            }
            return false;
        case ItemTag::Alt:
            for (const SequenceItem& c : item.get_if<item::Alt>()->children) {
                if (!item_empty(c, q))
                    return false;
            }
            return true;
    }
    return false;
}

bool item_empty(const SequenceItem& item, EmptyQuestion& q) {
    return stack::with_stack([&] { return item_empty_here(item, q); });
}

// A record (or object) is empty when a field it must have admits no value.
EmptinessResult fields_empty(const std::vector<Field>& fields, EmptyQuestion& q) {
    // Short lists are scanned directly, and longer ones visit only the required positions that
    // q.facts yields. A proven empty field gives empty but inexact; otherwise nothing is proven.
    if (fields.size() <= NodeFacts::FIELD_SCAN_LIMIT) {
        for (const Field& f : fields) {
            if (f.required && decide_empty(f.node, q).empty)
                return {true, false, 0};
        }
        return UNDECIDED;
    }
    for (std::uint32_t i : q.facts.required_positions(fields)) {
        if (decide_empty(fields[i].node, q).empty)
            return {true, false, 0};
    }
    return UNDECIDED;
}

EmptinessResult constrained_empty(const node::Constrained& c, EmptyQuestion& q) {
    // The base is followed through nested refinements to its innermost node, so
    // Constrained(Constrained(Int)) still counts as int and enables the integer-range test.
    const SchemaNode* innermost = c.base.get();
    while (const auto* inner = innermost->get_if<node::Constrained>())
        innermost = inner->base.get();
    bool base_is_int = innermost->kind() == NodeKind::Int;
    if (decide_empty(*c.base, q).empty)
        return {true, false, 0};
    // Constraints of nested refinements were judged with their own nodes.
    return {constraints_unsatisfiable(c.constraints, q.oracle, base_is_int, q.budget), false, 0};
}

EmptinessResult ref_empty(Index index, EmptyQuestion& q) {
    // A mandatory self-reference that can never bottom out admits no value.
    if (q.path.contains(index))
        return {true, false, 0};
    // An index past the end of definitions is left undecided rather than read.
    if (index >= q.definitions.size())
        return UNDECIDED;
    q.path.push(index);
    // The guard pops the index on every way out of this function, so the path always matches the
    // chain of refs being expanded.
    struct Pop {
        RefPath& path;
        ~Pop() { path.pop(); }
    } pop{q.path};
    return {decide_empty(q.definitions[index], q).empty, false, 0};
}

EmptinessResult complement_of(EmptinessResult inner) {
    if (!inner.exact)
        return UNDECIDED;
    // Only the cells inside ALL_CELLS that the inner node does not cover remain. If the inner mask
    // covers all of them, the result is mask 0, exact and empty. An inexact inner answer cannot be
    // negated, so it gives UNDECIDED.
    CellMask mask = ALL_CELLS & static_cast<CellMask>(~inner.mask);
    return {mask == 0, true, mask};
}

EmptinessResult decide_here(const SchemaNode& node, EmptyQuestion& q) {
    // With the budget spent the answer is UNDECIDED, which callers read as not empty, and the
    // recursion unwinds.
    if (!charge(q.budget))
        return UNDECIDED;
    // Leaf kinds are answered exactly by their cell mask; a mask of 0 means no value.
    if (std::optional<CellMask> cells = leaf_cells(node.kind()))
        return {*cells == 0, true, *cells};
    switch (node.kind()) {
        case NodeKind::Any:
        case NodeKind::Literal:
        case NodeKind::Set:
        case NodeKind::FrozenSet:
        case NodeKind::Instance:
        case NodeKind::Placeholder:
            return UNDECIDED;
        case NodeKind::Sequence:
            return {item_empty(node.as<node::Sequence>().item, q), false, 0};
        case NodeKind::Dict:
            return fields_empty(node.as<node::Dict>().fields, q);
        case NodeKind::Object:
            return fields_empty(node.as<node::Object>().attributes, q);
        case NodeKind::Union: {
            // Every member is decided: no early stop.
            EmptinessResult r{true, true, 0};
            // Starting from empty and exact means a union with no members is empty, with mask 0.
            for (const SchemaNode& m : node.as<node::Union>().members) {
                EmptinessResult mr = decide_empty(m, q);
                r.empty = r.empty && mr.empty;
                r.exact = r.exact && mr.exact;
                r.mask |= mr.mask;
            }
            // A mask is reported only when every member's answer was exact.
            if (!r.exact)
                r.mask = 0;
            return r;
        }
        case NodeKind::Intersection:
            return intersection_empty(MemberView(node.as<node::Intersection>().members), q);
        case NodeKind::Complement:
            return complement_of(decide_empty(*node.as<node::Complement>().inner, q));
        case NodeKind::Constrained:
            return constrained_empty(node.as<node::Constrained>(), q);
        case NodeKind::Ref:
            return ref_empty(node.as<node::Ref>().index, q);
        default:  // the kinds of leaf_cells, answered above
            break;
    }
    return UNDECIDED;
}

}  // namespace

EmptinessResult decide_empty(const SchemaNode& node, EmptyQuestion& q) {
    return stack::with_stack([&] { return decide_here(node, q); });
}

EmptinessResult complement_empty(const SchemaNode& inner, EmptyQuestion& q) {
    if (!charge(q.budget))
        return UNDECIDED;
    return complement_of(decide_empty(inner, q));
}

EmptinessResult intersection_empty(MemberView members, EmptyQuestion& q) {
    // Every member is decided, even after an empty one.
    bool any_empty = false;
    bool all_exact = true;
    // ALL_CELLS is the identity for the AND; with no members it stays nonzero, so the mask test
    // alone does not call it empty.
    CellMask mask = ALL_CELLS;
    for (std::size_t i = 0; i < members.size(); ++i) {
        EmptinessResult mr = decide_empty(members[i], q);
        any_empty = any_empty || mr.empty;
        all_exact = all_exact && mr.exact;
        mask &= mr.mask;
    }
    if (!all_exact)
        mask = 0;
    // Beyond the masks, emptiness may also come from a member beside its own complement, members
    // of kinds that share no value, or bounds pooled across members that conflict.
    bool empty = any_empty || (all_exact && mask == 0) || has_complement_pair(members, q.facts) ||
                 has_disjoint_kinds(members) || intersection_bounds_conflict(members, q.oracle, q.budget);
    return {empty, all_exact, mask};
}

}  // namespace decision

namespace {

// Runs `decide` on a new question over the caller's ref stack and budget.
template <class Decide>
auto ask(Oracle& oracle, std::span<const SchemaNode> definitions, std::vector<Index>& ref_stack, std::uint32_t& budget,
         const Decide& decide) {
    decision::RefPath path(ref_stack);
    // Facts start empty for each question; only the ref stack and the budget come from the caller.
    decision::NodeFacts facts;
    decision::EmptyQuestion q{oracle, definitions, path, budget, facts};
    return decide(q);
}

}  // namespace

EmptinessResult check_empty(const SchemaNode& node, Oracle& oracle, std::span<const SchemaNode> definitions,
                            std::vector<Index>& ref_stack, std::uint32_t& budget) {
    return ask(oracle, definitions, ref_stack, budget,
               [&](decision::EmptyQuestion& q) { return decision::decide_empty(node, q); });
}

bool item_is_empty(const SequenceItem& item, Oracle& oracle, std::span<const SchemaNode> definitions,
                   std::vector<Index>& ref_stack, std::uint32_t& budget) {
    return ask(oracle, definitions, ref_stack, budget,
               [&](decision::EmptyQuestion& q) { return decision::item_empty(item, q); });
}

}  // namespace kestrum
