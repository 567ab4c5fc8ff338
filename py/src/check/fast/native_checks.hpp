// Constraints decided without calling into Python: bounds and multiples whose
// constant is an exact int (within 64 bits), float or bool, lengths, and
// patterns, for a value of an exact built-in type that the constrained node's
// base settles by its cells. The answers are the Python operations' own: an int and a float
// compare exactly (no rounding of either), NaN compares false, -0.0 equals
// 0.0, and a multiple is asked of the value's own __mod__ (so an int is never
// a "multiple" of a float: int.__mod__ declines it). Everything else (big
// integers, subclasses, other constants, predicates, patterns) is left to the
// exact walk, and so is every failure, whose records only the walk writes.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "check/fast/constraint_pattern.hpp"
#include "check/fast/settle.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// One constraint with its constant read out of the pool.
struct NativeConstraint {
    enum class Constant : std::uint8_t { Int, Float, Length, Pattern };
    ConstraintTag tag;
    Constant constant;
    union {
        std::int64_t i;
        double d;
        std::uint64_t n;
        const ConstraintPattern* pattern;  // held by NativeChecks::patterns
    };
};

// The native form of a Constrained node: the cells its base settles, and each
// of its constraints.
struct NativeChecks {
    static constexpr std::size_t MOST = 6;
    CellTest base;
    std::uint8_t count = 0;
    std::array<NativeConstraint, MOST> constraints;
    // When every constraint is a bound: the 64-bit ints that meet them all,
    // exactly, as one range [low, high], empty as low > high. It answers for
    // the ints the interpreter keeps in one digit and for the JSON tape's
    // signed 64-bit integers.
    bool bounds_only = false;
    std::int64_t low = 0, high = 0;
    // The compiled patterns that the constraints point to.
    std::vector<std::shared_ptr<const ConstraintPattern>> patterns;

    // Whether value is a one-digit exact int that meets every bound: with
    // bounds_only, and a base that admits ints, a sufficient test.
    bool int_in_range(PyObject* value) const noexcept {
        if (!Py_IS_TYPE(value, &PyLong_Type))
            return false;
        auto* number = reinterpret_cast<PyLongObject*>(value);
        if (!PyUnstable_Long_IsCompact(number))
            return false;
        const std::int64_t v = PyUnstable_Long_CompactValue(number);
        return low <= v && v <= high;
    }
    // Whether int_in_range answers for the exact ints it reads.
    bool ranges_ints() const noexcept { return bounds_only && (base.admits() & CELL_INT); }

    // Yes when the base settles value and every constraint holds; Walk when
    // the value is not one this form decides, or fails (the walk then says why).
    Settle settle(PyObject* value) const noexcept;
    Settle settle(const JsonValue& value) const noexcept;
};

// The native form of a Constrained node, when every constraint has one and its
// base settles some cells; nothing otherwise. Patterns come from cache (the
// validator's compiled patterns, compiled into it when new), or are compiled
// on the spot without one.
std::optional<NativeChecks> native_checks(const node::Constrained& node, std::span<const PyRef> pool,
                                          RegexCache* cache);

}  // namespace kestrum::py
