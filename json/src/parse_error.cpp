/*
 * Turns a ParseError into text: a fixed message for each kind, then a one-based line and a column
 * counted in bytes from the start of that line. Finding the line and column walks the document
 * from its start up to the error's index, so each message costs one pass over that much of the
 * text.
 */
#include "kestrum/json/parse_error.hpp"

#include <algorithm>
#include <format>

namespace kestrum::json {

std::string_view parse_error_message(ParseErrorKind kind) noexcept {
    switch (kind) {
        case ParseErrorKind::EofWhileParsingValue:
            return "EOF while parsing a value";
        case ParseErrorKind::EofWhileParsingList:
            return "EOF while parsing a list";
        case ParseErrorKind::EofWhileParsingObject:
            return "EOF while parsing an object";
        case ParseErrorKind::EofWhileParsingString:
            return "EOF while parsing a string";
        case ParseErrorKind::ExpectedColon:
            return "expected `:`";
        case ParseErrorKind::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case ParseErrorKind::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case ParseErrorKind::ExpectedIdent:
            return "expected ident";
        case ParseErrorKind::ExpectedValue:
            return "expected value";
        case ParseErrorKind::InvalidEscape:
            return "invalid escape";
        case ParseErrorKind::InvalidNumber:
            return "invalid number";
        case ParseErrorKind::NumberOutOfRange:
            return "number out of range";
        case ParseErrorKind::InvalidUnicodeCodePoint:
            return "invalid unicode code point";
        case ParseErrorKind::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case ParseErrorKind::KeyMustBeAString:
            return "key must be a string";
        case ParseErrorKind::LoneLeadingSurrogateInHexEscape:
            return "lone leading surrogate in hex escape";
        case ParseErrorKind::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case ParseErrorKind::TrailingComma:
            return "trailing comma";
        case ParseErrorKind::TrailingCharacters:
            return "trailing characters";
        case ParseErrorKind::RecursionLimitExceeded:
            return "recursion limit exceeded";
    }
    // Reached only for a kind value outside the listed enumerators, such as one cast from a plain
    // integer.
    return "invalid JSON";
}

LineColumn line_column(std::string_view document, std::uint64_t index) noexcept {
    std::uint64_t line = 1;
    std::uint64_t start = 0;
    const std::uint64_t n = document.size();
    for (std::uint64_t j = 0; j < n; ++j) {
        if (document[j] == '\n') {
            ++line;
            start = j + 1;
        }
        if (j == index)
            return {line, index + 1 - start};
    }
    const std::uint64_t end = std::min(index, n);
    return {line, end > start ? end - start : 0};
}

std::string parse_error_text(std::string_view document, const ParseError& error) {
    LineColumn at = line_column(document, error.position);
    return std::format("{} at line {} column {}", parse_error_message(error.kind), at.line, at.column);
}

}  // namespace kestrum::json
