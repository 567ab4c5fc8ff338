// The combinators union, intersection, complement and recursive, and the |
// operator of a Validator: each compiles its operands into one constants pool
// and one definitions vector, puts them under a new root and assembles the
// result within the schema limits. Operands keep their order and shape;
// normalising is simplify's job.
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "compile/build_context.hpp"
#include "compile/build_schema.hpp"
#include "kestrum/recursion.hpp"
#include "validator/arguments.hpp"
#include "assembly/assembly.hpp"
#include "validator/methods.hpp"

namespace kestrum::py {

namespace {

constexpr std::array<std::string_view, 1> P_SCHEMA{"schema"};
constexpr std::array<std::string_view, 1> P_BUILDER{"builder"};
constexpr ArgumentDescription UNION_ARGS{"union", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription INTERSECTION_ARGS{"intersection", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription COMPLEMENT_ARGS{"complement", {}, P_SCHEMA, {}, 0, 1, false};
constexpr ArgumentDescription RECURSIVE_ARGS{"recursive", {}, P_BUILDER, {}, 0, 1, false};

constexpr const char* NOT_CONTRACTIVE =
    "recursive schema is not contractive: the recursive reference must occur under a structural constructor (a "
    "list, tuple, set, dict, record, or object)";

// Every recursive() call takes its placeholder id from here, so that ids are
// unique in the process and a placeholder can never be bound by another call.
std::atomic<std::uint64_t> placeholder_counter{0};

// A context for operands that will be put under one new root: the node limit
// counts that root from the start, since it is part of what is built.
BuildContext operands_context() {
    BuildContext ctx;
    ctx.settled_nodes = 1;
    return ctx;
}

// The new Validator over root, or null with the exception set. The identity
// map goes first: no validator keeps it.
PyObject* assemble(SchemaNode root, BuildContext ctx, std::vector<SchemaNode> definitions) {
    ctx.pool_index.clear();
    std::optional<ValidatorPayload> payload =
        finish_build(std::move(root), std::move(ctx.pool), std::move(definitions));
    if (!payload)
        return nullptr;
    return wrap_validator(std::move(*payload)).release();
}

// The root kinds that hold their operands as members.
enum class Combining { Union, Intersection };

PyObject* members_impl(Combining kind, std::span<PyObject* const> schemas) {
    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::vector<SchemaNode> members;
    members.reserve(schemas.size());
    for (PyObject* schema : schemas) {
        std::optional<SchemaNode> node = build_schema(schema, ctx, definitions);
        if (!node)
            return nullptr;
        members.push_back(std::move(*node));
    }
    SchemaNode root = kind == Combining::Union ? SchemaNode(node::Union{std::move(members)})
                                               : SchemaNode(node::Intersection{std::move(members)});
    return assemble(std::move(root), std::move(ctx), std::move(definitions));
}

PyObject* complement_impl(PyObject* schema) {
    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::optional<SchemaNode> inner = build_schema(schema, ctx, definitions);
    if (!inner)
        return nullptr;
    return assemble(node::Complement{std::move(*inner)}, std::move(ctx), std::move(definitions));
}

PyObject* recursive_impl(PyObject* builder) {
    const Index id = placeholder_counter.fetch_add(1, std::memory_order_seq_cst);
    PyRef returned;
    {
        PyRef placeholder = validator_from_node(node::Placeholder{id});
        if (!placeholder)
            return nullptr;
        returned = PyRef::steal(PyObject_CallOneArg(builder, placeholder.get()));
        // The placeholder goes now: a builder that kept it keeps it alive.
    }
    if (!returned) {
        raise_exception(fetch_exception());
        return nullptr;
    }

    BuildContext ctx = operands_context();
    std::vector<SchemaNode> definitions;
    std::optional<SchemaNode> compiled = build_schema(returned.get(), ctx, definitions);
    if (!compiled)
        return nullptr;
    // Only the compiled node is searched: a definition that the build appended
    // (a grafted or nested recursive schema) keeps any placeholder of this id.
    const Index k = definitions.size();
    SchemaNode body = bind_placeholder(*compiled, id, k);
    compiled.reset();
    if (occurs_unguarded(body, k, false)) {
        PyErr_SetString(PyExc_ValueError, NOT_CONTRACTIVE);
        return nullptr;
    }
    definitions.push_back(std::move(body));
    PyObject* result = assemble(node::Ref{k}, std::move(ctx), std::move(definitions));
    // The builder's result is released after the assembly, whatever its outcome.
    returned.reset();
    return result;
}

// The payload of the union of self and other (other first when reflected),
// compiled over a copy of self's pool and definitions so that self's indices
// keep their meaning; nothing with the exception set on failure.
std::optional<ValidatorPayload> validator_or(const ValidatorPayload& self, PyObject* other, bool reflected) {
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
    ctx.pool_index.clear();
    return finish_build(node::Union{std::move(members)}, std::move(ctx.pool), std::move(definitions));
}

template <class F>
PyObject* parse_and_run(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                        F&& body) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments(desc, args, nargsf, kwnames, parsed))
            return nullptr;
        return body(parsed);
    });
}

}  // namespace

// The nb_or slot: a Validator on either side makes the union in the written
// order. When the other operand does not compile, its error is raised rather
// than NotImplemented, so the interpreter tries nothing else.
PyObject* validator_or(PyObject* left, PyObject* right) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = nullptr;
        PyObject* other = nullptr;
        bool reflected = false;
        if (is_validator(left)) {
            self = left;
            other = right;
        } else if (is_validator(right)) {
            self = right;
            other = left;
            reflected = true;
        } else {
            Py_RETURN_NOTIMPLEMENTED;
        }
        std::optional<ValidatorPayload> payload = validator_or(payload_of(self), other, reflected);
        if (!payload)
            return nullptr;
        return wrap_validator(std::move(*payload)).release();
    });
}

PyObject* module_union(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(UNION_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return members_impl(Combining::Union, p.star); });
}

PyObject* module_intersection(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(INTERSECTION_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return members_impl(Combining::Intersection, p.star); });
}

PyObject* module_complement(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(COMPLEMENT_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return complement_impl(p.positional(0)); });
}

PyObject* module_recursive(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(RECURSIVE_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return recursive_impl(p.positional(0)); });
}

}  // namespace kestrum::py
