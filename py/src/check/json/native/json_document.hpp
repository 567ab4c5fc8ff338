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

#include "check/json/native/json_value.hpp"
#include "check/json/native/parse_error.hpp"
#include "check/json/native/parser_lease.hpp"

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
    // What the tree asks of the allocator beyond the lease's block.
    class Overflow : public std::pmr::memory_resource {
    public:
        std::size_t bytes = 0;

    private:
        void* do_allocate(std::size_t n, std::size_t align) override;
        void do_deallocate(void* p, std::size_t n, std::size_t align) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    };

    ParserLease lease_;
    Overflow overflow_;
    std::pmr::monotonic_buffer_resource arena_;
    JsonValue root_;
};

}  // namespace kestrum::json
