#include "check/fast/native_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrum::py {

namespace {

enum class Order : std::uint8_t { Less, Equal, Greater, Unordered };

template <class T>
Order order_of(T a, T b) noexcept {
    return a < b ? Order::Less : a > b ? Order::Greater : a == b ? Order::Equal : Order::Unordered;
}

// An int against a float, exactly, as Python compares them: b = floor(b) + a
// fraction in [0, 1), and floor(b) fits in 64 bits once b lies in their range.
Order order_of(std::int64_t a, double b) noexcept {
    if (std::isnan(b))
        return Order::Unordered;
    if (b >= 9223372036854775808.0)
        return Order::Less;
    if (b < -9223372036854775808.0)
        return Order::Greater;
    const double floor_b = std::floor(b);
    const auto whole = static_cast<std::int64_t>(floor_b);
    if (a < whole)
        return Order::Less;
    if (a > whole)
        return Order::Greater;
    return floor_b == b ? Order::Equal : Order::Less;
}

Order reversed(Order o) noexcept { return o == Order::Less ? Order::Greater : o == Order::Greater ? Order::Less : o; }

bool holds(ConstraintTag tag, Order o) noexcept {
    switch (tag) {
        case ConstraintTag::Ge:
            return o == Order::Greater || o == Order::Equal;
        case ConstraintTag::Gt:
            return o == Order::Greater;
        case ConstraintTag::Le:
            return o == Order::Less || o == Order::Equal;
        case ConstraintTag::Lt:
            return o == Order::Less;
        default:
            return false;
    }
}

// A number as the checks read it: an exact int that fits, a bool as its int,
// or an exact float.
struct Number {
    bool is_float;
    std::int64_t i;
    double d;
};

std::optional<Number> number_of(PyObject* value) noexcept {
    PyTypeObject* t = Py_TYPE(value);
    if (t == &PyFloat_Type)
        return Number{true, 0, PyFloat_AS_DOUBLE(value)};
    if (t == &PyBool_Type)
        return Number{false, value == Py_True ? 1 : 0, 0};
    if (t != &PyLong_Type)
        return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return Number{false, v, 0};
}

std::optional<Number> number_of(const JsonValue& value) noexcept {
    switch (value.kind()) {
        case JsonKind::Int:
            return Number{false, value.as_int(), 0};
        case JsonKind::Bool:
            return Number{false, value.as_bool() ? 1 : 0, 0};
        case JsonKind::Float:
            return Number{true, 0, value.as_float()};
        default:
            return std::nullopt;  // a big integer among them
    }
}

Order order_of(const Number& value, const NativeConstraint& bound) noexcept {
    if (bound.constant == NativeConstraint::Constant::Int)
        return value.is_float ? reversed(order_of(bound.i, value.d)) : order_of(value.i, bound.i);
    return value.is_float ? order_of(value.d, bound.d) : order_of(value.i, bound.d);
}

// Whether value % divisor is falsy, as the value's own __mod__ answers; nothing
// where that __mod__ declines (an int with a float divisor).
std::optional<bool> is_multiple(const Number& value, const NativeConstraint& divisor) noexcept {
    if (!value.is_float) {
        if (divisor.constant != NativeConstraint::Constant::Int)
            return std::nullopt;
        // A zero divisor never reaches a schema; -1 divides everything (and
        // INT64_MIN % -1 would overflow).
        return divisor.i == -1 || value.i % divisor.i == 0;
    }
    const double d = divisor.constant == NativeConstraint::Constant::Int ? static_cast<double>(divisor.i) : divisor.d;
    // Python's float remainder is falsy exactly when fmod is zero: its sign
    // correction never turns a nonzero remainder into zero.
    return std::fmod(value.d, d) == 0.0;
}

// The number of code points of a UTF-8 text.
std::uint64_t code_points(std::string_view text) noexcept {
    std::uint64_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

template <class Length, class Text>
Settle check_all(const NativeChecks& checks, const std::optional<Number>& number, Length&& length,
                 Text&& text) noexcept {
    for (std::size_t k = 0; k < checks.count; ++k) {
        const NativeConstraint& c = checks.constraints[k];
        bool ok;
        switch (c.tag) {
            case ConstraintTag::MinLen:
            case ConstraintTag::MaxLen: {
                const std::optional<std::uint64_t> n = length();
                if (!n)
                    return Settle::Walk;
                ok = c.tag == ConstraintTag::MinLen ? *n >= c.n : *n <= c.n;
                break;
            }
            case ConstraintTag::Regex: {
                const std::optional<std::string_view> t = text();
                if (!t)
                    return Settle::Walk;
                ok = constraint_pattern_matches(*c.pattern, *t);
                break;
            }
            case ConstraintTag::MultipleOf: {
                if (!number)
                    return Settle::Walk;
                const std::optional<bool> multiple = is_multiple(*number, c);
                if (!multiple)
                    return Settle::Walk;
                ok = *multiple;
                break;
            }
            default:
                if (!number)
                    return Settle::Walk;
                ok = holds(c.tag, order_of(*number, c));
                break;
        }
        if (!ok)
            return Settle::Walk;
    }
    return Settle::Yes;
}

}  // namespace

Settle NativeChecks::settle(PyObject* value) const noexcept {
    if (ranges_ints() && int_in_range(value))
        return Settle::Yes;
    if (!base(value))
        return Settle::Walk;
    const std::optional<Number> number = number_of(value);
    return check_all(
        *this, number,
        [value]() -> std::optional<std::uint64_t> {
            PyTypeObject* t = Py_TYPE(value);
            if (t == &PyUnicode_Type)
                return static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(value));
            if (t == &PyBytes_Type)
                return static_cast<std::uint64_t>(PyBytes_GET_SIZE(value));
            return std::nullopt;
        },
        [value]() -> std::optional<std::string_view> {
            // A compact ASCII str is its own UTF-8, in place; any other is left
            // to the walk, which may have to make its UTF-8 form.
            if (Py_IS_TYPE(value, &PyUnicode_Type) && PyUnicode_IS_COMPACT_ASCII(value))
                return std::string_view(static_cast<const char*>(PyUnicode_DATA(value)),
                                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
            return std::nullopt;
        });
}

Settle NativeChecks::settle(const JsonValue& value) const noexcept {
    // A signed 64-bit integer against bounds alone: one range test, exact for
    // each of them. Wider integers are other tape types, left to the walk.
    if (ranges_ints() && value.type() == json::Tape::Int64) {
        const std::int64_t v = value.as_int();
        return low <= v && v <= high ? Settle::Yes : Settle::Walk;
    }
    if (!settled(base.admits(), value))
        return Settle::Walk;
    const std::optional<Number> number = number_of(value);
    return check_all(
        *this, number,
        [&value]() -> std::optional<std::uint64_t> {
            if (value.kind() == JsonKind::Str)
                return code_points(value.text());
            return std::nullopt;
        },
        [&value]() -> std::optional<std::string_view> {
            if (value.kind() == JsonKind::Str)
                return value.text();
            return std::nullopt;
        });
}

namespace {

// Whole numbers as set_int_range reads them: wide enough to hold a bound one
// step past the 64-bit ints each way, and that bound's +1 or -1, exactly.
using Wide = __int128;
constexpr Wide BELOW = Wide{std::numeric_limits<std::int64_t>::min()} - 1;
constexpr Wide ABOVE = Wide{std::numeric_limits<std::int64_t>::max()} + 1;

// A whole (or infinite) float: a 64-bit int, or BELOW or ABOVE for all past them,
// where every 64-bit int compares with it as with the float.
Wide wide(double whole) noexcept {
    if (whole >= 0x1p63)
        return ABOVE;
    if (whole < -0x1p63)
        return BELOW;
    return static_cast<std::int64_t>(whole);
}

// The 64-bit ints that meet every bound of checks, exactly, as [low, high]
// (empty as low > high): an int v >= d exactly when v >= ceil(d), v > d when
// v > floor(d), v <= d when v <= floor(d), v < d when v < ceil(d); a NaN
// bound admits no int.
void set_int_range(NativeChecks& checks) noexcept {
    Wide low = std::numeric_limits<std::int64_t>::min(), high = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < checks.count; ++k) {
        const NativeConstraint& c = checks.constraints[k];
        const bool is_int = c.constant == NativeConstraint::Constant::Int;
        const bool is_nan = !is_int && std::isnan(c.d);
        switch (c.tag) {
            case ConstraintTag::Ge:
                low = is_nan ? ABOVE : std::max(low, is_int ? Wide{c.i} : wide(std::ceil(c.d)));
                break;
            case ConstraintTag::Gt:
                low = is_nan ? ABOVE : std::max(low, (is_int ? Wide{c.i} : wide(std::floor(c.d))) + 1);
                break;
            case ConstraintTag::Le:
                high = is_nan ? BELOW : std::min(high, is_int ? Wide{c.i} : wide(std::floor(c.d)));
                break;
            case ConstraintTag::Lt:
                high = is_nan ? BELOW : std::min(high, (is_int ? Wide{c.i} : wide(std::ceil(c.d))) - 1);
                break;
            default:
                return;  // not a bound: no range
        }
    }
    checks.bounds_only = true;
    // Nonempty, the range lies within the 64-bit ints; empty, it is kept empty
    // in 64 bits.
    const bool empty = low > high;
    checks.low = empty ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(low);
    checks.high = empty ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(high);
}

}  // namespace

std::optional<NativeChecks> native_checks(const node::Constrained& node, std::span<const PyRef> pool,
                                          RegexCache* cache) {
    NativeChecks out;
    out.base = CellTest(cells_of(*node.base, pool).admits);
    if (out.base.admits() == 0 || node.constraints.size() > NativeChecks::MOST)
        return std::nullopt;
    for (const Constraint& c : node.constraints) {
        NativeConstraint& n = out.constraints[out.count++];
        n.tag = c.tag();
        switch (c.tag()) {
            case ConstraintTag::MinLen:
                n.constant = NativeConstraint::Constant::Length;
                n.n = c.get_if<constraint::MinLen>()->length;
                continue;
            case ConstraintTag::MaxLen:
                n.constant = NativeConstraint::Constant::Length;
                n.n = c.get_if<constraint::MaxLen>()->length;
                continue;
            case ConstraintTag::Regex: {
                std::shared_ptr<const ConstraintPattern> compiled =
                    cached_pattern(cache, c.get_if<constraint::Regex>()->pattern);
                if (!compiled)
                    return std::nullopt;  // it never matches: the walk says so
                n.constant = NativeConstraint::Constant::Pattern;
                n.pattern = compiled.get();
                out.patterns.push_back(std::move(compiled));
                continue;
            }
            case ConstraintTag::Predicate:
                return std::nullopt;
            default:
                break;
        }
        const std::optional<Index> i = c.pool_index();
        if (!i || *i >= pool.size())
            return std::nullopt;
        const std::optional<Number> constant = number_of(pool[*i].get());
        if (!constant)
            return std::nullopt;
        n.constant = constant->is_float ? NativeConstraint::Constant::Float : NativeConstraint::Constant::Int;
        if (constant->is_float)
            n.d = constant->d;
        else
            n.i = constant->i;
    }
    set_int_range(out);
    return out;
}

}  // namespace kestrum::py
