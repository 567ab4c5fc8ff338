// A builder of the exact parser (builder.hpp) that writes the tape the fast
// parser writes (tape.hpp): the rare documents that only the exact parser
// reads are then read like every other. Values go onto the tape in document
// order as they are read, a member's key before its value; a container's
// first word is filled in when it closes. Every text is copied into the
// writer's string buffer, in simdjson's layout (a 32-bit length, the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrum/json/builder.hpp"
#include "kestrum/json/tape.hpp"

namespace kestrum::json {

class TapeWriter {
public:
    static constexpr bool BUILDS = true;
    struct Value {};

    // wide: the document may hold more words than 32-bit indexes reach
    // (tape.hpp); go_on is asked as values are written (builder.hpp).
    explicit TapeWriter(bool wide = false, GoOn go_on = {}) : asks_(go_on) { start(wide); }

    bool make_null(Value&) { return put(Tape::Null, 0), true; }
    bool make_bool(bool b, Value&) { return put(b ? Tape::True : Tape::False, 0), true; }
    bool make_int(std::int64_t i, Value&) { return number(Tape::Int64, static_cast<std::uint64_t>(i)), true; }
    bool make_uint(std::uint64_t u, Value&) { return number(Tape::Uint64, u), true; }
    bool make_big_int(std::string_view text, Value&) { return put(Tape::BigInt, copy(text)), true; }
    bool make_float(double d, Value&);
    bool make_string(std::string_view s, bool, Value&) { return put(Tape::String, copy(s)), true; }

    std::size_t open_array() { return open(Tape::Array); }
    std::size_t open_object() { return open(Tape::Object); }
    bool push_item(Value&&) noexcept { return ++counts_.back(), asks_(); }
    // A member's key, before its value; push_entry counts the member after it.
    bool push_key(std::string_view key, bool) { return put(Tape::String, copy(key)), true; }
    bool push_entry(std::string_view, bool, Value&&) noexcept { return ++counts_.back(), asks_(); }
    bool close_array(std::size_t mark, Value&) { return close(mark, Tape::ArrayEnd), true; }
    bool close_object(std::size_t mark, Value&) { return close(mark, Tape::ObjectEnd), true; }
    // Back to an empty tape, after a failure.
    void clear() { start(wide_); }

    // After the root value: the tape, valid while the writer lives and is not written again.
    Tape finish();

private:
    void start(bool wide);
    void put(Tape::Type type, std::uint64_t payload) { words_.push_back(std::uint64_t(type) << 56 | payload); }
    void number(Tape::Type type, std::uint64_t bits) {
        put(type, 0);
        words_.push_back(bits);
    }
    std::uint64_t copy(std::string_view text);
    std::size_t open(Tape::Type type) {
        put(type, 0);
        counts_.push_back(0);
        return words_.size() - 1;
    }
    void close(std::size_t mark, Tape::Type type);

    std::vector<std::uint64_t> words_;
    std::vector<std::uint8_t> strings_;
    std::vector<std::uint64_t> counts_;  // of the open containers
    bool wide_ = false;
    GoOnCounter asks_;
};

}  // namespace kestrum::json
