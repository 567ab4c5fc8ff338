/*
 * Checks an assembled schema against the three limits before it becomes a ValidatorPayload. Depth
 * is the deepest of the root and every definition, and the node count is their sum. The first
 * limit broken sets a ValueError that names the measured value and the limit, and the function
 * returns nothing.
 */
#include "validator/schema_limits.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "kestrum/metrics.hpp"

namespace kestrum::py {

namespace {

// Returning nullopt lets each check return this call's result directly as the empty optional.
std::nullopt_t limit_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return std::nullopt;
}

}  // namespace

std::optional<ValidatorPayload> finish_build(SchemaNode root, std::vector<PyRef> pool,
                                             std::vector<SchemaNode> definitions) {
    // The largest depth is taken, not the sum: a root of depth 5 and a definition of depth 130
    // give 130, which is past the limit of 128.
    std::uint64_t depth = node_depth(root);
    for (const SchemaNode& d : definitions)
        depth = std::max(depth, node_depth(d));
    if (depth > MAX_SCHEMA_DEPTH)
        return limit_error("schema nesting is too deep: this validator reaches " + std::to_string(depth) +
                           " levels of nesting, past the limit of " + std::to_string(MAX_SCHEMA_DEPTH) +
                           ". A validator this deep comes from building in an unbounded loop; checking it would "
                           "risk a native stack overflow. Express structural recursion with recursive(...) "
                           "instead of nesting schemas.");
    if (definitions.size() > MAX_DEFINITIONS)
        return limit_error("schema holds too many recursive definitions: this validator has " +
                           std::to_string(definitions.size()) + " of them, past the limit of " +
                           std::to_string(MAX_DEFINITIONS) +
                           ". A validator with this many comes from chaining recursive schemas in an unbounded "
                           "loop; rendering or deciding it would risk a native stack overflow.");
    // Counts of trees held in memory cannot wrap when summed; the last addition
    // saturates all the same, so no count ever reads as small.
    std::uint64_t count = 0;
    for (const SchemaNode& d : definitions)
        count += node_count(d);
    // The root is added last so the saturating step covers the final sum. For example, 60000 in
    // the definitions plus 50000 in the root gives 110000, which is rejected.
    const std::uint64_t root_count = node_count(root);
    count = root_count > std::numeric_limits<std::uint64_t>::max() - count ? std::numeric_limits<std::uint64_t>::max()
                                                                           : count + root_count;
    if (count > MAX_SCHEMA_NODES)
        return limit_error("schema is too large: this validator spans " + std::to_string(count) +
                           " nodes, past the limit of " + std::to_string(MAX_SCHEMA_NODES) +
                           ". A schema this large comes from combining a validator with itself in an unbounded "
                           "loop, which doubles its size each step; building it would exhaust memory.");
    // Reached only when all three limits hold. The inputs are moved into the payload, not copied.
    return ValidatorPayload{std::move(pool), std::move(definitions), std::move(root), {}};
}

}  // namespace kestrum::py
