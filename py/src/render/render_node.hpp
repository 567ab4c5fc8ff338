// Rendering a schema node as annotation text: the ordinary forms as the
// annotation that produces them, the others in the same style. Rendering
// never fails and changes nothing; its depth is bounded whatever the schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// Nodes below this depth are written as "..." without being looked at.
inline constexpr std::uint64_t RENDER_DEPTH_LIMIT = 200;

struct RenderContext {
    const std::vector<PyRef>& pool;
    const std::vector<SchemaNode>& definitions;
    // Definitions whose body is being written: a Ref back into one is "...".
    std::unordered_set<Index> in_progress;
    // 0 at the root; every child, a Ref's body included, one more.
    std::uint64_t depth = 0;
};

std::string render_node(const SchemaNode& node, RenderContext& ctx);

// Each rendered one level deeper than ctx.depth, in order.
std::vector<std::string> render_nodes(const std::vector<SchemaNode>& nodes, RenderContext& ctx);
std::vector<std::string> render_fields(const std::vector<Field>& fields, RenderContext& ctx);
// The node one level deeper, or "..." when there is none.
std::string render_child_or_ellipsis(const SchemaNode* node, RenderContext& ctx);

}  // namespace kestrum::py
