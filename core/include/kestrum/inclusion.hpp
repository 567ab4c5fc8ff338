// Whether every value of one schema node is a value of another: the subtyping
// behind is_subtype_of and is_equivalent. Sound and incomplete: true only when
// the inclusion is proven; false when it fails, when no rule covers the pair,
// when the oracle declines a leaf, or when the work budget runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kestrum/oracle.hpp"
#include "kestrum/schema.hpp"

namespace kestrum {

namespace detail {
class InclusionQuestion;
}

// The inclusions being proven further up the current path, oldest first: an
// entry (left, right) is pushed when a Ref is unfolded and popped once that
// question is answered. Empty when a question starts, and restored on return.
// Entries borrow the two nodes instead of copying them: an entry is popped
// before the call that pushed it returns, so its nodes outlive it. They are
// indexed by a structural fingerprint, so that asking whether a pair is assumed
// does not scan the path.
class Assumptions {
public:
    struct Entry {
        const SchemaNode* left;
        const SchemaNode* right;
        std::uint64_t key;
    };

    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    std::span<const Entry> entries() const noexcept { return entries_; }

private:
    friend class detail::InclusionQuestion;

    void push(const SchemaNode& left, const SchemaNode& right, std::uint64_t key);
    void pop();

    std::vector<Entry> entries_;
    std::unordered_multimap<std::uint64_t, std::size_t> by_key_;
};

// a ⊆ b. Costs one unit of `context.budget` per call, on top of the emptiness
// questions and the tests of constraints that it asks.
bool is_subset(const SchemaNode& a, const SchemaNode& b, const DecisionContext& context, Assumptions& assumptions);

// Inclusion of sequence contents: every sequence that `a` matches, `b` matches.
bool item_subset(const SequenceItem& a, const SequenceItem& b, const DecisionContext& context,
                 Assumptions& assumptions);

// Inclusion of two dicts, by their fields and their key/value pairs.
bool record_subset(const node::Dict& a, const node::Dict& b, const DecisionContext& context, Assumptions& assumptions);

// Inclusion of two objects of the same class, by their attributes.
bool attributes_subset(const std::vector<Field>& a, const std::vector<Field>& b, const DecisionContext& context,
                       Assumptions& assumptions);

// a ⊆ Complement(c): a and c share no value.
bool subset_of_complement(const SchemaNode& a, const SchemaNode& c, const DecisionContext& context);

// Every constraint of `b` follows from some constraint of `a`. Costs one unit
// of `budget` per constraint of `a`, then per constraint of `b` and per
// constraint of `a` tried against it, and per `compare`; a budget that runs out
// leaves the answer false.
bool constraints_implied(std::span<const Constraint> b, std::span<const Constraint> a, Oracle& oracle,
                         std::uint32_t& budget);

}  // namespace kestrum
