/*
 * Decodes and encodes UTF-8 one code point at a time. decode_at reads one sequence at a given
 * index and returns the code point, the number of bytes it used and whether the sequence is
 * well-formed. first_invalid and decode walk a string by repeated calls: the first stops at the
 * first bad offset, the second gives up on the whole string. append writes a code point as one to
 * four bytes and puts REPLACEMENT in place of any value that is not a scalar value.
 */
#include "kestrum/utf8.hpp"

namespace kestrum::utf8 {

// The caller must pass i < text.size(), since text[i] is read unchecked. On failure the returned
// length counts the bytes examined, always at least 1, so a caller can step past them and go on.
Step decode_at(std::string_view text, std::size_t i) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return {b0, 1, true};
    // The lead byte fixes the length and the range of the second byte; those
    // ranges are what shut out overlong forms, surrogates and values above
    // U+10FFFF. Later bytes are plain continuation bytes.
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Continuation bytes, the overlong leads 0xC0 and 0xC1, and leads from 0xF5 up start no
        // valid sequence.
        return {REPLACEMENT, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Truncated at the end: k is the number of bytes present, so the step never reaches past
        // the text.
        if (i + k >= text.size())
            return {REPLACEMENT, static_cast<std::uint8_t>(k), false};
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return {REPLACEMENT, static_cast<std::uint8_t>(k), false};
        // For E2 82 AC, c goes from 0x2 to 0x82 and then to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, static_cast<std::uint8_t>(length), true};
}

std::size_t first_invalid(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII bytes are skipped without a call to decode_at.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        Step step = decode_at(text, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    // A fully valid text, including an empty one, yields its size.
    return text.size();
}

std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the reserve is never too small.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Step step = decode_at(text, i);
        if (!step.valid)
            return std::nullopt;
        out.push_back(step.code_point);
        i += step.length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (!is_scalar_value(c))
        c = REPLACEMENT;
    // For 0xE9 this writes 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace kestrum::utf8
