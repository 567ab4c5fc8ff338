// UTF-8 checks and encoding for the exact parser: strict UTF-8 as Unicode
// defines it (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::json {

// The offset of the first byte that starts an invalid or cut-off sequence, or
// text.size() when all of text is UTF-8.
std::size_t first_invalid_utf8(std::string_view text) noexcept;

void append_utf8(std::string& out, std::uint32_t code);

}  // namespace kestrum::json
