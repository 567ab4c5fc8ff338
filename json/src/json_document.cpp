#include "kestrum/json/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "kestrum/json/parse_document.hpp"

namespace kestrum::json {

namespace {

// Pending elements live on two stacks; a closed container moves its own
// elements into one arena block, so the tree costs one block per container.
class TreeBuilder {
public:
    static constexpr bool BUILDS = true;
    using Value = JsonValue;

    explicit TreeBuilder(TreeArena& arena) noexcept : arena_(arena) {}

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

    TreeArena& arena_;
    std::vector<JsonValue> items_;
    std::vector<JsonEntry> entries_;
};

// The fast route: the tape of simdjson's DOM parser already knows the size of
// every container, so each one gets its arena block at once and its elements
// are written straight into it. Rejects (without detail) what the fast parser
// rejected and what the walk adds to it: the nesting rule and overlong big
// integers. It is not a builder of the exact parser: a builder is told of a
// container's elements one by one and cannot size its block up front.
class TreeFromTape {
public:
    explicit TreeFromTape(TreeArena& arena) noexcept : arena_(arena) {}

    bool value(simdjson::dom::element e, unsigned level, JsonValue& out) {
        using simdjson::dom::element_type;
        switch (e.type()) {
            case element_type::ARRAY:
                return stack::with_stack([&] { return array(e.get_array().value_unsafe(), level, out); });
            case element_type::OBJECT:
                return stack::with_stack([&] { return object(e.get_object().value_unsafe(), level, out); });
            case element_type::INT64:
                out = JsonValue::integer(e.get_int64().value_unsafe());
                return true;
            case element_type::UINT64: {
                char digits[24];
                auto [end, ec] = std::to_chars(digits, digits + sizeof digits, e.get_uint64().value_unsafe());
                (void)ec;
                out = JsonValue::big_integer(copy({digits, static_cast<std::size_t>(end - digits)}));
                return true;
            }
            case element_type::DOUBLE:
                out = JsonValue::floating(e.get_double().value_unsafe());
                return true;
            // Texts in the parser's string buffer stay put while the document lives.
            case element_type::STRING:
                out = JsonValue::string(e.get_string().value_unsafe());
                return true;
            case element_type::BOOL:
                out = JsonValue::boolean(e.get_bool().value_unsafe());
                return true;
            case element_type::NULL_VALUE:
                out = JsonValue::null();
                return true;
            case element_type::BIGINT: {
                std::string_view text = e.get_bigint().value_unsafe();
                if (!is_accepted_big_integer(text))
                    return false;
                out = JsonValue::big_integer(text);
                return true;
            }
        }
        return false;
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

    // array and object differ only in the type of their slots; each is kept a
    // plain loop of its own on this fast path.
    bool array(simdjson::dom::array a, unsigned level, JsonValue& out) {
        const std::size_t n = count(a);
        if (n == 0) {
            out = JsonValue::array(nullptr, 0);
            return true;
        }
        if (level > JSON_DEPTH_LIMIT)
            return false;
        auto* items = static_cast<JsonValue*>(arena_.allocate(n * sizeof(JsonValue), alignof(JsonValue)));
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
        auto* entries = static_cast<JsonEntry*>(arena_.allocate(n * sizeof(JsonEntry), alignof(JsonEntry)));
        std::size_t i = 0;
        for (simdjson::dom::key_value_pair field : o) {
            JsonEntry* slot = ::new (static_cast<void*>(entries + i++)) JsonEntry{field.key, JsonValue()};
            if (!value(field.value, level + 1, slot->value))
                return false;
        }
        out = JsonValue::object(entries, n);
        return true;
    }

    std::string_view copy(std::string_view s) {
        char* p = static_cast<char*>(arena_.allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }

    TreeArena& arena_;
};

}  // namespace

JsonDocument::JsonDocument() : arena_(lease_.tree_block()) {}

JsonDocument::~JsonDocument() {
    reset();
    if (most_ > lease_.tree_block().size())
        lease_.want_tree_block(most_);
}

void JsonDocument::reset() noexcept {
    most_ = std::max(most_, arena_.used());
    arena_.release();
}

bool JsonDocument::parse(std::string_view text, ParseError* error) {
    root_ = JsonValue::null();
    reset();
    if (!starts_with_bom(text) && text.size() <= MAX_FAST_DOCUMENT) {
        simdjson::dom::element doc;
        const simdjson::error_code code = lease_.parse(text).get(doc);
        // Past the fast parser, only the nesting rule and the length of big
        // integers can still reject the document.
        bool malformed = proves_malformed(code);
        if (!code) {
            // A large document's tree starts in the memory of its copy, which
            // is touched already, rather than in fresh pages (and not in the
            // retained block, which it would outgrow anyway).
            if (std::span<std::byte> spare = lease_.spare_block(); !spare.empty())
                arena_.restart(spare);
            TreeFromTape tree(arena_);
            JsonValue root;
            if (tree.value(doc, 1, root)) {
                root_ = root;
                return true;
            }
            malformed = true;
        }
        reset();
        // Malformed for certain: only the message is left to find, when it is wanted.
        if (malformed && !error)
            return false;
        if (malformed) {
            if (std::optional<ParseError> found = find_parse_error(text)) {
                *error = *found;
                return false;
            }
        }
    }
    // Beyond the fast parser (a float outside the double range, a document
    // too large for it), or malformed: the exact parser decides, and builds
    // the tree when it can.
    TreeBuilder builder(arena_);
    ExactParser<TreeBuilder> parser(text, builder);
    JsonValue root;
    if (parser.parse(root) != Outcome::Ok) {
        if (error)
            *error = parser.error();
        return false;
    }
    root_ = root;
    return true;
}

}  // namespace kestrum::json
