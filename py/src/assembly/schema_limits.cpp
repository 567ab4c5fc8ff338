/*
 * Checks a built schema against the depth, definition-count and node-count limits, setting a
 * ValueError whose message reports the measured value. finish_build walks the root and each
 * definition once through schema_measures. It then checks depth, then definitions, then nodes, and
 * only when all three pass does it move its arguments into a payload. Measures of a partly built
 * schema are reported with "at least" before the number.
 */
#include "assembly/schema_limits.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace kestrum::py {

namespace {

void limit_error(const std::string& message) { PyErr_SetString(PyExc_ValueError, message.c_str()); }

std::string measure_text(std::uint64_t measure, Measured measured) {
    // For example, 150 measured as Part reads "at least 150", and as Whole reads just "150".
    return (measured == Measured::Part ? "at least " : "") + std::to_string(measure);
}

}  // namespace

bool depth_and_definitions_within_limits(std::uint64_t depth, std::uint64_t definitions, Measured measured) {
    // Depth is tested first, so a schema breaking both limits reports only its depth.
    if (depth > MAX_SCHEMA_DEPTH) {
        limit_error("schema nesting is too deep: this validator reaches " + measure_text(depth, measured) +
                    " levels of nesting, past the limit of " + std::to_string(MAX_SCHEMA_DEPTH) +
                    ". A validator this deep comes from building in an unbounded loop; checking it would risk a "
                    "native stack overflow. Express structural recursion with recursive(...) instead of nesting "
                    "schemas.");
        return false;
    }
    if (definitions > MAX_DEFINITIONS) {
        limit_error("schema holds too many recursive definitions: this validator has " +
                    measure_text(definitions, measured) + " of them, past the limit of " +
                    std::to_string(MAX_DEFINITIONS) +
                    ". A validator with this many comes from chaining recursive schemas in an unbounded loop; "
                    "rendering or deciding it would risk a native stack overflow.");
        return false;
    }
    return true;
}

bool node_count_within_limit(std::uint64_t nodes, Measured measured) {
    if (nodes > MAX_SCHEMA_NODES) {
        limit_error("schema is too large: this validator spans " + measure_text(nodes, measured) +
                    " nodes, past the limit of " + std::to_string(MAX_SCHEMA_NODES) +
                    ". A schema this large comes from combining a validator with itself in an unbounded loop, "
                    "which doubles its size each step; building it would exhaust memory.");
        return false;
    }
    return true;
}

NodeMeasures definitions_measures(const std::vector<SchemaNode>& definitions) {
    NodeMeasures all;
    for (const SchemaNode& d : definitions) {
        const NodeMeasures m = node_measures(d);
        all.count += m.count;
        // Counts add but depth takes the maximum: definitions of 10 nodes at depth 3 and 20 nodes
        // at depth 5 give 30 nodes at depth 5.
        all.depth = std::max(all.depth, m.depth);
    }
    return all;
}

NodeMeasures with_root(NodeMeasures definitions, NodeMeasures root) {
    // Counts of trees held in memory cannot wrap when summed; the last
    // addition saturates all the same.
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // With definitions.count at MAX - 1 and a root of 5 nodes, 5 > 1, so the result is MAX rather
    // than a wrapped small value.
    return {root.count > MAX - definitions.count ? MAX : definitions.count + root.count,
            std::max(definitions.depth, root.depth)};
}

NodeMeasures schema_measures(const SchemaNode& root, const std::vector<SchemaNode>& definitions) {
    return with_root(definitions_measures(definitions), node_measures(root));
}

std::optional<ValidatorPayload> finish_build(SchemaNode root, std::vector<PyRef> pool,
                                             std::vector<SchemaNode> definitions) {
    // One walk of each tree gives both measures.
    const NodeMeasures all = schema_measures(root, definitions);
    // The definitions limit counts the definitions themselves, not their nodes; their nodes count
    // toward the node limit checked next.
    if (!depth_and_definitions_within_limits(all.depth, definitions.size(), Measured::Whole))
        return std::nullopt;
    if (!node_count_within_limit(all.count, Measured::Whole))
        return std::nullopt;
    // The precompute cell starts empty and is filled by the first check.
    return ValidatorPayload{std::move(pool), std::move(definitions), std::move(root), {}};
}

}  // namespace kestrum::py
