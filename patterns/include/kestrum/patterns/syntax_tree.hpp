// The translated form of a pattern: what remains once names, flags, escapes and
// classes are resolved, ready to be written out in RE2 syntax.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrum/patterns/char_class.hpp"

namespace kestrum::patterns {

enum class Look : std::uint8_t { StartText, EndText, StartLine, EndLine, WordBoundary, NotWordBoundary };

struct Node {
    enum class Kind : std::uint8_t { Empty, Literal, Class, Look, Repeat, Concat, Alternation, Group };

    Kind kind = Kind::Empty;
    char32_t literal = 0;         // Literal
    CharClass set;                // Class
    Look look = Look::StartText;  // Look
    std::uint32_t min = 0;        // Repeat
    std::uint32_t max = 0;        // Repeat, when bounded
    bool bounded = false;         // Repeat
    bool greedy = true;           // Repeat
    std::vector<Node> children;   // Repeat and Group: one; Concat, Alternation: any
};

}  // namespace kestrum::patterns
