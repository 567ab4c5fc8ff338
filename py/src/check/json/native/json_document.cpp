#include "check/json/native/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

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

    // Arena storage for n elements, not yet constructed.
    template <class T>
    T* block(std::size_t n) {
        return static_cast<T*>(arena_.allocate(n * sizeof(T), alignof(T)));
    }

private:
    template <class T>
    const T* move_out(std::vector<T>& stack, std::size_t mark) {
        const std::size_t n = stack.size() - mark;
        if (n == 0)
            return nullptr;
        T* p = block<T>(n);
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

// The fast route: the tape of simdjson's DOM parser already knows the size of
// every container, so each one gets its arena block at once and its elements
// are written straight into it. Rejects (without detail) what the fast parser
// rejected and what the walk adds to it: the nesting rule and overlong big
// integers.
class TreeFromTape {
public:
    // Scalars and blocks come from the builder of the exact route.
    explicit TreeFromTape(TreeBuilder& builder) noexcept : b_(builder) {}

    bool value(simdjson::dom::element e, unsigned level, JsonValue& out) {
        using simdjson::dom::element_type;
        switch (e.type()) {
        case element_type::ARRAY:
            return stack::with_stack([&] { return array(e.get_array().value_unsafe(), level, out); });
        case element_type::OBJECT:
            return stack::with_stack([&] { return object(e.get_object().value_unsafe(), level, out); });
        default: return dom_scalar(e, b_, out) == Outcome::Ok;
        }
    }

private:
    // The tape's count saturates; past it the elements are counted.
    template <class C>
    static std::size_t count(const C& c) noexcept {
        std::size_t n = c.size();
        if (n >= 0xFFFFFF) {
            n = 0;
            for ([[maybe_unused]] auto item : c)
                ++n;
        }
        return n;
    }

    bool array(simdjson::dom::array a, unsigned level, JsonValue& out) {
        const std::size_t n = count(a);
        if (n == 0) {
            out = JsonValue::array(nullptr, 0);
            return true;
        }
        if (level > JSON_DEPTH_LIMIT)
            return false;
        JsonValue* items = b_.block<JsonValue>(n);
        std::size_t i = 0;
        for (simdjson::dom::element child : a) {
            JsonValue* slot = ::new (static_cast<void*>(items + i++)) JsonValue();
            if (!value(child, level + 1, *slot))
                return false;
        }
        out = JsonValue::array(items, n);
        return true;
    }

    bool object(simdjson::dom::object o, unsigned level, JsonValue& out) {
        const std::size_t n = count(o);
        if (n == 0) {
            out = JsonValue::object(nullptr, 0);
            return true;
        }
        if (level > JSON_DEPTH_LIMIT)
            return false;
        JsonEntry* entries = b_.block<JsonEntry>(n);
        std::size_t i = 0;
        for (simdjson::dom::key_value_pair field : o) {
            JsonEntry* slot = ::new (static_cast<void*>(entries + i++)) JsonEntry{field.key, JsonValue()};
            if (!value(field.value, level + 1, slot->value))
                return false;
        }
        out = JsonValue::object(entries, n);
        return true;
    }

    TreeBuilder& b_;
};

}  // namespace

void* JsonDocument::Counted::do_allocate(std::size_t n, std::size_t align) {
    void* p = arena_.allocate(n, align);
    bytes += n + align - 1;
    return p;
}

JsonDocument::JsonDocument()
    : arena_(lease_.tree_block().data(), lease_.tree_block().size(), std::pmr::new_delete_resource()),
      counted_(arena_) {}

JsonDocument::~JsonDocument() {
    reset();
    if (most_ > lease_.tree_block().size())
        lease_.want_tree_block(most_);
}

void JsonDocument::reset() noexcept {
    most_ = std::max(most_, counted_.bytes);
    counted_.bytes = 0;
    arena_.release();
}

bool JsonDocument::parse(std::string_view text) {
    root_ = JsonValue::null();
    reset();
    if (starts_with_bom(text))
        return false;
    TreeBuilder builder(counted_);
    if (text.size() <= MAX_FAST_DOCUMENT) {
        simdjson::padded_string_view padded = lease_.pad(text);
        simdjson::dom::element doc;
        if (!lease_.parser().parse(padded.data(), padded.length(), false).get(doc)) {
            TreeFromTape tree(builder);
            JsonValue root;
            if (tree.value(doc, 1, root)) {
                root_ = root;
                return true;
            }
        }
        reset();
    }
    // Malformed, or beyond the fast parser (a float outside the double range):
    // the exact parser decides, and builds the tree when it can.
    ExactParser<TreeBuilder> parser(text, builder);
    JsonValue root;
    if (parser.parse(root) != Outcome::Ok)
        return false;
    root_ = root;
    return true;
}

}  // namespace kestrum::json
