// The character properties read from the committed tables.
#include <gtest/gtest.h>

#include <string_view>

#include "kestrum/unicode/properties.hpp"
#include "kestrum/unicode/tables.hpp"

namespace {

using namespace kestrum::unicode;

TEST(Tables, NameTheirRelease) { EXPECT_EQ(std::string_view(UNICODE_VERSION), "17.0.0"); }

TEST(Tables, EveryClassIsSortedDisjointAndWithoutSurrogates) {
    for (auto table : {general_category(), script(), script_extensions(), binary_property(), age()}) {
        for (const NamedClass& c : table) {
            char32_t previous_hi = 0;
            bool first = true;
            for (const CodePointRange& r : ranges_of(c)) {
                EXPECT_LE(r.lo, r.hi) << c.name;
                EXPECT_TRUE(first || r.lo > previous_hi) << c.name;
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
    EXPECT_FALSE(is_grapheme_extend(0x10FFFF));
}

}  // namespace
