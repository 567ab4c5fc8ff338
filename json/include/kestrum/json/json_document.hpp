// One parsed JSON document as a JsonValue tree, for checks that walk the
// document without making Python objects. The document owns the tree's
// storage and the parser whose buffers its strings point into; strings
// without escapes may also point into the parsed text, which must therefore
// outlive the document.
#pragma once

#include <memory_resource>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrum/json/json_value.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/json/parser_lease.hpp"

namespace kestrum::json {

class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Parses text into the tree; false when it is not one well-formed
    // document (no message is worked out). Throws std::bad_alloc.
    bool parse(std::string_view text);

    // The root of the last successful parse (null before any).
    const JsonValue& root() const noexcept { return root_; }

private:
    // The arena as the tree builders see it, counting what a tree takes, so
    // that the lease's block can be made just large enough for the next one.
    class Counted : public std::pmr::memory_resource {
    public:
        explicit Counted(std::pmr::memory_resource& arena) noexcept : arena_(arena) {}
        std::size_t bytes = 0;  // alignment included

    private:
        void* do_allocate(std::size_t n, std::size_t align) override;
        void do_deallocate(void*, std::size_t, std::size_t) override {}
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

        std::pmr::memory_resource& arena_;
    };

    void reset() noexcept;

    ParserLease lease_;
    std::pmr::monotonic_buffer_resource arena_;
    Counted counted_;
    std::size_t most_ = 0;  // the largest tree of this document's parses
    JsonValue root_;
};

}  // namespace kestrum::json
