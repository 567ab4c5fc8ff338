// One parsed JSON document, for checks that walk it without making Python
// objects: its values are read in place from the tape its parser wrote
// (json_value.hpp). The document owns the parser whose tape and strings its
// values point into, or, for the rare document that only the exact parser
// takes, the tape that parser wrote.
#pragma once

#include <optional>
#include <string_view>

#include "kestrum/json/json_value.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/json/parser_lease.hpp"
#include "kestrum/json/tape_writer.hpp"

namespace kestrum::json {

class JsonDocument {
public:
    JsonDocument() = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Parses text; false when it is not one well-formed document, or when
    // go_on, asked now and then by the exact parser, stopped it (stopped()).
    // The first error is worked out only when `error` is given (and then put
    // there). Throws std::bad_alloc.
    bool parse(std::string_view text, ParseError* error = nullptr, GoOn go_on = {});
    // Whether the last parse was stopped by its go_on.
    bool stopped() const noexcept { return stopped_; }

    // The root of the last successful parse (null before any), valid until
    // the next parse or the end of the document.
    JsonValue root() const noexcept { return tape_ ? JsonValue(*tape_, Tape::ROOT) : JsonValue(); }

private:
    ParserLease lease_;
    std::optional<TapeWriter> exact_;
    std::optional<Tape> tape_;
    bool stopped_ = false;
};

}  // namespace kestrum::json
