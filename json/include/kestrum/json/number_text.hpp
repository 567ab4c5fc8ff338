// The JSON number grammar and the conversions of number texts that the fast
// parser cannot make itself: integers of any length (up to the 4300-character
// rule) and floats that overflow or underflow, which become +-inf and +-0.0
// exactly as Python's float() makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrum::json {

// The longest integer literal accepted, in characters, a minus sign included.
inline constexpr std::size_t MAX_INTEGER_TEXT = 4300;

enum class NumberClass : std::uint8_t { Invalid, Integer, Float };

// Which production of -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? the
// whole of `text` is: Integer without fraction and exponent, Float with
// either, Invalid when it is not a number at all.
NumberClass classify_number(std::string_view text) noexcept;

// Whether a big-integer text that the fast parser kept whole is one the exact
// parser takes too: an integer, not a float, within the length limit.
inline bool is_accepted_big_integer(std::string_view text) noexcept {
    return classify_number(text) == NumberClass::Integer && text.size() <= MAX_INTEGER_TEXT;
}

// An integer text that fits, as int64 or (non-negative) uint64; false when it
// does not fit. `text` must be an Integer.
bool integer_fits_int64(std::string_view text, std::int64_t& out) noexcept;
bool integer_fits_uint64(std::string_view text, std::uint64_t& out) noexcept;

// The double nearest to a Float or Integer text, correctly rounded; +-inf on
// overflow and +-0.0 on underflow.
double float_from_text(std::string_view text);

// The magnitude of a decimal digit string (no sign) as little-endian bytes,
// never empty (zero is one zero byte).
std::vector<std::uint8_t> decimal_to_le_bytes(std::string_view digits);

}  // namespace kestrum::json
