// Pure facts about the nodes of one inclusion question, remembered by node
// address for the length of the question: a structural fingerprint, the cell
// mask, and structural equality of two nodes. The nodes a question reaches are
// borrowed from trees that outlive it and never change during it, so an
// address names one structure throughout. None of this changes an answer or
// its cost in budget; it keeps the work that the budget does not count (the
// cell masks of wide unions, structural comparisons of large nodes met again
// and again) from growing with the square of the schema.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "kestrum/emptiness.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::decision {

class NodeFacts {
public:
    // Equal for structurally equal nodes (node_eq); different values prove
    // the nodes different.
    std::uint64_t fingerprint(const SchemaNode& node);
    Atomicity atom(const SchemaNode& node);
    // node_eq, answered from fingerprints where they differ.
    bool equal(const SchemaNode& a, const SchemaNode& b);
    // item_eq, the same way.
    bool item_equal(const SequenceItem& a, const SequenceItem& b);

private:
    struct Facts {
        std::uint64_t fingerprint = 0;
        Atomicity atom{false, 0};
        bool has_fingerprint = false;
        bool has_atom = false;
    };
    struct PairHash {
        std::size_t operator()(const std::pair<const SchemaNode*, const SchemaNode*>& p) const noexcept;
    };

    std::uint64_t compute_fingerprint(const SchemaNode& node);
    std::uint64_t item_fingerprint(const SequenceItem& item);
    std::uint64_t fields_fingerprint(std::uint64_t h, const std::vector<Field>& fields);

    std::unordered_map<const SchemaNode*, Facts> nodes_;
    std::unordered_map<std::pair<const SchemaNode*, const SchemaNode*>, bool, PairHash> equal_;
};

}  // namespace kestrum::decision
