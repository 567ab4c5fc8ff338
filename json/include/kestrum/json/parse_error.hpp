// The first error of a malformed JSON document: which rule it broke, the byte
// at which it is reported, and the text users see ("{message} at line {} column {}").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::json {

enum class ParseErrorKind : std::uint8_t {
    EofWhileParsingValue,
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    UnexpectedEndOfHexEscape,
    TrailingComma,
    TrailingCharacters,
    RecursionLimitExceeded,
};

struct ParseError {
    ParseErrorKind kind = ParseErrorKind::EofWhileParsingValue;
    std::uint64_t position = 0;  // byte index into the document

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

std::string_view parse_error_message(ParseErrorKind kind) noexcept;

struct LineColumn {
    std::uint64_t line = 1;
    std::uint64_t column = 0;

    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// Where byte `index` of `document` lies. Only line feeds start lines; columns
// count bytes from 1; an index at or past the end is placed after the last byte
// (column 0 on an empty last line).
LineColumn line_column(std::string_view document, std::uint64_t index) noexcept;

// "{message} at line {} column {}".
std::string parse_error_text(std::string_view document, const ParseError& error);

}  // namespace kestrum::json
