#include "compile/build_context.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "assembly/schema_limits.hpp"
#include "assembly/validator_object.hpp"
#include "kestrum/metrics.hpp"
#include "kestrum/oracle.hpp"
#include "kestrum/recursion.hpp"

namespace kestrum::py {

namespace {

// Whether what would be built, nodes in all at this depth over this many
// definitions, stays within ctx's bound. When it passes the expansion bound,
// the limits are judged in their usual order on what was built, so a schema
// already too deep reports its depth rather than its size; what was built is
// only part of the schema, and the messages say so.
bool built_within_bound(BuildContext& ctx, std::uint64_t nodes, std::uint64_t depth, std::uint64_t definitions) {
    switch (ctx.bound) {
        case BuildContext::Bound::None:
            return true;
        case BuildContext::Bound::Expansion:
            if (nodes <= EXPANSION_BOUND)
                return true;
            if (depth_and_definitions_within_limits(depth, definitions, Measured::Part))
                node_count_within_limit(nodes, Measured::Part);
            return false;
        case BuildContext::Bound::WorkBudget:
            if (nodes <= WORK_BUDGET)
                return true;
            ctx.past_budget = true;
            node_count_within_limit(nodes, Measured::Part);  // the compilation unwinds with this error
            return false;
    }
    return true;
}

}  // namespace

bool take_piece(BuildContext& ctx, PieceStart start, const SchemaNode& piece,
                const std::vector<SchemaNode>& definitions) {
    if (ctx.bound == BuildContext::Bound::None)
        return true;
    // The pieces finished within the call are parts of this one now (or, when
    // the call passed one through, this one itself), so they are counted once,
    // at the measures taken when they were finished.
    const auto parts = ctx.pieces.begin() + static_cast<std::ptrdiff_t>(start.pieces);
    std::ranges::sort(parts, ctx.pieces.end(), std::less<>{}, &MeasuredPiece::storage);
    const NodeMeasures m = node_measures(piece, std::span(parts, ctx.pieces.end()));
    ctx.pieces.erase(parts, ctx.pieces.end());
    if (const void* storage = node_storage(piece))
        ctx.pieces.push_back({storage, m});
    ctx.open_nodes = start.open_nodes + m.count;
    ctx.built_depth = std::max(ctx.built_depth, m.depth);
    return built_within_bound(ctx, ctx.settled_nodes + ctx.open_nodes, ctx.built_depth, definitions.size());
}

namespace {

void limit_counting(BuildContext& ctx, NodeMeasures m) {
    ctx.bound = BuildContext::Bound::Expansion;
    ctx.settled_nodes = m.count;
    ctx.open_nodes = 0;
    ctx.built_depth = m.depth;
}

}  // namespace

void continue_within_limits(BuildContext& ctx, const SchemaNode& root, const std::vector<SchemaNode>& definitions) {
    limit_counting(ctx, schema_measures(root, definitions));
}

void limit_beside(BuildContext& ctx, const std::vector<SchemaNode>& definitions) {
    limit_counting(ctx, definitions_measures(definitions));
    ctx.bound = BuildContext::Bound::WorkBudget;
}

Index intern_constant(BuildContext& ctx, PyObject* obj) {
    const auto address = reinterpret_cast<std::uintptr_t>(obj);
    auto [it, inserted] = ctx.pool_index.try_emplace(address, ctx.pool.size());
    if (inserted) {
        try {
            ctx.pool.push_back(PyRef::borrow(obj));
        } catch (...) {
            ctx.pool_index.erase(it);
            throw;
        }
    }
    return it->second;
}

BuildContext context_from_pool(std::vector<PyRef> pool) {
    BuildContext ctx;
    ctx.pool_index.reserve(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i)
        ctx.pool_index.emplace(reinterpret_cast<std::uintptr_t>(pool[i].get()), i);
    ctx.pool = std::move(pool);
    ctx.bound = BuildContext::Bound::None;
    return ctx;
}

std::vector<Index> intern_all(BuildContext& ctx, const std::vector<PyRef>& pool) {
    std::vector<Index> remap;
    remap.reserve(pool.size());
    for (const PyRef& obj : pool)
        remap.push_back(intern_constant(ctx, obj.get()));
    return remap;
}

void import_nodes(std::vector<SchemaNode>& definitions, const std::vector<SchemaNode>& grafted,
                  const std::vector<Index>& remap, std::uint64_t offset) {
    definitions.reserve(definitions.size() + grafted.size());
    for (const SchemaNode& d : grafted)
        definitions.push_back(import_node(d, remap, offset));
}

PyObject* downcast_validator(PyObject* obj) noexcept {
    PyObject* type = validator_type_object();
    if (!type) {
        PyErr_Clear();
        return nullptr;
    }
    return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type)) ? obj : nullptr;
}

std::optional<SchemaNode> graft(BuildContext& ctx, std::vector<SchemaNode>& definitions, PyObject* validator) {
    const ValidatorPayload& v = payload_of(validator);
    // Judged before the copy, as the copy would be: a validator named many
    // times over would otherwise be copied whole each time first.
    if (ctx.bound != BuildContext::Bound::None) {
        const NodeMeasures grafted = definitions_measures(v.definitions);
        const NodeMeasures all = with_root(grafted, node_measures(v.root));
        if (!built_within_bound(ctx, ctx.settled_nodes + ctx.open_nodes + all.count,
                                std::max(ctx.built_depth, all.depth), definitions.size() + v.definitions.size()))
            return std::nullopt;
        // The root is taken in as the piece that the graft finishes.
        ctx.settled_nodes += grafted.count;
        ctx.built_depth = std::max(ctx.built_depth, grafted.depth);
    }
    const std::uint64_t offset = definitions.size();
    const std::vector<Index> remap = intern_all(ctx, v.pool);
    import_nodes(definitions, v.definitions, remap, offset);
    return import_node(v.root, remap, offset);
}

std::optional<ValidatorPayload> finish_compilation(SchemaNode root, BuildContext& ctx,
                                                   std::vector<SchemaNode> definitions) {
    ctx.pool_index.clear();
    return finish_build(std::move(root), std::move(ctx.pool), std::move(definitions));
}

}  // namespace kestrum::py
