// The named classes of patterns: Unicode properties looked up by loosely
// matched names (\pL, \p{Greek}, \p{sc=Grek}, \p{Age=3.0}), the Perl classes
// \d \s \w and the ASCII classes [:alpha:] and friends.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum/patterns/char_class.hpp"

namespace kestrum::patterns {

enum class PropertyError { NameNotFound, ValueNotFound };

enum class PerlClass { Digit, Space, Word };

// Case, blanks, '_' and '-' do not count, nor a leading "is"; non-ASCII
// characters are dropped.
std::string loose_name(std::string_view name);

// \p{name}: a binary property, a general category or a script.
std::expected<CharClass, PropertyError> unicode_property(std::string_view name);
// \p{name=value} (also name:value): a general category, script, script
// extension, age (every character assigned up to that version) or break class.
std::expected<CharClass, PropertyError> unicode_property_value(std::string_view name, std::string_view value);

CharClass perl_class_unicode(PerlClass kind);
CharClass perl_class_ascii(PerlClass kind);
// The class inside [:name:], or nothing when the name is not one of them.
std::optional<CharClass> ascii_class(std::string_view name);

bool is_white_space(char32_t c);
// Characters that may start a capture group name, and go on with it (besides
// '_', and '.', '[' and ']' after the first).
bool is_name_start(char32_t c);
bool is_name_continue(char32_t c);

}  // namespace kestrum::patterns
