#include "kestrum/same_text.hpp"

#include <gtest/gtest.h>

#include <string>

using kestrum::same_text;

namespace {

// Texts cut out of the middle of a larger buffer, so that a read past either
// end would meet bytes that differ between the two sides.
struct Framed {
    std::string a, b;
    Framed(std::size_t n) : a(n + 2, 'x'), b(n + 2, 'x') {
        a.front() = a.back() = '<';
        b.front() = b.back() = '>';
    }
    std::string_view left(std::size_t n) const { return std::string_view(a).substr(1, n); }
    std::string_view right(std::size_t n) const { return std::string_view(b).substr(1, n); }
};

}  // namespace

TEST(SameText, EqualTextsOfEverySizeAreSameAndNoByteOutsideIsRead) {
    for (std::size_t n = 0; n <= 40; ++n) {
        Framed f(n);
        EXPECT_TRUE(same_text(f.left(n), f.right(n))) << n;
    }
}

TEST(SameText, ADifferenceAtAnyPositionIsSeen) {
    for (std::size_t n = 1; n <= 40; ++n) {
        for (std::size_t i = 0; i < n; ++i) {
            Framed f(n);
            f.b[1 + i] = 'y';
            EXPECT_FALSE(same_text(f.left(n), f.right(n))) << n << " at " << i;
        }
    }
}

TEST(SameText, TextsOfDifferentSizesDiffer) {
    EXPECT_FALSE(same_text("", "a"));
    EXPECT_FALSE(same_text("name00", "name001"));
    EXPECT_FALSE(same_text(std::string_view("ab\0", 3), "ab"));
}
