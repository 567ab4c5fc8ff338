/*
 * Wraps the pattern library's compiled form in ConstraintPattern and memoises compilations per
 * validator, keyed by the pattern's text; a pattern that fails to compile comes back null.
 */
#include "check/fast/constraint_pattern.hpp"

#include "kestrum/patterns/pattern.hpp"

namespace kestrum::py {

struct ConstraintPattern {
    patterns::CompiledPattern compiled;
};

std::shared_ptr<const ConstraintPattern> compile_constraint_pattern(std::string_view pattern) {
    auto compiled = patterns::compile_pattern(pattern);
    if (!compiled)
        return nullptr;
    return std::make_shared<const ConstraintPattern>(ConstraintPattern{std::move(*compiled)});
}

bool constraint_pattern_matches(const ConstraintPattern& pattern, std::string_view text) noexcept {
    return patterns::pattern_matches(pattern.compiled, text);
}

std::shared_ptr<const ConstraintPattern> cached_pattern(RegexCache* cache, std::string_view pattern) {
    if (cache) {
        if (auto it = cache->find(pattern); it != cache->end())
            return it->second;
    }
    auto compiled = compile_constraint_pattern(pattern);
    // A failed compilation is not cached, so each later lookup of that pattern compiles it again.
    if (cache && compiled)
        cache->emplace(std::string(pattern), compiled);
    return compiled;
}

}  // namespace kestrum::py
