/*
 * Resolves Unicode property names and values, POSIX-style ASCII class names and the Perl classes
 * to CharClass sets, and answers membership questions for whitespace and group-name characters.
 * Each name is first reduced by loose_name, then mapped through a sorted alias table to a
 * canonical name, whose ranges come from the matching class table. unicode_property tries binary
 * properties, then general categories, then scripts. unicode_property_value dispatches on the
 * canonical property name instead. The classes asked for most are built once into a function-local
 * static array, which the Perl-class and name-character helpers share.
 */
#include "kestrum/patterns/unicode_classes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace kestrum::patterns {

namespace {

// Binary search on the alias field, so each table must be sorted by alias in the order lower_bound
// compares. Only an exact hit returns its canonical name; landing on a neighbouring entry gives
// nullopt.
std::optional<std::string_view> find_alias(std::span<const unicode::Alias> table, std::string_view alias) {
    auto it = std::ranges::lower_bound(table, alias, {}, &unicode::Alias::alias);
    if (it == table.end() || it->alias != alias)
        return std::nullopt;
    return it->canonical;
}

// The caller picks which error a missing name reports, so one helper serves both unknown
// properties and unknown values.
std::expected<CharClass, PropertyError> class_named(std::span<const unicode::NamedClass> table, std::string_view name,
                                                    PropertyError missing) {
    const auto* entry = unicode::find_class(table, name);
    if (entry == nullptr)
        return std::unexpected(missing);
    return CharClass(unicode::ranges_of(*entry));
}

// The three pseudo-categories are mapped here, before the alias table is consulted. Loose names
// are lowercase, so "ascii" has to be turned back into "ASCII".
std::optional<std::string_view> canonical_general_category(std::string_view loose) {
    if (loose == "any")
        return "Any";
    if (loose == "assigned")
        return "Assigned";
    if (loose == "ascii")
        return "ASCII";
    return find_alias(unicode::general_category_value(), loose);
}

// The classes asked for most, built once: the Perl classes in the order of
// unicode::perl_class() ("digit", "space", "word"), then the two of group names.
enum class Frequent : std::uint8_t { Digit, Space, Word, NameStart, NameContinue };

// The lambda runs on the first call only, and C++ makes that initialisation thread-safe. Every
// later call returns a reference into the same array, so the classes are never rebuilt.
const CharClass& frequent(Frequent which) {
    static const auto classes = [] {
        std::array<CharClass, 5> out;
        auto perl = unicode::perl_class();
        auto ident = unicode::identifier_class();
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = CharClass(unicode::ranges_of(perl[i]));
        for (std::size_t i = 0; i < 2; ++i)
            out[3 + i] = CharClass(unicode::ranges_of(ident[i]));
        return out;
    }();
    return classes[static_cast<std::size_t>(which)];
}

// Word leaves the switch and is handled after it. Every path therefore returns, even for a value
// outside the listed enumerators.
const CharClass& perl_table(PerlClass kind) {
    switch (kind) {
        case PerlClass::Digit:
            return frequent(Frequent::Digit);
        case PerlClass::Space:
            return frequent(Frequent::Space);
        case PerlClass::Word:
            break;
    }
    return frequent(Frequent::Word);
}

}  // namespace

// Drops a leading "is" in any case, then skips spaces, underscores, hyphens and every byte above
// 0x7F, and lowercases ASCII letters. Example: "Is_Uppercase-Letter" becomes "uppercaseletter".
std::string loose_name(std::string_view name) {
    std::size_t start = 0;
    bool starts_with_is = false;
    if (name.size() >= 2 && (name[0] == 'i' || name[0] == 'I') && (name[1] == 's' || name[1] == 'S')) {
        starts_with_is = true;
        start = 2;
    }
    std::string out;
    for (std::size_t i = start; i < name.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        // Skipping every byte above 0x7F drops whole multibyte characters, which is why "Grééek"
        // reads as "greek".
        if (b == ' ' || b == '_' || b == '-' || b > 0x7F)
            continue;
        out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
    }
    // "isc" (ISO_Comment) must not become "c", the category Other.
    if (starts_with_is && out == "c")
        out = "isc";
    return out;
}

// Binary properties are tried first, then general categories, then scripts, and the first hit
// wins. A name known as a non-binary property, such as "Script", is still looked up in the binary
// table, finds nothing there and returns NameNotFound.
std::expected<CharClass, PropertyError> unicode_property(std::string_view name) {
    std::string loose = loose_name(name);
    // "cf", "sc" and "lc" name categories here, not the properties they abbreviate.
    if (loose != "cf" && loose != "sc" && loose != "lc") {
        if (auto property = find_alias(unicode::property_name(), loose))
            return class_named(unicode::binary_property(), *property, PropertyError::NameNotFound);
    }
    if (auto category = canonical_general_category(loose))
        return class_named(unicode::general_category(), *category, PropertyError::NameNotFound);
    if (auto script = find_alias(unicode::script_value(), loose))
        return class_named(unicode::script(), *script, PropertyError::NameNotFound);
    return std::unexpected(PropertyError::NameNotFound);
}

// Only General_Category, Script, Script_Extensions, Age and the three break properties take a
// value. Any other known property gives NameNotFound. An unknown value of one of these properties
// gives ValueNotFound.
std::expected<CharClass, PropertyError> unicode_property_value(std::string_view name, std::string_view value) {
    auto property = find_alias(unicode::property_name(), loose_name(name));
    if (!property)
        return std::unexpected(PropertyError::NameNotFound);
    std::string loose = loose_name(value);
    constexpr auto missing = PropertyError::ValueNotFound;
    if (*property == "General_Category") {
        auto category = canonical_general_category(loose);
        if (!category)
            return std::unexpected(missing);
        return class_named(unicode::general_category(), *category, missing);
    }
    if (*property == "Script" || *property == "Script_Extensions") {
        auto script = find_alias(unicode::script_value(), loose);
        if (!script)
            return std::unexpected(missing);
        return class_named(*property == "Script" ? unicode::script() : unicode::script_extensions(), *script, missing);
    }
    if (*property == "Age") {
        auto age = find_alias(unicode::age_value(), loose);
        if (!age)
            return std::unexpected(missing);
        // Age is cumulative. Classes are unioned in age() table order up to and including the
        // named entry, so the result holds every entry listed before it as well.
        CharClass out;
        for (const auto& entry : unicode::age()) {
            out.add(CharClass(unicode::ranges_of(entry)));
            if (entry.name == *age)
                return out;
        }
        // Reached when the value is a known alias but no age entry carries its canonical name.
        return std::unexpected(missing);
    }
    using Tables = std::pair<std::span<const unicode::Alias>, std::span<const unicode::NamedClass>>;
    std::optional<Tables> tables;
    if (*property == "Grapheme_Cluster_Break")
        tables = Tables{unicode::grapheme_cluster_break_value(), unicode::grapheme_cluster_break()};
    else if (*property == "Sentence_Break")
        tables = Tables{unicode::sentence_break_value(), unicode::sentence_break()};
    else if (*property == "Word_Break")
        tables = Tables{unicode::word_break_value(), unicode::word_break()};
    if (!tables)
        return std::unexpected(PropertyError::NameNotFound);
    auto canonical = find_alias(tables->first, loose);
    if (!canonical)
        return std::unexpected(missing);
    return class_named(tables->second, *canonical, missing);
}

// Returns a copy of the cached class, so the caller can modify it without touching the shared one.
CharClass perl_class_unicode(PerlClass kind) { return perl_table(kind); }

// All three names are entries of ascii_class's table, so each dereferenced optional holds a value.
CharClass perl_class_ascii(PerlClass kind) {
    switch (kind) {
        case PerlClass::Digit:
            return *ascii_class("digit");
        case PerlClass::Space:
            return *ascii_class("space");
        case PerlClass::Word:
            break;
    }
    return *ascii_class("word");
}

// Linear scan of a small table. Each ranges string is read two bytes at a time as inclusive
// bounds: "09AZaz" yields 0-9, A-Z and a-z, and "\t\t  " yields tab and space. A name not in the
// table gives nullopt.
std::optional<CharClass> ascii_class(std::string_view name) {
    struct Entry {
        std::string_view name;
        std::string_view ranges;  // pairs of inclusive bounds
    };
    static constexpr Entry ENTRIES[] = {
        {"alnum", "09AZaz"},
        {"alpha", "AZaz"},
        {"ascii", std::string_view("\x00\x7f", 2)},
        {"blank", "\t\t  "},
        {"cntrl", std::string_view("\x00\x1f\x7f\x7f", 4)},
        {"digit", "09"},
        {"graph", "!~"},
        {"lower", "az"},
        {"print", " ~"},
        {"punct", "!/:@[`{~"},
        {"space", "\t\r  "},
        {"upper", "AZ"},
        {"word", "09AZ__az"},
        {"xdigit", "09AFaf"},
    };
    for (const auto& entry : ENTRIES) {
        if (entry.name != name)
            continue;
        CharClass out;
        // The bound i + 1 < size ignores an odd trailing byte, so every range always has both
        // ends.
        for (std::size_t i = 0; i + 1 < entry.ranges.size(); i += 2)
            out.add(static_cast<unsigned char>(entry.ranges[i]), static_cast<unsigned char>(entry.ranges[i + 1]));
        return out;
    }
    return std::nullopt;
}

// Uses the Unicode Space class and not the ASCII one.
bool is_white_space(char32_t c) { return perl_table(PerlClass::Space).contains(c); }

// Underscore is accepted on top of whatever the NameStart table holds.
bool is_name_start(char32_t c) { return c == '_' || frequent(Frequent::NameStart).contains(c); }

// Beyond NameContinue, the characters '_', '.', '[' and ']' are allowed, so a group name such as
// "_x.y[0]" passes while "a-b" does not.
bool is_name_continue(char32_t c) {
    return c == '_' || c == '.' || c == '[' || c == ']' || frequent(Frequent::NameContinue).contains(c);
}

}  // namespace kestrum::patterns
