// What the decisions of the schema algebra may learn about Python values, and
// what one decision carries. The algebra never touches a Python object: every
// fact about pooled constants (classes, literals, bounds) comes through an
// Oracle, so the decisions run and are tested without Python.
#pragma once

#include <cstdint>
#include <span>

#include "kestrum/schema.hpp"

namespace kestrum {

// Three-valued answer of the oracle. Only Yes is ever acted on: No and Unknown
// both mean "not proven".
enum class Verdict : std::uint8_t {
    No = 0,
    Yes = 1,
    Unknown = 2,
};

// How pool value i orders against pool value j (the byte read as signed).
enum class Comparison : std::int8_t {
    Less = -1,
    Equal = 0,
    Greater = 1,
    Incomparable = -2,
};

// The questions the algebra asks about pooled values. An implementation is
// borrowed for one decision and never copied or destroyed through this
// interface. Every operation answers; an implementation folds its own errors
// into No, Unknown or Incomparable.
class Oracle {
public:
    // Yes only when every value of `left` is a value of `right`.
    virtual Verdict relation(const SchemaNode& left, const SchemaNode& right) = 0;
    // The order of pool value i relative to pool value j; Incomparable when no
    // order holds, on any error, or for an index out of range.
    virtual Comparison compare(Index i, Index j) = 0;
    // Yes only when no integer lies between the two pooled bounds, each bound
    // inclusive or exclusive as flagged.
    virtual Verdict int_range_empty(Index lower, bool lower_exclusive, Index upper, bool upper_exclusive) = 0;

protected:
    Oracle() = default;
    Oracle(const Oracle&) = default;
    Oracle& operator=(const Oracle&) = default;
    ~Oracle() = default;
};

// The start value of the work counter of one schema question. Every entry of
// the emptiness and the inclusion decisions costs one unit, and so does every
// constraint that a test of bounds or lengths reads and every `compare` it
// asks; at 0 every further step answers "not proven" at once.
inline constexpr std::uint32_t WORK_BUDGET = 1'000'000;

// What every inclusion step carries. Read-only during a decision; only the
// counter it points to changes. `definitions[i]` is what Ref(i) denotes.
struct DecisionContext {
    Oracle& oracle;
    std::span<const SchemaNode> definitions;
    std::uint32_t& budget;
};

}  // namespace kestrum
