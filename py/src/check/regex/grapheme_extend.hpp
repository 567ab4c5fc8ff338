// Grapheme_Extend, the Unicode property of combining marks, read from the
// pattern library's Unicode tables, so that texts shown outside patterns
// follow the same Unicode release as \p{Grapheme_Extend}.
#pragma once

namespace kestrum::regex::ucd {

bool is_grapheme_extend(char32_t c) noexcept;

}  // namespace kestrum::regex::ucd
