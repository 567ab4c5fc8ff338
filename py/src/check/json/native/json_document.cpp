#include "check/json/native/json_document.hpp"

#include <charconv>
#include <cstring>

#include "check/json/native/parse_document.hpp"

namespace kestrum::json {

namespace {

// Pending elements live on two stacks; a closed container moves its own
// elements into one arena block, so the tree costs one block per container.
class TreeBuilder {
public:
    static constexpr bool BUILDS = true;
    using Value = JsonValue;

    explicit TreeBuilder(std::pmr::memory_resource& arena) noexcept : arena_(arena) {}

    bool make_null(Value& out) noexcept { return out = JsonValue::null(), true; }
    bool make_bool(bool b, Value& out) noexcept { return out = JsonValue::boolean(b), true; }
    bool make_int(std::int64_t i, Value& out) noexcept { return out = JsonValue::integer(i), true; }
    bool make_uint(std::uint64_t u, Value& out) {
        // Above INT64_MAX: the tree keeps such integers as text, like any big one.
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, u);
        (void)ec;
        out = JsonValue::big_integer(copy({digits, static_cast<std::size_t>(end - digits)}));
        return true;
    }
    bool make_big_int(std::string_view text, Value& out) noexcept { return out = JsonValue::big_integer(text), true; }
    bool make_float(double d, Value& out) noexcept { return out = JsonValue::floating(d), true; }
    bool make_string(std::string_view s, bool stable, Value& out) {
        out = JsonValue::string(stable ? s : copy(s));
        return true;
    }

    std::size_t open_array() noexcept { return items_.size(); }
    std::size_t open_object() noexcept { return entries_.size(); }
    bool push_item(Value&& v) {
        items_.push_back(v);
        return true;
    }
    bool push_entry(std::string_view key, bool stable, Value&& v) {
        entries_.push_back(JsonEntry{stable ? key : copy(key), v});
        return true;
    }
    bool close_array(std::size_t mark, Value& out) {
        const std::size_t n = items_.size() - mark;
        out = JsonValue::array(move_out(items_, mark), n);
        return true;
    }
    bool close_object(std::size_t mark, Value& out) {
        const std::size_t n = entries_.size() - mark;
        out = JsonValue::object(move_out(entries_, mark), n);
        return true;
    }
    void clear() noexcept {
        items_.clear();
        entries_.clear();
    }

private:
    template <class T>
    const T* move_out(std::vector<T>& stack, std::size_t mark) {
        const std::size_t n = stack.size() - mark;
        if (n == 0)
            return nullptr;
        T* p = static_cast<T*>(arena_.allocate(n * sizeof(T), alignof(T)));
        std::memcpy(static_cast<void*>(p), stack.data() + mark, n * sizeof(T));
        stack.resize(mark);
        return p;
    }

    std::string_view copy(std::string_view s) {
        if (s.empty())
            return {};
        char* p = static_cast<char*>(arena_.allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }

    std::pmr::memory_resource& arena_;
    std::vector<JsonValue> items_;
    std::vector<JsonEntry> entries_;
};

}  // namespace

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

bool JsonDocument::parse(std::string_view text) {
    root_ = JsonValue::null();
    arena_.release();
    TreeBuilder builder(arena_);
    JsonValue root;
    if (parse_document(text, lease_, builder, root, nullptr) != Outcome::Ok)
        return false;
    root_ = root;
    return true;
}

}  // namespace kestrum::json
