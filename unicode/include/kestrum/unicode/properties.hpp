// Properties of single characters read from the Unicode tables, so that texts
// shown outside patterns follow the same Unicode release as pattern classes.
#pragma once

namespace kestrum::unicode {

// Grapheme_Extend: the combining marks.
bool is_grapheme_extend(char32_t c) noexcept;

// Printable: the space, or a character of none of the general categories
// Cc, Cf, Cs, Co, Cn (unassigned), Zl, Zp and Zs.
bool is_printable(char32_t c) noexcept;

}  // namespace kestrum::unicode
