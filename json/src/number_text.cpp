#include "kestrum/json/number_text.hpp"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string>

namespace kestrum::json {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Moves i past a run of digits; false when there is not at least one.
bool skip_digits(std::string_view text, std::size_t& i) noexcept {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    return i > start;
}

// The whole text as one integer of type T, which it must fit.
template <class T>
bool parses_whole(std::string_view text, T& out) noexcept {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// strtod follows the process locale's decimal point, which a program may have
// changed; number texts always use '.'.
locale_t c_numeric_locale() noexcept {
    static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

NumberClass classify_number(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    if (i < n && text[i] == '0')
        ++i;
    else if (!skip_digits(text, i))
        return NumberClass::Invalid;
    NumberClass cls = NumberClass::Integer;
    if (i < n && text[i] == '.') {
        ++i;
        if (!skip_digits(text, i))
            return NumberClass::Invalid;
        cls = NumberClass::Float;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!skip_digits(text, i))
            return NumberClass::Invalid;
        cls = NumberClass::Float;
    }
    return i == n ? cls : NumberClass::Invalid;
}

bool integer_fits_int64(std::string_view text, std::int64_t& out) noexcept { return parses_whole(text, out); }

// from_chars takes no minus sign for an unsigned type, so "-0" does not fit.
bool integer_fits_uint64(std::string_view text, std::uint64_t& out) noexcept { return parses_whole(text, out); }

double float_from_text(std::string_view text) {
    // strtod needs a terminated string; the text may end the document.
    char small[128];
    std::string large;
    const char* z;
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
        z = small;
    } else {
        large.assign(text);
        z = large.c_str();
    }
    // glibc's strtod is correctly rounded and gives +-HUGE_VAL (infinity) on
    // overflow and the rounded subnormal or +-0.0 on underflow, as float() does.
    if (locale_t loc = c_numeric_locale())
        return strtod_l(z, nullptr, loc);
    return std::strtod(z, nullptr);
}

std::vector<std::uint8_t> decimal_to_le_bytes(std::string_view digits) {
    // Base 10^9 chunks into 32-bit limbs: quadratic, which is fine for the
    // 4300 characters an integer may have.
    std::vector<std::uint32_t> limbs;
    limbs.reserve(digits.size() / 9 + 2);
    std::size_t i = 0;
    std::size_t first = digits.size() % 9;
    if (first == 0)
        first = 9;
    while (i < digits.size()) {
        const std::size_t len = i == 0 ? std::min(first, digits.size()) : 9;
        std::uint32_t chunk = 0;
        std::uint32_t scale = 1;
        for (std::size_t k = 0; k < len; ++k) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i + k] - '0');
            scale *= 10;
        }
        i += len;
        std::uint64_t carry = chunk;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t t = std::uint64_t(limb) * scale + carry;
            limb = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry)
            limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(limbs.size() * 4 + 1);
    for (std::uint32_t limb : limbs)
        for (int s = 0; s < 32; s += 8)
            bytes.push_back(static_cast<std::uint8_t>(limb >> s));
    if (bytes.empty())
        bytes.push_back(0);
    return bytes;
}

}  // namespace kestrum::json
