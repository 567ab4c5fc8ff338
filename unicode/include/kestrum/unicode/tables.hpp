// The Unicode data behind pattern classes and the quoted form of texts:
// generated once from one release of the Unicode Character Database and
// committed (src/tables.cpp, made by generate_tables.py), so every build follows
// that release. Every class is a sorted list of disjoint inclusive ranges
// without surrogates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace kestrum::unicode {

struct CodePointRange {
    char32_t lo;
    char32_t hi;
};

// A class by its canonical name: `count` ranges from `start` in all_ranges().
struct NamedClass {
    std::string_view name;
    std::uint32_t start;
    std::uint32_t count;
};

// A loosely matched name (see loose_name) and the canonical name it stands for.
struct Alias {
    std::string_view alias;
    std::string_view canonical;
};

// A character that simple case folding equates with others: the whole class of
// equal characters is `count` members from `start` in case_orbit_members().
struct CaseOrbitEntry {
    char32_t code_point;
    std::uint32_t start;
    std::uint32_t count;
};

extern const char* const UNICODE_VERSION;

std::span<const CodePointRange> all_ranges();

// Sorted by name, except age(), which runs from the oldest version on.
std::span<const NamedClass> general_category();
std::span<const NamedClass> script();
std::span<const NamedClass> script_extensions();
std::span<const NamedClass> binary_property();
std::span<const NamedClass> age();
std::span<const NamedClass> grapheme_cluster_break();
std::span<const NamedClass> sentence_break();
std::span<const NamedClass> word_break();
// "digit", "space", "word": the Unicode meaning of \d, \s and \w.
std::span<const NamedClass> perl_class();
// "first", "rest": the characters a capture group name may start and go on with.
std::span<const NamedClass> identifier_class();

// Sorted by alias.
std::span<const Alias> property_name();
std::span<const Alias> general_category_value();
std::span<const Alias> script_value();
std::span<const Alias> age_value();
std::span<const Alias> grapheme_cluster_break_value();
std::span<const Alias> sentence_break_value();
std::span<const Alias> word_break_value();

// Sorted by code point.
std::span<const CaseOrbitEntry> case_orbit_index();
std::span<const char32_t> case_orbit_members();

// The class of a canonical name in one of the tables sorted by name, or null.
inline const NamedClass* find_class(std::span<const NamedClass> table, std::string_view name) noexcept {
    auto it = std::ranges::lower_bound(table, name, {}, &NamedClass::name);
    return it != table.end() && it->name == name ? &*it : nullptr;
}

inline std::span<const CodePointRange> ranges_of(const NamedClass& entry) noexcept {
    return all_ranges().subspan(entry.start, entry.count);
}

// Whether c lies in a sorted list of disjoint ranges.
inline bool contains(std::span<const CodePointRange> ranges, char32_t c) noexcept {
    auto it = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::lo);
    return it != ranges.begin() && c <= std::prev(it)->hi;
}

}  // namespace kestrum::unicode
