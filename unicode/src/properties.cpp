#include "kestrum/unicode/properties.hpp"

#include <span>

#include "kestrum/unicode/tables.hpp"

namespace kestrum::unicode {

namespace {

std::span<const CodePointRange> grapheme_extend_ranges() noexcept {
    static const std::span<const CodePointRange> ranges = [] {
        const NamedClass* entry = find_class(binary_property(), "Grapheme_Extend");
        return entry != nullptr ? ranges_of(*entry) : std::span<const CodePointRange>{};
    }();
    return ranges;
}

}  // namespace

bool is_grapheme_extend(char32_t c) noexcept { return contains(grapheme_extend_ranges(), c); }

}  // namespace kestrum::unicode
