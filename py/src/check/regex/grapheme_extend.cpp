/*
 * Looks up Grapheme_Extend once, by a binary search of the property table (which must be sorted by
 * name), and keeps its slice of the shared ranges. A missing name leaves an empty slice, so every
 * code point then tests false.
 */
#include "regex/grapheme_extend.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "regex/unicode_tables.hpp"

namespace kestrum::regex::ucd {

namespace {

std::span<const CodePointRange> grapheme_extend_ranges() noexcept {
    static const std::span<const CodePointRange> ranges = [] {
        constexpr std::string_view NAME = "Grapheme_Extend";
        auto table = binary_property();
        auto it = std::ranges::lower_bound(table, NAME, {}, &NamedClass::name);
        if (it == table.end() || it->name != NAME)
            return std::span<const CodePointRange>{};
        return all_ranges().subspan(it->start, it->count);
    }();
    return ranges;
}

}  // namespace

bool is_grapheme_extend(char32_t c) noexcept {
    auto ranges = grapheme_extend_ranges();
    // This is the first range starting past c; only the range before it can hold c, and it does
    // when c is no greater than its hi.
    auto it = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::lo);
    return it != ranges.begin() && c <= std::prev(it)->hi;
}

}  // namespace kestrum::regex::ucd
