// A value of a parsed JSON document, read in place from the document's tape
// (tape.hpp): two words, the tape and the index of the value's first word,
// so that a check walks what the parser wrote and no second tree is built.
// A value, and every value reached from it, is only valid while the document
// (JsonDocument, or whatever owns the tape) lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include "kestrum/json/tape.hpp"

namespace kestrum::json {

enum class JsonKind : std::uint8_t { Null, Bool, Int, BigInt, Float, Str, Array, Object };

struct JsonMember;
template <bool MEMBERS>
class JsonRange;
using JsonItems = JsonRange<false>;
using JsonMembers = JsonRange<true>;

class JsonValue {
public:
    // The null of no document.
    constexpr JsonValue() noexcept;
    constexpr JsonValue(const Tape& tape, std::size_t i) noexcept : tape_(&tape), i_(i) {}

    JsonKind kind() const noexcept {
        switch (tape_->type(i_)) {
            case Tape::Int64:
                return JsonKind::Int;
            case Tape::String:
                return JsonKind::Str;
            case Tape::Double:
                return JsonKind::Float;
            case Tape::Array:
                return JsonKind::Array;
            case Tape::Object:
                return JsonKind::Object;
            case Tape::True:
            case Tape::False:
                return JsonKind::Bool;
            case Tape::Uint64:
            case Tape::BigInt:
                return JsonKind::BigInt;
            default:
                return JsonKind::Null;
        }
    }
    Tape::Type type() const noexcept { return tape_->type(i_); }

    bool as_bool() const noexcept { return tape_->type(i_) == Tape::True; }
    std::int64_t as_int() const noexcept { return tape_->int64(i_); }
    double as_float() const noexcept { return tape_->float64(i_); }
    // Str: the text with escapes resolved (valid UTF-8). BigInt: its decimal
    // text, unless the integer fits 64 bits unsigned (as_uint64).
    std::string_view text() const noexcept { return tape_->text(i_); }
    // BigInt: the integer, when it fits 64 bits unsigned.
    std::optional<std::uint64_t> as_uint64() const noexcept {
        if (tape_->type(i_) != Tape::Uint64)
            return std::nullopt;
        return tape_->uint64(i_);
    }

    // Array, Object: the number of elements or members.
    std::size_t size() const noexcept { return tape_->count(i_); }
    // Array: its elements in document order.
    JsonItems items() const noexcept;
    // Object: its members in document order; a repeated key gives two members.
    JsonMembers members() const noexcept;

    // What names this value among the values of all live documents.
    const void* identity() const noexcept { return tape_->word(i_); }
    const Tape& tape() const noexcept { return *tape_; }
    std::size_t index() const noexcept { return i_; }

private:
    const Tape* tape_;
    std::size_t i_;
};

// An object's member: its key (a string value of the document) and its value.
struct JsonMember {
    JsonValue key;
    JsonValue value;
};

// The elements of an array (JsonItems) or the members of an object
// (JsonMembers), a forward range read off the tape.
template <bool MEMBERS>
class JsonRange {
public:
    using Item = std::conditional_t<MEMBERS, JsonMember, JsonValue>;

    class iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        iterator() noexcept = default;
        iterator(const Tape* tape, std::size_t i) noexcept : tape_(tape), i_(i) {}
        Item operator*() const noexcept {
            if constexpr (MEMBERS)
                return {JsonValue(*tape_, i_), JsonValue(*tape_, i_ + 1)};
            else
                return JsonValue(*tape_, i_);
        }
        iterator& operator++() noexcept {
            i_ = tape_->after(MEMBERS ? i_ + 1 : i_);  // a member's key is one word
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& o) const noexcept { return i_ == o.i_; }

    private:
        const Tape* tape_ = nullptr;
        std::size_t i_ = 0;
    };

    JsonRange(const Tape& tape, std::size_t at) noexcept : tape_(&tape), at_(at) {}
    iterator begin() const noexcept { return {tape_, at_ + 1}; }
    iterator end() const noexcept { return {tape_, tape_->close(at_)}; }
    bool empty() const noexcept { return at_ + 1 == tape_->close(at_); }

private:
    const Tape* tape_;
    std::size_t at_;
};

static_assert(std::forward_iterator<JsonItems::iterator>);
static_assert(std::forward_iterator<JsonMembers::iterator>);

// The tape of the document `null`, which the default value reads.
inline constexpr std::uint64_t NULL_DOCUMENT[] = {std::uint64_t{'r'} << 56 | 2, std::uint64_t{'n'} << 56,
                                                  std::uint64_t{'r'} << 56};
inline constexpr Tape NULL_TAPE{NULL_DOCUMENT, nullptr};

constexpr JsonValue::JsonValue() noexcept : tape_(&NULL_TAPE), i_(Tape::ROOT) {}

inline JsonItems JsonValue::items() const noexcept { return {*tape_, i_}; }
inline JsonMembers JsonValue::members() const noexcept { return {*tape_, i_}; }

}  // namespace kestrum::json
