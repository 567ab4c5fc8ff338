// Writes a translated pattern in RE2 syntax. Counted repetitions beyond what RE2
// takes (1000, and 1000 for the product of nested counts) are written out.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "kestrum/patterns/syntax_tree.hpp"

namespace kestrum::patterns {

// The longest RE2 text written; a longer translation would not compile within
// RE2's memory budget anyway.
inline constexpr std::size_t MAX_RE2_TEXT = std::size_t(16) << 20;

// RE2's own text for a program beyond its budget, used for the written-out
// text as well.
inline constexpr const char* PATTERN_TOO_LARGE = "pattern too large - compile failed";

std::expected<std::string, std::string> emit_re2(const Node& root);

}  // namespace kestrum::patterns
