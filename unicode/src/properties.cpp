#include "kestrum/unicode/properties.hpp"

#include <span>

#include "kestrum/unicode/tables.hpp"

namespace kestrum::unicode {

namespace {

std::span<const CodePointRange> class_ranges(std::span<const NamedClass> table, std::string_view name) noexcept {
    const NamedClass* entry = find_class(table, name);
    return entry != nullptr ? ranges_of(*entry) : std::span<const CodePointRange>{};
}

}  // namespace

bool is_grapheme_extend(char32_t c) noexcept {
    static const auto ranges = class_ranges(binary_property(), "Grapheme_Extend");
    return contains(ranges, c);
}

bool is_printable(char32_t c) noexcept {
    // Other is Cc, Cf, Cs, Co and Cn; Separator is Zl, Zp and Zs. The tables
    // hold no surrogates, so those are ruled out by hand.
    static const auto other = class_ranges(general_category(), "Other");
    static const auto separator = class_ranges(general_category(), "Separator");
    if (c == ' ')
        return true;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return !contains(other, c) && !contains(separator, c);
}

}  // namespace kestrum::unicode
