// The schema questions of a Validator (is_empty, is_subtype_of, is_equivalent),
// its copies and its rewrites (open, close, simplify). None of them changes the
// validator asked or touches its precompute: questions extend copies of its
// pool and definitions, rewrites build new validators.
#include <array>
#include <cstdint>
#include <optional>

#include "assembly/assembly.hpp"
#include "check/oracle/pool_oracle.hpp"
#include "compile/build_context.hpp"
#include "compile/build_schema.hpp"
#include "kestrum/emptiness.hpp"
#include "kestrum/inclusion.hpp"
#include "kestrum/openness.hpp"
#include "kestrum/simplify.hpp"
#include "validator/arguments.hpp"
#include "validator/methods.hpp"

namespace kestrum::py {

namespace {
constexpr std::array<std::string_view, 1> P_OTHER{"other"};
constexpr std::array<std::string_view, 1> P_MEMO{"_memo"};

constexpr ArgumentDescription IS_SUBTYPE_OF_ARGS = method_arguments("is_subtype_of", P_OTHER);
constexpr ArgumentDescription IS_EQUIVALENT_ARGS = method_arguments("is_equivalent", P_OTHER);
constexpr ArgumentDescription DEEPCOPY_ARGS = method_arguments("__deepcopy__", P_MEMO);

PyObject* answer(bool yes) noexcept { return Py_NewRef(yes ? Py_True : Py_False); }

// A payload of the same pool objects (one new reference each), the given root
// and a copy of the definitions, with an empty precompute cell.
ValidatorPayload payload_with_root(const ValidatorPayload& v, SchemaNode root) {
    ValidatorPayload p;
    p.pool = v.pool;
    p.definitions = v.definitions;
    p.root = std::move(root);
    return p;
}

ValidatorPayload clone_payload(const ValidatorPayload& v) { return payload_with_root(v, v.root); }

ValidatorPayload derive_open_close(const ValidatorPayload& v, bool open) {
    return payload_with_root(v, set_openness(v.root, open));
}

PyObject* new_validator(ValidatorPayload payload) { return wrap_validator(std::move(payload)).release(); }

enum class Question : std::uint8_t { Subtype, Equivalent };

// `other` compiled beside this schema: into a copy of its pool, where every
// constant keeps its index, and a copy of its definitions, which the compiled
// node's Refs may extend. No limit applies to it, as it is only asked about,
// but its compilation stops at the work budget: past that, nothing is proven.
PyObject* ask_about_other(PyObject* self, PyObject* other, Question question) {
    const ValidatorPayload& v = payload_of(self);
    BuildContext ctx = context_from_pool(v.pool);
    std::vector<SchemaNode> definitions = v.definitions;
    limit_beside(ctx, definitions);
    std::optional<SchemaNode> compiled = build_schema(other, ctx, definitions);
    if (!compiled) {
        if (!ctx.past_budget)
            return nullptr;
        PyErr_Clear();
        return answer(false);
    }

    PoolOracle oracle(ctx.pool, definitions);
    std::uint32_t budget = WORK_BUDGET;
    const DecisionContext decision{oracle, definitions, budget};
    Assumptions forward;
    bool holds = is_subset(v.root, *compiled, decision, forward);
    if (holds && question == Question::Equivalent) {
        // Both directions draw on the one budget.
        Assumptions backward;
        holds = is_subset(*compiled, v.root, decision, backward);
    }
    return answer(holds);
}

PyObject* parse_and_ask(const ArgumentDescription& desc, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                        PyObject* kwnames, Question question) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments(desc, args, nargsf, kwnames, parsed))
            return nullptr;
        return ask_about_other(self, parsed.positional(0), question);
    });
}

}  // namespace

PyObject* validator_is_empty(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const ValidatorPayload& v = payload_of(self);
        PoolOracle oracle(v.pool, v.definitions);
        std::vector<Index> ref_stack;
        std::uint32_t budget = WORK_BUDGET;
        return answer(check_empty(v.root, oracle, v.definitions, ref_stack, budget).empty);
    });
}

PyObject* validator_is_subtype_of(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_ask(IS_SUBTYPE_OF_ARGS, self, args, nargsf, kwnames, Question::Subtype);
}

PyObject* validator_is_equivalent(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_ask(IS_EQUIVALENT_ARGS, self, args, nargsf, kwnames, Question::Equivalent);
}

PyObject* validator_copy(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] { return new_validator(clone_payload(payload_of(self))); });
}

PyObject* validator_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments(DEEPCOPY_ARGS, args, nargsf, kwnames, parsed))
            return nullptr;
        // A validator is immutable, so the memo has nothing to record.
        return new_validator(clone_payload(payload_of(self)));
    });
}

PyObject* validator_open(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] { return new_validator(derive_open_close(payload_of(self), true)); });
}

PyObject* validator_close(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] { return new_validator(derive_open_close(payload_of(self), false)); });
}

PyObject* validator_simplify(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const ValidatorPayload& v = payload_of(self);
        // The bodies of recursive definitions are carried over as they are.
        std::optional<ValidatorPayload> payload = finish_build(simplify_node(v.root), v.pool, v.definitions);
        if (!payload)
            return nullptr;
        return new_validator(std::move(*payload));
    });
}

}  // namespace kestrum::py
