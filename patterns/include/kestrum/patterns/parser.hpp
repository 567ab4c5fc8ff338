// The parser and translator of the pattern syntax: accepts and rejects what that
// syntax does, resolves flags, escapes and classes, and yields a Node tree.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kestrum/patterns/syntax_tree.hpp"

namespace kestrum::patterns {

// The deepest nesting of groups, classes, repetitions, alternations and
// concatenations that a pattern may have, counted in its wrapper.
inline constexpr std::size_t NEST_LIMIT = 250;

struct SyntaxError {
    std::string message;
    std::size_t start;  // characters into the parsed pattern
    std::size_t end;
};

// The tree of \A(?:pattern)\z with the pattern parsed on its own: a pattern
// that does not parse alone is refused, whatever the wrapper would have made
// of it. A \A that opens the pattern and a \z that closes it repeat the
// wrapper's anchors and are left out. Error positions count characters into
// the pattern.
std::expected<Node, SyntaxError> parse_whole_text_pattern(std::u32string_view pattern);

// The message for an error: the pattern with the offending span marked under
// it, then "error: " and the message.
std::string format_syntax_error(std::u32string_view pattern, const SyntaxError& error);

}  // namespace kestrum::patterns
