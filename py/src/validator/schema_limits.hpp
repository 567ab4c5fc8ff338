// The three size limits of a schema, checked once when a validator is
// assembled, so that every later recursive walk of it (check, rendering,
// decisions, rewrites) stays within bounded stack and memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "validator/validator.hpp"

namespace kestrum::py {

inline constexpr std::uint64_t MAX_SCHEMA_DEPTH = 128;
inline constexpr std::uint64_t MAX_DEFINITIONS = 128;
inline constexpr std::uint64_t MAX_SCHEMA_NODES = 100000;

// The payload of root, pool and definitions, or nothing with a ValueError set
// when the schema breaks a limit (checked in the order depth, definitions,
// node count). Everything given is released on failure.
std::optional<ValidatorPayload> finish_build(SchemaNode root, std::vector<PyRef> pool,
                                             std::vector<SchemaNode> definitions);

}  // namespace kestrum::py
