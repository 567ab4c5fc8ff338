#include "kestrum/json/exact_parser.hpp"

namespace kestrum::json {

std::optional<ParseError> find_parse_error(std::string_view text) {
    NullBuilder builder;
    ExactParser<NullBuilder> parser(text, builder);
    NullBuilder::Value out;
    if (parser.parse(out) == Outcome::Malformed)
        return parser.error();
    return std::nullopt;
}

}  // namespace kestrum::json
