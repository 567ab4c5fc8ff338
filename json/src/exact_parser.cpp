/*
 * Runs the exact parser with a NullBuilder to find a malformed document's first error. The error
 * is written only on a Malformed outcome, so a stop (BuilderFailed) leaves it as it was.
 */
#include "kestrum/json/exact_parser.hpp"

namespace kestrum::json {

Outcome scan_for_error(std::string_view text, ParseError& error, GoOn go_on) {
    NullBuilder builder{GoOnCounter(go_on)};
    ExactParser<NullBuilder> parser(text, builder);
    NullBuilder::Value out;
    const Outcome r = parser.parse(out);
    if (r == Outcome::Malformed)
        error = parser.error();
    return r;
}

std::optional<ParseError> find_parse_error(std::string_view text) {
    ParseError error;
    if (scan_for_error(text, error, {}) == Outcome::Malformed)
        return error;
    return std::nullopt;
}

}  // namespace kestrum::json
