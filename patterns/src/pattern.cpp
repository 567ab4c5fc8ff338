#include "kestrum/patterns/pattern.hpp"

#include <re2/re2.h>

#include <cstdint>

#include "kestrum/patterns/emitter.hpp"
#include "kestrum/patterns/parser.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::patterns {

namespace {

// RE2's memory budget; two thirds of it bound the compiled program, which puts
// the largest pattern near the 10 MiB program limit that patterns are held to.
constexpr std::int64_t RE2_MAX_MEM = std::int64_t(15) << 20;

}  // namespace

CompiledPattern::CompiledPattern() = default;
CompiledPattern::CompiledPattern(std::unique_ptr<re2::RE2> compiled) : re(std::move(compiled)) {}
CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;
CompiledPattern& CompiledPattern::operator=(CompiledPattern&&) noexcept = default;
CompiledPattern::~CompiledPattern() = default;

std::expected<std::string, std::string> translate_pattern(std::string_view pattern) {
    auto decoded = utf8::decode(pattern);
    if (!decoded)
        return std::unexpected("pattern is not valid UTF-8");
    auto tree = parse_whole_text_pattern(*decoded);
    if (!tree) {
        // The message shows the pattern as it is matched, in its wrapper.
        static constexpr std::u32string_view PREFIX = U"\\A(?:";
        SyntaxError error = std::move(tree.error());
        error.start += PREFIX.size();
        error.end += PREFIX.size();
        return std::unexpected(format_syntax_error(std::u32string(PREFIX) + *decoded + U")\\z", error));
    }
    return emit_re2(*tree);
}

std::expected<CompiledPattern, std::string> compile_pattern(std::string_view pattern) {
    auto translated = translate_pattern(pattern);
    if (!translated)
        return std::unexpected(std::move(translated.error()));
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(RE2_MAX_MEM);
    options.set_never_capture(true);
    auto re = std::make_unique<RE2>(*translated, options);
    if (!re->ok())
        return std::unexpected(re->error());
    return CompiledPattern(std::move(re));
}

bool pattern_matches(const CompiledPattern& pattern, std::string_view utf8) {
    // The compiled anchors confine a match to the whole text: an anchored test
    // with no submatch gives the search's answer without the argument handling
    // of RE2's matching helpers, and lets RE2 skip straight to its cheapest
    // engine for a whole-text test.
    return pattern.re->Match(utf8, 0, utf8.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

}  // namespace kestrum::patterns
