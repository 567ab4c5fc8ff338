// The state of one emptiness question, and the entries that the inclusion
// decision uses to ask about nodes it has not built: the complement of a node
// and the intersection of two nodes are decided exactly as if they had been
// built, at the same cost, without copying either node.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "kestrum/emptiness.hpp"
#include "node_classes.hpp"
#include "node_facts.hpp"

namespace kestrum::decision {

// The chain of definitions being expanded on the current path. A short chain
// is scanned; a long one gets a set, so that a long chain of definitions does
// not make each expansion cost its length.
class RefPath {
public:
    explicit RefPath(std::vector<Index>& stack) : stack_(stack) {}

    bool contains(Index index);
    void push(Index index);
    void pop();

private:
    static constexpr std::size_t SCAN_LIMIT = 32;

    std::vector<Index>& stack_;
    std::unordered_set<Index> indexed_;
    bool has_index_ = false;
};

struct EmptyQuestion {
    Oracle& oracle;
    std::span<const SchemaNode> definitions;
    RefPath& path;
    std::uint32_t& budget;
    NodeFacts& facts;
};

// Takes one unit of work; false when none is left.
inline bool charge(std::uint32_t& budget) {
    if (budget == 0)
        return false;
    --budget;
    return true;
}

// Takes `units` at once; when fewer are left, the counter empties and the
// answer is false, as if they had been taken one by one.
inline bool charge(std::uint32_t& budget, std::size_t units) {
    if (budget < units) {
        budget = 0;
        return false;
    }
    budget -= static_cast<std::uint32_t>(units);
    return true;
}

// The oracle's comparison as the decisions ask it: one unit per question put
// to the oracle, so that a refinement with many bounds cannot make a question
// run past its budget. None when no unit is left; nothing is asked then.
inline std::optional<Comparison> charged_compare(Oracle& oracle, std::uint32_t& budget, Index i, Index j) {
    if (!charge(budget))
        return std::nullopt;
    return oracle.compare(i, j);
}

inline constexpr EmptinessResult UNDECIDED{false, false, 0};

EmptinessResult decide_empty(const SchemaNode& node, EmptyQuestion& q);

// check_empty of Complement(inner), the complement not built.
EmptinessResult complement_empty(const SchemaNode& inner, EmptyQuestion& q);

// check_empty of an Intersection of these members, the intersection not built.
EmptinessResult intersection_empty(MemberView members, EmptyQuestion& q);

}  // namespace kestrum::decision
