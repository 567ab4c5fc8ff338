// One parsed JSON document as a JsonValue tree, for checks that walk the
// document without making Python objects. The document owns the tree's
// storage and the parser whose buffers its strings point into; strings
// without escapes may also point into the parsed text, which must therefore
// outlive the document.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kestrum/json/json_value.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/json/parser_lease.hpp"
#include "kestrum/json/tree_arena.hpp"

namespace kestrum::json {

class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Parses text into the tree; false when it is not one well-formed
    // document. The first error is worked out only when `error` is given
    // (and then put there). Throws std::bad_alloc.
    bool parse(std::string_view text, ParseError* error = nullptr);

    // The root of the last successful parse (null before any).
    const JsonValue& root() const noexcept { return root_; }

private:
    void reset() noexcept;

    ParserLease lease_;
    TreeArena arena_;
    std::size_t most_ = 0;  // the largest tree of this document's parses
    JsonValue root_;
};

}  // namespace kestrum::json
