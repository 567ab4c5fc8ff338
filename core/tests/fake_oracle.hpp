// A stand-in for the pool oracle, for tests of the decisions: pooled values are
// numbers (or values that order against nothing), and the leaf inclusions the
// oracle proves are declared by the test. It counts and logs what it is asked.
// Also the state of one question and the few node builders that the decision
// tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrum/oracle.hpp"
#include "kestrum/order.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::fakes {

class FakeOracle final : public Oracle {
public:
    // nullopt: a value that neither equals nor orders against anything.
    std::vector<std::optional<double>> pool;
    // (left, right, answer): what relation answers for structurally equal
    // arguments; Unknown for every other pair.
    std::vector<std::tuple<SchemaNode, SchemaNode, Verdict>> relations;

    int relation_calls = 0;
    std::vector<std::pair<Index, Index>> compares;
    std::vector<std::tuple<Index, bool, Index, bool>> ranges;

    Index add(std::optional<double> value) {
        pool.push_back(value);
        return pool.size() - 1;
    }

    void declare(SchemaNode left, SchemaNode right, Verdict v = Verdict::Yes) {
        relations.emplace_back(std::move(left), std::move(right), v);
    }

    Verdict relation(const SchemaNode& left, const SchemaNode& right) override {
        ++relation_calls;
        for (const auto& [l, r, v] : relations) {
            if (node_eq(l, left) && node_eq(r, right))
                return v;
        }
        return Verdict::Unknown;
    }

    Comparison compare(Index i, Index j) override {
        compares.emplace_back(i, j);
        auto a = value(i), b = value(j);
        if (!a || !b)
            return Comparison::Incomparable;
        if (*a == *b)
            return Comparison::Equal;
        if (*a < *b)
            return Comparison::Less;
        if (*a > *b)
            return Comparison::Greater;
        return Comparison::Incomparable;  // NaN
    }

    Verdict int_range_empty(Index lower, bool lower_exclusive, Index upper, bool upper_exclusive) override {
        ranges.emplace_back(lower, lower_exclusive, upper, upper_exclusive);
        auto lo = value(lower), hi = value(upper);
        if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi))
            return Verdict::Unknown;
        double smallest = lower_exclusive ? std::floor(*lo) + 1 : std::ceil(*lo);
        double largest = upper_exclusive ? std::ceil(*hi) - 1 : std::floor(*hi);
        return smallest > largest ? Verdict::Yes : Verdict::No;
    }

private:
    std::optional<double> value(Index i) const { return i < pool.size() ? pool[i] : std::nullopt; }
};

// What one decision question runs against: the oracle, the definitions that
// Refs name, and the work counter, full at the start.
struct DecisionFixture {
    FakeOracle oracle;
    std::vector<SchemaNode> definitions;
    std::uint32_t budget = WORK_BUDGET;

    std::uint32_t spent() const { return WORK_BUDGET - budget; }
};

// ---- Node builders ----------------------------------------------------------

namespace build {

inline SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
inline SequenceItem star(SequenceItem c) { return item::Star{std::move(c)}; }
inline SequenceItem concat(std::vector<SequenceItem> c) { return item::Concat{std::move(c)}; }
inline SequenceItem alt(std::vector<SequenceItem> c) { return item::Alt{std::move(c)}; }

inline SchemaNode list_of(SchemaNode element) { return node::Sequence{false, star(one(std::move(element)))}; }
inline SchemaNode list(SequenceItem it) { return node::Sequence{false, std::move(it)}; }
inline SchemaNode tuple(SequenceItem it) { return node::Sequence{true, std::move(it)}; }

inline SchemaNode set_of(SchemaNode n) { return node::Set{std::move(n)}; }
inline SchemaNode frozenset_of(SchemaNode n) { return node::FrozenSet{std::move(n)}; }
inline SchemaNode unite(std::vector<SchemaNode> m) { return node::Union{std::move(m)}; }
inline SchemaNode meet(std::vector<SchemaNode> m) { return node::Intersection{std::move(m)}; }
inline SchemaNode negate(SchemaNode n) { return node::Complement{std::move(n)}; }
inline SchemaNode literal(Index i) { return node::Literal{i}; }
inline SchemaNode instance(Index c) { return node::Instance{c}; }
inline SchemaNode ref(Index i) { return node::Ref{i}; }
inline SchemaNode refine(SchemaNode base, std::vector<Constraint> cs) {
    return node::Constrained{std::move(base), std::move(cs)};
}

inline Field field(std::string name, SchemaNode n, bool required = true) {
    return Field{std::move(name), std::move(n), required};
}
inline SchemaNode record(std::vector<Field> fields, std::vector<Pair> pairs = {}) {
    return node::Dict{std::move(fields), std::move(pairs)};
}
inline SchemaNode object(Index cls, std::vector<Field> attributes) { return node::Object{cls, std::move(attributes)}; }

}  // namespace build

}  // namespace kestrum::fakes
