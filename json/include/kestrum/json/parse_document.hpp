// One document through a builder: the fast parser first; after any rejection
// the exact parser finds the first error, so a message is only ever worked
// out for a document that is really malformed. Documents the fast parser
// cannot take (too large for it, holding a float beyond the double range or
// an integer beyond 64 bits) are read by the exact parser.
#pragma once

#include <string_view>

#include "kestrum/json/builder.hpp"
#include "kestrum/json/exact_parser.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/json/parser_lease.hpp"
#include "kestrum/json/tape.hpp"

namespace kestrum::json {

// The tape of a document the fast parser read.
inline Tape dom_tape(const simdjson::dom::document& doc) noexcept {
    static_assert(Tape::VALUE_MASK == simdjson::internal::JSON_VALUE_MASK);
    static_assert(Tape::COUNT_MASK == simdjson::internal::JSON_COUNT_MASK);
    return Tape(doc.tape.get(), doc.string_buf.get());
}

// Strings and big-integer texts handed to the builder as stable stay valid
// while both `text` and `lease` live. On Malformed, *error (when given) holds
// the first error; on BuilderFailed the builder's own failure stands. `out` is
// only meaningful on Ok; the builder is cleared after any failure.
//
// fast(element, out) reads a document the fast parser took, which keeps every
// rule of the grammar (parser_lease.hpp): Ok, or BuilderFailed. The scan that
// finds the first error of a malformed document asks go_on as it goes (a
// "no": BuilderFailed); the exact parser's builder asks whom it will.
template <class B, class Fast>
Outcome parse_document(std::string_view text, ParserLease& lease, B& builder, typename B::Value& out, ParseError* error,
                       Fast&& fast, GoOn go_on = {}) {
    if (!starts_with_bom(text) && text.size() <= MAX_FAST_DOCUMENT) {
        simdjson::dom::element doc;
        const simdjson::error_code code = lease.parse(text).get(doc);
        Outcome r = Outcome::Malformed;
        if (!code)
            r = fast(doc, out);
        if (r == Outcome::Ok)
            return r;
        builder.clear();
        out = typename B::Value();
        if (r == Outcome::BuilderFailed)
            return r;
        const bool malformed = proves_malformed(code);
        if (malformed && !error)
            return Outcome::Malformed;
        // Malformed for certain: only the message is left to find, by a scan
        // that builds nothing.
        if (malformed) {
            if (const Outcome scan = scan_for_error(text, *error, go_on); scan != Outcome::Ok)
                return scan;
        }
    }
    // Beyond the fast parser (a float outside the double range, a document too
    // large for it), or malformed: the exact parser decides, in one pass.
    ExactParser<B> parser(text, builder);
    Outcome r = parser.parse(out);
    if (r != Outcome::Ok) {
        builder.clear();
        out = typename B::Value();
        if (r == Outcome::Malformed && error)
            *error = parser.error();
    }
    return r;
}

}  // namespace kestrum::json
