// The three size limits of a schema, checked when a validator is assembled, so
// that every later recursive walk of it (check, rendering, decisions, rewrites)
// stays within bounded stack and memory. The compiler builds a schema whole and
// the limits judge all of it; only an annotation that expands (one object
// named twice at every level) is stopped on the way, once what it has built
// passes EXPANSION_BOUND, instead of first building its whole expansion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "assembly/validator_object.hpp"
#include "kestrum/metrics.hpp"

namespace kestrum::py {

inline constexpr std::uint64_t MAX_SCHEMA_DEPTH = 128;
inline constexpr std::uint64_t MAX_DEFINITIONS = 128;
inline constexpr std::uint64_t MAX_SCHEMA_NODES = 100000;
// The nodes a compilation may build before it stops with the node limit's
// error: far enough past the limit that a schema which only breaks it is
// built whole and reported as the limits report it (its exact size, its depth
// first, the exceptions of all its parts), and near enough that stopping
// there costs a small fraction of a second and a few tens of megabytes.
inline constexpr std::uint64_t EXPANSION_BOUND = 10 * MAX_SCHEMA_NODES;

// What the measures given to the limits are of: a whole schema, or the part of
// one that a compilation built before it stopped. Every piece built stays in the
// schema, so the part's measures are lower bounds of the whole's, and its
// messages say "at least".
enum class Measured : std::uint8_t { Whole, Part };

// Whether a schema of this depth and number of definitions is within those two
// limits; false with the ValueError of the first one broken set (depth first).
bool depth_and_definitions_within_limits(std::uint64_t depth, std::uint64_t definitions, Measured measured);

// Whether a schema of this many nodes is within the node limit; false with its
// ValueError set.
bool node_count_within_limit(std::uint64_t nodes, Measured measured);

// The measures of the definitions together: their nodes summed, the deepest
// depth.
NodeMeasures definitions_measures(const std::vector<SchemaNode>& definitions);

// Those measures with a root's added; the count saturates, so that no count
// ever reads as small.
NodeMeasures with_root(NodeMeasures definitions, NodeMeasures root);

// The measures of a whole schema: its root and its definitions.
NodeMeasures schema_measures(const SchemaNode& root, const std::vector<SchemaNode>& definitions);

// The payload of root, pool and definitions, or nothing with a ValueError set
// when the schema breaks a limit (checked in the order depth, definitions,
// node count). Everything given is released on failure.
std::optional<ValidatorPayload> finish_build(SchemaNode root, std::vector<PyRef> pool,
                                             std::vector<SchemaNode> definitions);

}  // namespace kestrum::py
