#include "kestrum/json/json_document.hpp"

#include "kestrum/json/parse_document.hpp"

namespace kestrum::json {

bool JsonDocument::parse(std::string_view text, ParseError* error, GoOn go_on) {
    tape_.reset();
    stopped_ = false;
    if (!starts_with_bom(text) && text.size() <= MAX_FAST_DOCUMENT) {
        simdjson::dom::element doc;
        const simdjson::error_code code = lease_.parse(text).get(doc);
        // The fast parser keeps every rule of the grammar (parser_lease.hpp):
        // what it takes needs no further look.
        if (!code) {
            tape_.emplace(dom_tape(lease_.document()));
            return true;
        }
        // Malformed for certain: only the message is left to find, when it
        // is wanted, by a scan that asks go_on as the exact parser does.
        if (proves_malformed(code)) {
            if (!error)
                return false;
            switch (scan_for_error(text, *error, go_on)) {
                case Outcome::Malformed:
                    return false;
                case Outcome::BuilderFailed:
                    stopped_ = true;
                    return false;
                case Outcome::Ok:
                    break;
            }
        }
    }
    // Beyond the fast parser (a float outside the double range, an integer
    // beyond 64 bits, a document too large for it), or malformed: the exact
    // parser decides, and writes the tape when it can.
    TapeWriter& writer = exact_.emplace(text.size() > MAX_FAST_DOCUMENT, go_on);
    ExactParser<TapeWriter> parser(text, writer);
    TapeWriter::Value root;
    if (const Outcome r = parser.parse(root); r != Outcome::Ok) {
        stopped_ = r == Outcome::BuilderFailed;
        if (error && !stopped_)
            *error = parser.error();
        return false;
    }
    tape_.emplace(writer.finish());
    return true;
}

}  // namespace kestrum::json
