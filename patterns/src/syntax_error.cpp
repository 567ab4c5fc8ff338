/*
 * Turns a SyntaxError's character offsets into a readable report. Both offsets become 1-based line
 * and column pairs. The pattern is split on newlines and each line is re-encoded as UTF-8, then
 * printed behind a margin. Carets go under the marked span only when it lies within one line; a
 * span that crosses lines instead gets an "on line … through line …" note after the lower rule.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "kestrum/patterns/parser.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::patterns {

// The layout follows the usual one of regex parse errors: the pattern, a line of
// carets under the offending part, then the message; a pattern of several lines
// is numbered line by line between two rules.
std::string format_syntax_error(std::u32string_view pattern, const SyntaxError& error) {
    struct Position {
        std::size_t line;
        std::size_t column;  // 1-based, in characters
    };
    auto position = [&pattern](std::size_t offset) {
        Position pos{1, 1};
        for (std::size_t i = 0; i < offset && i < pattern.size(); ++i) {
            if (pattern[i] == '\n') {
                ++pos.line;
                pos.column = 1;
            } else {
                ++pos.column;
            }
        }
        return pos;
    };
    Position start = position(error.start);
    Position end = position(error.end);
    std::vector<std::string> lines(1);
    for (char32_t c : pattern) {
        if (c == '\n')
            lines.emplace_back();
        else
            utf8::append(lines.back(), c);
    }
    bool multi = lines.size() > 1;
    std::size_t width = std::to_string(lines.size()).size();
    std::string out = "regex parse error:\n";
    const std::string divider(79, '~');
    if (multi)
        out += divider + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string margin;
        if (multi) {
            std::string number = std::to_string(i + 1);
            margin = std::string(width - number.size(), ' ') + number + ": ";
        } else {
            margin = "    ";
        }
        out += margin + lines[i] + "\n";
        if (start.line == i + 1 && end.line == start.line) {
            // The end column is one past the span, so columns 7 through 9 give two carets. A
            // zero-width span still gets one caret.
            std::size_t carets = std::max<std::size_t>(1, end.column - start.column);
            // The indent equals the margin's width, width plus ": " or four spaces, so the carets
            // line up under the text.
            out += std::string(multi ? width + 2 : 4, ' ') + std::string(start.column - 1, ' ') +
                   std::string(carets, '^') + "\n";
        }
    }
    if (multi) {
        out += divider + "\n";
        if (start.line != end.line) {
            out += "on line " + std::to_string(start.line) + " (column " + std::to_string(start.column) +
                   ") through line " + std::to_string(end.line) + " (column " + std::to_string(end.column - 1) + ")\n";
        }
    }
    out += "error: ";
    out += error.message;
    return out;
}

}  // namespace kestrum::patterns
