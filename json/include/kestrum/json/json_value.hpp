// The parsed tree of one JSON document. Nodes are small trivially copyable
// values; arrays, objects and texts point into storage owned by the
// JsonDocument that built them (or into the document's own bytes), so a tree
// is only valid while that document lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrum::json {

enum class JsonKind : std::uint8_t { Null, Bool, Int, BigInt, Float, Str, Array, Object };

struct JsonEntry;

class JsonValue {
public:
    constexpr JsonValue() noexcept = default;

    static constexpr JsonValue null() noexcept { return JsonValue(); }
    static constexpr JsonValue boolean(bool b) noexcept {
        JsonValue v(JsonKind::Bool, 0);
        v.u_.b = b;
        return v;
    }
    static constexpr JsonValue integer(std::int64_t i) noexcept {
        JsonValue v(JsonKind::Int, 0);
        v.u_.i = i;
        return v;
    }
    // An integer outside the signed 64-bit range, kept as its decimal text
    // (an optional minus sign, then digits without a leading zero).
    static constexpr JsonValue big_integer(std::string_view text) noexcept {
        return text_value(JsonKind::BigInt, text);
    }
    static constexpr JsonValue floating(double d) noexcept {
        JsonValue v(JsonKind::Float, 0);
        v.u_.d = d;
        return v;
    }
    static constexpr JsonValue string(std::string_view text) noexcept { return text_value(JsonKind::Str, text); }
    static constexpr JsonValue array(const JsonValue* items, std::size_t n) noexcept {
        JsonValue v(JsonKind::Array, n);
        v.u_.items = items;
        return v;
    }
    static constexpr JsonValue object(const JsonEntry* entries, std::size_t n) noexcept {
        JsonValue v(JsonKind::Object, n);
        v.u_.entries = entries;
        return v;
    }

    constexpr JsonKind kind() const noexcept { return static_cast<JsonKind>(bits_ & ((1u << KIND_BITS) - 1)); }
    constexpr bool as_bool() const noexcept { return u_.b; }
    constexpr std::int64_t as_int() const noexcept { return u_.i; }
    constexpr double as_float() const noexcept { return u_.d; }
    // Str: the text with escapes resolved (valid UTF-8). BigInt: the decimal text.
    constexpr std::string_view text() const noexcept { return {u_.s, size()}; }
    // Array: its elements in document order.
    constexpr std::span<const JsonValue> items() const noexcept { return {u_.items, size()}; }
    // Object: its entries in document order; a repeated key gives two entries.
    std::span<const JsonEntry> entries() const noexcept;

private:
    // The kind and the size share one word, which keeps a node at 16 bytes:
    // a large document's tree is several times its size, and every byte of
    // it is written and read again.
    static constexpr unsigned KIND_BITS = 8;

    constexpr JsonValue(JsonKind kind, std::size_t size) noexcept
        : bits_(static_cast<std::uint64_t>(size) << KIND_BITS | static_cast<std::uint64_t>(kind)) {}
    static constexpr JsonValue text_value(JsonKind kind, std::string_view text) noexcept {
        JsonValue v(kind, text.size());
        v.u_.s = text.data();
        return v;
    }
    constexpr std::size_t size() const noexcept { return static_cast<std::size_t>(bits_ >> KIND_BITS); }

    std::uint64_t bits_ = static_cast<std::uint64_t>(JsonKind::Null);
    union Payload {
        bool b;
        std::int64_t i;
        double d;
        const char* s;
        const JsonValue* items;
        const JsonEntry* entries;
    } u_{.i = 0};
};

struct JsonEntry {
    std::string_view key;
    JsonValue value;
};

static_assert(sizeof(JsonValue) == 16);

inline std::span<const JsonEntry> JsonValue::entries() const noexcept { return {u_.entries, size()}; }

}  // namespace kestrum::json
