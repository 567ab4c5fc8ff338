// The module's functions union, intersection, complement and recursive, and
// the nb_or slot of a Validator: their arguments, the compilation
// (compile/combinators.cpp) and the new Validator.
#include <array>
#include <optional>

#include "assembly/assembly.hpp"
#include "compile/combinators.hpp"
#include "validator/arguments.hpp"
#include "validator/methods.hpp"

namespace kestrum::py {

namespace {

constexpr std::array<std::string_view, 1> P_SCHEMA{"schema"};
constexpr std::array<std::string_view, 1> P_BUILDER{"builder"};
constexpr ArgumentDescription UNION_ARGS{"union", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription INTERSECTION_ARGS{"intersection", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription COMPLEMENT_ARGS{"complement", {}, P_SCHEMA, {}, 0, 1, false};
constexpr ArgumentDescription RECURSIVE_ARGS{"recursive", {}, P_BUILDER, {}, 0, 1, false};

PyObject* new_validator(std::optional<ValidatorPayload> payload) {
    return payload ? wrap_validator(std::move(*payload)).release() : nullptr;
}

template <class F>
PyObject* parse_and_run(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                        F&& body) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments(desc, args, nargsf, kwnames, parsed))
            return nullptr;
        return new_validator(body(parsed));
    });
}

}  // namespace

// The nb_or slot: a Validator on either side makes the union in the written
// order. When the other operand does not compile, its error is raised rather
// than NotImplemented, so the interpreter tries nothing else.
PyObject* validator_or(PyObject* left, PyObject* right) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (is_validator(left))
            return new_validator(union_with(payload_of(left), right, false));
        if (is_validator(right))
            return new_validator(union_with(payload_of(right), left, true));
        Py_RETURN_NOTIMPLEMENTED;
    });
}

PyObject* module_union(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(UNION_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return combine_members(Combining::Union, p.star); });
}

PyObject* module_intersection(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(INTERSECTION_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return combine_members(Combining::Intersection, p.star); });
}

PyObject* module_complement(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(COMPLEMENT_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return complement_of(p.positional(0)); });
}

PyObject* module_recursive(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_and_run(RECURSIVE_ARGS, args, nargsf, kwnames,
                         [](const ParsedArguments& p) { return recursive_of(p.positional(0)); });
}

}  // namespace kestrum::py
