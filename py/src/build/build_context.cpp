/*
 * Interns Python constants into a build's pool, keyed by object address, and grafts an existing
 * Validator's nodes into a schema under construction. Grafting interns each of the validator's
 * constants into the context, which gives a remap from old pool positions to new ones. It then
 * appends the validator's definitions, offset by the current definition count, and returns its
 * imported root.
 */
#include "build/build_context.hpp"

#include "kestrum/recursion.hpp"
#include "validator/validator.hpp"

namespace kestrum::py {

Index intern_constant(BuildContext& ctx, PyObject* obj) {
    const auto address = reinterpret_cast<std::uintptr_t>(obj);
    // Interning the same object twice yields one index; a new entry takes the pool size before the
    // push as its index.
    auto [it, inserted] = ctx.pool_index.try_emplace(address, ctx.pool.size());
    if (inserted) {
        try {
            ctx.pool.push_back(PyRef::borrow(obj));
        } catch (...) {
            // Erasing the entry keeps the index map from naming a position past the pool's end.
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
        // A failure to obtain the class is cleared and treated as "not a validator".
        PyErr_Clear();
        return nullptr;
    }
    return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type)) ? obj : nullptr;
}

SchemaNode graft(BuildContext& ctx, std::vector<SchemaNode>& definitions, PyObject* validator) {
    const ValidatorPayload& v = payload_of(validator);
    // The offset is where the grafted definitions will start once appended.
    const std::uint64_t offset = definitions.size();
    const std::vector<Index> remap = intern_all(ctx, v.pool);
    import_nodes(definitions, v.definitions, remap, offset);
    return import_node(v.root, remap, offset);
}

}  // namespace kestrum::py
