// The quoted form of a text, by which error records, repr() and compile errors
// show names and patterns: a double quote, the text with backslash escapes, a
// double quote. Combining marks and unprintable characters become \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace kestrum::py {

// text is UTF-8; a byte that is not part of valid UTF-8 shows as U+FFFD.
std::string quoted_text(std::string_view text);

}  // namespace kestrum::py
