// UTF-8 as Unicode defines it, for every text the library reads or writes:
// no overlong forms, no encoded surrogates, nothing above U+10FFFF. Decoding
// either refuses a bad text whole or replaces each bad part with U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;
inline constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

// A value that UTF-8 may hold: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar_value(std::uint64_t c) noexcept { return c <= MAX_CODE_POINT && (c < 0xD800 || c > 0xDFFF); }

// One step of decoding at a byte of a text.
struct Step {
    char32_t code_point;  // REPLACEMENT when not valid
    std::uint8_t length;  // bytes read: the whole sequence, or the bad part that one U+FFFD replaces
    bool valid;
};

// The sequence that starts at text[i], i < text.size(). When it is not valid,
// length is that of its longest start that a valid sequence could have (at
// least 1): the part that decoders replace with one U+FFFD, as Python does.
Step decode_at(std::string_view text, std::size_t i) noexcept;

// The offset of the first byte that starts an invalid or cut-off sequence, or
// text.size() when all of text is valid.
std::size_t first_invalid(std::string_view text) noexcept;

// The code points of a text; nothing when it is not valid.
std::optional<std::u32string> decode(std::string_view text);

// The code point at text[i], i < text.size(), moving i past it; a bad part
// reads as one U+FFFD.
inline char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
    Step step = decode_at(text, i);
    i += step.length;
    return step.code_point;
}

// Appends c; a value that is not a scalar value is written as U+FFFD, so the
// output stays valid.
void append(std::string& out, char32_t c);

}  // namespace kestrum::utf8
