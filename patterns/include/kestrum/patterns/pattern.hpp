// Patterns of Regex constraints: the regex syntax of schemas (Unicode-aware
// classes with set operations, no look-around, no back-references) checked,
// translated and compiled with RE2. RE2 only ever sees the translation.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kestrum::patterns {

// A pattern compiled as "\A(?:{pattern})\z", the pattern parsed on its own
// before it is wrapped: it matches a text as a whole.
// Immutable; one compiled pattern may serve any number of threads at once.
struct CompiledPattern {
    std::unique_ptr<re2::RE2> re;

    CompiledPattern();
    explicit CompiledPattern(std::unique_ptr<re2::RE2> compiled);
    CompiledPattern(CompiledPattern&&) noexcept;
    CompiledPattern& operator=(CompiledPattern&&) noexcept;
    ~CompiledPattern();
};

// Compiles the pattern, or returns why it cannot be: the text that follows
// "invalid regular expression {quoted pattern}: " in the caller's message (the
// caller writes that prefix). A pattern that does not parse on its own (an
// unbalanced parenthesis, say) is refused. Syntax errors show the wrapped
// pattern with the offending part marked. Never throws but std::bad_alloc.
std::expected<CompiledPattern, std::string> compile_pattern(std::string_view pattern);

// Whether the text (valid UTF-8) matches the pattern as a whole.
bool pattern_matches(const CompiledPattern& pattern, std::string_view utf8);

// The RE2 syntax that compile_pattern hands to RE2 for the wrapped pattern, or
// the error text; for tests and diagnostics.
std::expected<std::string, std::string> translate_pattern(std::string_view pattern);

}  // namespace kestrum::patterns
