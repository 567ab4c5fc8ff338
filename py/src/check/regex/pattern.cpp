#include "regex/pattern.hpp"

#include <re2/re2.h>

#include <cstdint>

#include "regex/emitter.hpp"
#include "regex/parser.hpp"

namespace kestrum::regex {

namespace {

// RE2's memory budget; two thirds of it bound the compiled program, which puts
// the largest pattern near the 10 MiB program limit that patterns are held to.
constexpr std::int64_t RE2_MAX_MEM = std::int64_t(15) << 20;

// Decodes UTF-8; nothing when the text is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + len > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

}  // namespace

CompiledPattern::CompiledPattern() = default;
CompiledPattern::CompiledPattern(std::unique_ptr<re2::RE2> compiled) : re(std::move(compiled)) {}
CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;
CompiledPattern& CompiledPattern::operator=(CompiledPattern&&) noexcept = default;
CompiledPattern::~CompiledPattern() = default;

std::expected<std::string, std::string> translate_pattern(std::string_view pattern) {
    auto decoded = decode_utf8(pattern);
    if (!decoded)
        return std::unexpected("pattern is not valid UTF-8");
    // The whole wrapped text is parsed, so that a pattern reaching outside the
    // group (a)|(b) keeps the meaning it has in the wrapped text.
    std::u32string wrapped = U"\\A(?:" + *decoded + U")\\z";
    auto tree = parse_pattern(wrapped);
    if (!tree)
        return std::unexpected(format_syntax_error(wrapped, tree.error()));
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
    // A search, not an anchored match: the anchors are part of the pattern, and
    // a pattern that leaves the wrapping group must keep its alternatives.
    return RE2::PartialMatch(utf8, *pattern.re);
}

}  // namespace kestrum::regex
