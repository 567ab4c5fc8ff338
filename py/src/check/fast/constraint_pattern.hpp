// The compiled form of a Regex constraint's pattern, as the checks see it:
// compiled once as a match of the whole text, shared read-only between threads.
// A thin seam over the pattern library, which needs no interpreter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text_hash.hpp"

namespace kestrum::py {

struct ConstraintPattern;

// The pattern compiled for a whole-text match, or null when it does not
// compile (or the pattern library is not part of this build). Never throws
// but std::bad_alloc.
std::shared_ptr<const ConstraintPattern> compile_constraint_pattern(std::string_view pattern);

// Whether the compiled pattern matches text (valid UTF-8) from its first to its last character.
bool constraint_pattern_matches(const ConstraintPattern& pattern, std::string_view text) noexcept;

// A validator's compiled patterns, by the pattern exactly as the constraint holds it.
using RegexCache = std::unordered_map<std::string, std::shared_ptr<const ConstraintPattern>, TextHash, TextEq>;

// The compiled pattern from cache, compiled into it when new (when it does
// not compile: null, and nothing kept); without a cache, compiled on the spot.
std::shared_ptr<const ConstraintPattern> cached_pattern(RegexCache* cache, std::string_view pattern);

}  // namespace kestrum::py
