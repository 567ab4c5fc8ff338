// The combinators union, intersection, complement and recursive, and the |
// operator of a Validator, as compilations: each compiles its operands into
// one constants pool and one definitions vector, puts them under a new root
// and checks the result against the schema limits. Operands keep their order
// and shape; normalising is simplify's job.
#include "compile/combinators.hpp"

#include <atomic>
#include <vector>

#include "assembly/assembly.hpp"
#include "compile/build_context.hpp"
#include "compile/build_schema.hpp"
#include "kestrum/recursion.hpp"

namespace kestrum::py {

namespace {

constexpr const char* NOT_CONTRACTIVE =
    "recursive schema is not contractive: the recursive reference must occur under a structural constructor (a "
    "list, tuple, set, dict, record, or object)";

// Every recursive() call takes its placeholder id from here, so that ids are
// unique in the process and a placeholder can never be bound by another call.
std::atomic<std::uint64_t> placeholder_counter{0};

// A context for operands that will be put under one new root: the bound
// counts that root from the start, since it is part of what is built.
BuildContext operands_context() {
    BuildContext ctx;
    ctx.settled_nodes = 1;
    return ctx;
}

}  // namespace

std::optional<ValidatorPayload> combine_members(Combining kind, std::span<PyObject* const> schemas) {
    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::vector<SchemaNode> members;
    members.reserve(schemas.size());
    for (PyObject* schema : schemas) {
        std::optional<SchemaNode> node = build_schema(schema, ctx, definitions);
        if (!node)
            return std::nullopt;
        members.push_back(std::move(*node));
    }
    SchemaNode root = kind == Combining::Union ? SchemaNode(node::Union{std::move(members)})
                                               : SchemaNode(node::Intersection{std::move(members)});
    return finish_compilation(std::move(root), ctx, std::move(definitions));
}

std::optional<ValidatorPayload> complement_of(PyObject* schema) {
    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::optional<SchemaNode> inner = build_schema(schema, ctx, definitions);
    if (!inner)
        return std::nullopt;
    return finish_compilation(node::Complement{std::move(*inner)}, ctx, std::move(definitions));
}

std::optional<ValidatorPayload> recursive_of(PyObject* builder) {
    const Index id = placeholder_counter.fetch_add(1, std::memory_order_seq_cst);
    PyRef returned;
    {
        PyRef placeholder = validator_from_node(node::Placeholder{id});
        if (!placeholder)
            return std::nullopt;
        returned = PyRef::steal(PyObject_CallOneArg(builder, placeholder.get()));
        // The placeholder goes now: a builder that kept it keeps it alive.
    }
    if (!returned) {
        raise_exception(fetch_exception());
        return std::nullopt;
    }

    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::optional<SchemaNode> compiled = build_schema(returned.get(), ctx, definitions);
    if (!compiled)
        return std::nullopt;
    // Only the compiled node is searched: a definition that the build appended
    // (a grafted or nested recursive schema) keeps any placeholder of this id.
    const Index k = definitions.size();
    SchemaNode body = bind_placeholder(*compiled, id, k);
    compiled.reset();
    if (occurs_unguarded(body, k, false)) {
        PyErr_SetString(PyExc_ValueError, NOT_CONTRACTIVE);
        return std::nullopt;
    }
    definitions.push_back(std::move(body));
    std::optional<ValidatorPayload> result = finish_compilation(node::Ref{k}, ctx, std::move(definitions));
    // The builder's result is released after the assembly, whatever its outcome.
    returned.reset();
    return result;
}

std::optional<ValidatorPayload> union_with(const ValidatorPayload& self, PyObject* other, bool reflected) {
    BuildContext ctx = context_from_pool(self.pool);
    continue_within_limits(ctx, self.root, self.definitions);
    ctx.settled_nodes += 1;  // the union over self and other
    std::vector<SchemaNode> definitions = self.definitions;
    std::optional<SchemaNode> other_node = build_schema(other, ctx, definitions);
    if (!other_node)
        return std::nullopt;
    std::vector<SchemaNode> members;
    members.reserve(2);
    if (reflected) {
        members.push_back(std::move(*other_node));
        members.push_back(self.root);
    } else {
        members.push_back(self.root);
        members.push_back(std::move(*other_node));
    }
    return finish_compilation(node::Union{std::move(members)}, ctx, std::move(definitions));
}

}  // namespace kestrum::py
