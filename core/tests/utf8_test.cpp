/*
 * Tests the UTF-8 helpers against each other: append encodes, first_invalid validates, decode
 * converts a whole string or fails, decode_at reads one sequence, and next_code_point decodes
 * while replacing bad bytes. A boundary table checks both directions at the edge of each sequence
 * length, an exhaustive loop round-trips every scalar value, and a table of malformed inputs
 * checks the first bad offset and the replacements.
 */
#include "kestrum/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace kestrum;

namespace {

// Relies on next_code_point always advancing i by at least one byte; otherwise this loop would
// never end.
std::u32string replaced(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();)
        out.push_back(utf8::next_code_point(text, i));
    return out;
}

struct Encoding {
    char32_t code_point;
    std::string_view bytes;
};

// The first and last code point of every length, and the edges of the surrogates.
constexpr Encoding BOUNDARIES[] = {
    {0x0, std::string_view("\x00", 1)},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, EncodesAndDecodesTheBoundariesOfEveryLength) {
    for (const auto& [c, bytes] : BOUNDARIES) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        std::string out;
        utf8::append(out, c);
        EXPECT_EQ(out, bytes);
        // For valid input, first_invalid answers the full length rather than an offset inside it.
        EXPECT_EQ(utf8::first_invalid(bytes), bytes.size());
        EXPECT_EQ(utf8::decode(bytes), std::u32string(1, c));
        utf8::Step step = utf8::decode_at(bytes, 0);
        EXPECT_TRUE(step.valid);
        EXPECT_EQ(step.length, bytes.size());
    }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
    std::string out;
    // Surrogates are skipped because append writes them as U+FFFD (see the next test), so they
    // could not round-trip.
    for (char32_t c = 0; c <= utf8::MAX_CODE_POINT; ++c) {
        if (!utf8::is_scalar_value(c))
            continue;
        out.clear();
        utf8::append(out, c);
        std::size_t i = 0;
        // ASSERT stops at the first mismatch instead of reporting thousands of failures from this
        // loop.
        ASSERT_EQ(utf8::next_code_point(out, i), c);
        ASSERT_EQ(i, out.size());
    }
}

TEST(Utf8, ValuesThatAreNotScalarValuesAreWrittenAsReplacement) {
    // These are the surrogate edges, the first value past the maximum, and the largest char32_t.
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF}, char32_t{0x110000},
                       char32_t{0xFFFFFFFF}}) {
        std::string out;
        utf8::append(out, c);
        EXPECT_EQ(out, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(c);
    }
}

struct Invalid {
    std::string_view name;
    std::string_view bytes;
    std::size_t first_invalid;
    std::u32string_view replaced;  // one U+FFFD per maximal bad part, as Python's "replace" reads it
};

// Example: in "\xC3\xC3\xA9" the first C3 is followed by a lead byte, so it alone yields one
// U+FFFD and C3 A9 yields U+00E9. A cut but valid prefix like E2 82 counts as one part, while E0
// 9F can begin nothing valid, so each byte is replaced separately.
const Invalid INVALID[] = {
    {"lone continuation byte", "\x80", 0, U"\uFFFD"},
    {"continuation after ASCII", "a\xBF", 1, U"a\uFFFD"},
    {"byte never used", "\xFF", 0, U"\uFFFD"},
    {"lead byte above U+10FFFF", "\xF5\x80\x80\x80", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong NUL", "\xC0\x80", 0, U"\uFFFD\uFFFD"},
    {"overlong two bytes", "\xC1\xBF", 0, U"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x9F\xBF", 0, U"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"first surrogate", "\xED\xA0\x80", 0, U"\uFFFD\uFFFD\uFFFD"},
    {"last surrogate", "\xED\xBF\xBF", 0, U"\uFFFD\uFFFD\uFFFD"},
    {"U+110000", "\xF4\x90\x80\x80", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"cut after two of three", "\xE2\x82", 0, U"\uFFFD"},
    {"cut after three of four", "\xF0\x9F\x98", 0, U"\uFFFD"},
    {"ASCII where a continuation belongs",
     "\xE2\x82"
     "A",
     0, U"\uFFFDA"},
    {"lead byte where a continuation belongs", "\xC3\xC3\xA9", 0, U"\uFFFD\u00E9"},
    {"cut at the end after valid text", "x\xF0\x9F\x98\x80\xC3", 5, U"x\U0001F600\uFFFD"},
};

TEST(Utf8, InvalidSequencesAreFoundAndReplacedPartByPart) {
    for (const Invalid& t : INVALID) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(utf8::first_invalid(t.bytes), t.first_invalid);
        EXPECT_EQ(utf8::decode(t.bytes), std::nullopt);
        EXPECT_EQ(replaced(t.bytes), t.replaced);
        // The offset first_invalid reports must be one that decode_at also rejects.
        EXPECT_FALSE(utf8::decode_at(t.bytes, t.first_invalid).valid);
    }
}

}  // namespace
