// The character properties read from the committed tables.
#include <gtest/gtest.h>

#include <string_view>

#include "kestrum/unicode/properties.hpp"
#include "kestrum/unicode/tables.hpp"

namespace {

using namespace kestrum::unicode;

// The tables must report the release they were generated from; the check on 0x88F below depends on
// it.
TEST(Tables, NameTheirRelease) { EXPECT_EQ(std::string_view(UNICODE_VERSION), "17.0.0"); }

TEST(Tables, EveryClassIsSortedDisjointAndWithoutSurrogates) {
    // Each class in every table must hold ascending, non-overlapping ranges with no surrogates,
    // since is_printable excludes surrogates by hand.
    for (auto table : {general_category(), script(), script_extensions(), binary_property(), age()}) {
        for (const NamedClass& c : table) {
            char32_t previous_hi = 0;
            bool first = true;
            for (const CodePointRange& r : ranges_of(c)) {
                EXPECT_LE(r.lo, r.hi) << c.name;
                // The strict comparison rejects overlap: [0x41,0x5A] followed by [0x5A,0x60]
                // fails, while [0x41,0x5A] followed by [0x5B,0x60] passes.
                EXPECT_TRUE(first || r.lo > previous_hi) << c.name;
                // This is an interval overlap test against D800–DFFF, so [0xD000,0xD900] fails
                // even though neither end is a surrogate.
                EXPECT_FALSE(r.lo <= 0xDFFF && r.hi >= 0xD800) << c.name;
                previous_hi = r.hi;
                first = false;
            }
        }
    }
}

TEST(GraphemeExtend, HoldsTheCombiningMarksOnly) {
    EXPECT_TRUE(is_grapheme_extend(0x301));   // combining acute accent
    EXPECT_TRUE(is_grapheme_extend(0x200C));  // zero width non-joiner
    EXPECT_FALSE(is_grapheme_extend('a'));
    EXPECT_FALSE(is_grapheme_extend(0xE9));  // a precomposed letter
    // 0x10FFFF is the last code point.
    EXPECT_FALSE(is_grapheme_extend(0x10FFFF));
}

TEST(Printable, LeavesOutControlFormatPrivateUnassignedAndSeparatorsButTheSpace) {
    // 0x301 is printable because combining marks fall in neither Other nor Separator.
    for (char32_t c : {char32_t{'a'}, char32_t{' '}, char32_t{0xE9}, char32_t{0x301}, char32_t{0x4E2D}})
        EXPECT_TRUE(is_printable(c)) << static_cast<unsigned>(c);
    // 0x3000 is a separator other than the ASCII space, and 0xD800 reaches the hand-coded
    // surrogate branch.
    for (char32_t c : {char32_t{0x7F}, char32_t{0xAD}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x3000},
                       char32_t{0xE000}, char32_t{0x378}, char32_t{0xD800}, char32_t{0x10FFFF}})
        EXPECT_FALSE(is_printable(c)) << static_cast<unsigned>(c);
    // Assigned in Unicode 17.0, the tables' release (ARABIC LETTER NOON WITH RING ABOVE).
    EXPECT_TRUE(is_printable(0x88F));
}

}  // namespace
