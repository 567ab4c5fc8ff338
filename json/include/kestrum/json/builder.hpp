// What both parsers hand the values they read to. A builder turns them into
// its own values (tree nodes, Python objects, nothing at all), keeping the
// pending elements of open containers on a stack of its own:
//
//   static constexpr bool BUILDS;                false: values are never looked at
//   using Value = ...;                           default-constructible, movable
//   bool make_null(Value&); make_bool(bool, Value&);
//   bool make_int(std::int64_t, Value&); make_uint(std::uint64_t, Value&)  (above INT64_MAX)
//   bool make_big_int(std::string_view text, Value&)     decimal text, optional '-'
//   bool make_float(double, Value&);
//   bool make_string(std::string_view utf8, bool stable, Value&)
//   std::size_t open_array(); open_object();     mark of a new container
//   bool push_item(Value&&);
//   bool push_key(std::string_view key, bool stable);   an object member's key, before its value
//   bool push_entry(std::string_view key, bool stable, Value&&);   the member, after its value
//   bool close_array(std::size_t mark, Value&); close_object(std::size_t mark, Value&);
//   void clear();                                drop everything pending after a failure
//
// A text is `stable` when it stays valid for the whole parse call (it points
// into the document or into the parser's lease); otherwise the builder must
// copy it before returning. A false answer means the builder itself failed
// (a Python exception is set); the parse stops with BuilderFailed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrum::json {

// Nesting: the outermost value is at level 1; a non-empty container at a
// level above this one is malformed.
inline constexpr unsigned JSON_DEPTH_LIMIT = 200;

enum class Outcome : std::uint8_t { Ok, Malformed, BuilderFailed };

// What a builder that works long asks its caller every EVERY values: whether
// to go on. The caller may look at pending signals there; a false answer
// stops the parse as a failure of the builder. No hook: always go on.
struct GoOn {
    static constexpr std::uint32_t EVERY = 16384;
    bool (*ask)(void* context) noexcept = nullptr;
    void* context = nullptr;

    bool operator()() const noexcept { return !ask || ask(context); }
};

// Counts the values a builder is handed and asks its GoOn every EVERY of them.
class GoOnCounter {
public:
    explicit GoOnCounter(GoOn go_on = {}) noexcept : go_on_(go_on) {}

    // One more value: whether to go on.
    bool operator()() noexcept {
        if (--until_ask_ != 0)
            return true;
        until_ask_ = GoOn::EVERY;
        return go_on_();
    }

private:
    GoOn go_on_;
    std::uint32_t until_ask_ = GoOn::EVERY;
};

// The builder of the error scan: it keeps nothing, and asks its GoOn as it goes.
struct NullBuilder {
    static constexpr bool BUILDS = false;
    GoOnCounter asks;
    struct Value {};
    bool make_null(Value&) noexcept { return true; }
    bool make_bool(bool, Value&) noexcept { return true; }
    bool make_int(std::int64_t, Value&) noexcept { return true; }
    bool make_uint(std::uint64_t, Value&) noexcept { return true; }
    bool make_big_int(std::string_view, Value&) noexcept { return true; }
    bool make_float(double, Value&) noexcept { return true; }
    bool make_string(std::string_view, bool, Value&) noexcept { return true; }
    std::size_t open_array() noexcept { return 0; }
    std::size_t open_object() noexcept { return 0; }
    bool push_item(Value&&) noexcept { return asks(); }
    bool push_key(std::string_view, bool) noexcept { return true; }
    bool push_entry(std::string_view, bool, Value&&) noexcept { return asks(); }
    bool close_array(std::size_t, Value&) noexcept { return true; }
    bool close_object(std::size_t, Value&) noexcept { return true; }
    void clear() noexcept {}
};

}  // namespace kestrum::json
