// Pure facts about the nodes of one decision, remembered by address for the
// length of the question: structural fingerprints, cell masks, structural
// equality, and name tables of wide field lists. The nodes a question reaches
// are borrowed from trees that outlive it and never change during it, so an
// address names one structure throughout. None of this changes an answer or
// its cost in budget; it keeps the work that the budget does not count (cell
// masks of wide unions, comparisons of large nodes, scans of wide records, met
// again and again) from growing with the product of budget and schema size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

    // Field lists up to this length are scanned; longer ones get a table.
    static constexpr std::size_t FIELD_SCAN_LIMIT = 8;

    // The field of that name, byte for byte; of two with one name, the later.
    const Field* find_field(const std::vector<Field>& fields, std::string_view name);
    // Positions of the required fields of a list longer than FIELD_SCAN_LIMIT.
    std::span<const std::uint32_t> required_positions(const std::vector<Field>& fields);
    // Positions of the fields of `a` whose names `b` does not declare, for an
    // `a` longer than FIELD_SCAN_LIMIT.
    std::span<const std::uint32_t> undeclared_positions(const std::vector<Field>& a, const std::vector<Field>& b);

private:
    struct Facts {
        std::uint64_t fingerprint = 0;
        Atomicity atom{false, 0};
        bool has_fingerprint = false;
        bool has_atom = false;
    };
    struct FieldTable {
        std::unordered_map<std::string_view, const Field*> by_name;
        std::vector<std::uint32_t> required;
    };
    template <class T>
    struct PairHash {
        std::size_t operator()(const std::pair<const T*, const T*>& p) const noexcept;
    };

    std::uint64_t compute_fingerprint(const SchemaNode& node);
    std::uint64_t item_fingerprint(const SequenceItem& item);
    std::uint64_t fields_fingerprint(std::uint64_t h, const std::vector<Field>& fields);
    const FieldTable& table(const std::vector<Field>& fields);

    std::unordered_map<const SchemaNode*, Facts> nodes_;
    std::unordered_map<std::pair<const SchemaNode*, const SchemaNode*>, bool, PairHash<SchemaNode>> equal_;
    std::unordered_map<const std::vector<Field>*, FieldTable> tables_;
    std::unordered_map<std::pair<const std::vector<Field>*, const std::vector<Field>*>, std::vector<std::uint32_t>,
                       PairHash<std::vector<Field>>>
        undeclared_;
};

}  // namespace kestrum::decision
