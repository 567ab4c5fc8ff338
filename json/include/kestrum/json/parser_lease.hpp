// The fast parser and its padded input buffer, borrowed from a pool that the
// whole process shares for one call and given back afterwards. Borrowing
// (rather than using a parser in place) keeps a nested call on the same
// thread, from a finalizer or from user code run by a walk over a parsed
// document, off the buffers that the outer call still reads.
//
// The pool keeps a few parsers with buffers for documents up to
// RETAINED_CAPACITY bytes, however many threads call: a call takes the one
// given back last, so that a thread that reads one such document after
// another parses into memory it has touched before. A parser the pool has no
// room for is dropped, and its buffers' pages go back to the system. A larger
// document gets buffers of its own for the lease's lifetime
// (large_memory.hpp): mapped in huge pages and handed back when the lease ends.
//
// Thread-safe: leases on any threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <simdjson.h>

#include "kestrum/json/builder.hpp"

namespace kestrum::json {

struct ParserState;
struct LargeParser;

// The largest document whose buffers the pool keeps between calls.
inline constexpr std::size_t RETAINED_CAPACITY = std::size_t(8) << 20;

// How many parsers the pool keeps at most: as many as parses that may run at
// once, which is one per processor unless the caller knows better (one, under
// a lock that lets one parse run at a time). Those kept beyond a smaller size
// are dropped.
void set_parser_pool_size(std::size_t n) noexcept;

class ParserLease {
public:
    // Borrows a parser from the pool, or makes a new one when none is there.
    ParserLease();
    ~ParserLease();
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    // Parses a padded copy of text (which the fast parser needs) into the
    // parser's tape. The element, and the strings it holds, are valid until
    // the next parse or the end of the lease. Throws std::bad_alloc.
    simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view text);

    // The document of the last successful parse (its tape and strings).
    const simdjson::dom::document& document() const noexcept;

private:
    std::unique_ptr<ParserState> state_;
    std::unique_ptr<LargeParser> large_;
};

// The largest document the fast parser takes; larger ones go to the exact parser.
inline constexpr std::size_t MAX_FAST_DOCUMENT = simdjson::SIMDJSON_MAXSIZE_BYTES - simdjson::SIMDJSON_PADDING;

// The fast parser's depth limit, which is the nesting rule (builder.hpp): it
// counts the levels of all values, so a value at level 202 (inside a
// non-empty container at level 201) is too deep and an empty container at
// level 201 is not. With that, and integers beyond 64 bits left to the exact
// parser (which knows their length limit), a document the fast parser takes
// keeps every rule, and its tape is read as it is, with no second look.
inline constexpr std::size_t FAST_PARSER_DEPTH = JSON_DEPTH_LIMIT + 1;

// Whether a rejection by the fast parser proves the document malformed under
// the rules here. The others leave it to the exact parser: a float beyond the
// double range (simdjson fails on it, the rules read it as infinity), an
// integer beyond 64 bits, a document too large for it, and its own failures
// (memory).
constexpr bool proves_malformed(simdjson::error_code code) noexcept {
    switch (code) {
        case simdjson::TAPE_ERROR:
        case simdjson::DEPTH_ERROR:  // the nesting rule
        case simdjson::STRING_ERROR:
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR:
        case simdjson::UTF8_ERROR:
        case simdjson::EMPTY:
        case simdjson::UNESCAPED_CHARS:
        case simdjson::UNCLOSED_STRING:
        case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
        case simdjson::TRAILING_CONTENT:
            return true;
        default:
            return false;
    }
}

// simdjson skips a byte order mark silently; here it is an error, which every
// route must see before the fast parser does.
constexpr bool starts_with_bom(std::string_view text) noexcept { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace kestrum::json
