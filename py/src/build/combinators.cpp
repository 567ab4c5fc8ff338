// The combinators union, intersection, complement and recursive, and the |
// operator of a Validator: each builds one new validator from its operands.
#include <array>

#include "validator/methods.hpp"
#include "validator/unavailable.hpp"

namespace kestrum::py {

namespace {
// The parameter names carried by the descriptions of complement and recursive, one each.
constexpr std::array<std::string_view, 1> P_SCHEMA{"schema"};
constexpr std::array<std::string_view, 1> P_BUILDER{"builder"};
// Union and intersection differ only in the name they carry; neither lists a parameter name,
// unlike complement and recursive.
constexpr ArgumentDescription UNION_ARGS{"union", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription INTERSECTION_ARGS{"intersection", {}, {}, {}, 0, 0, true};
constexpr ArgumentDescription COMPLEMENT_ARGS{"complement", {}, P_SCHEMA, {}, 0, 1, false};
constexpr ArgumentDescription RECURSIVE_ARGS{"recursive", {}, P_BUILDER, {}, 0, 1, false};
}  // namespace

// Answers for the '|' operator through not_available, without reading either operand.
PyObject* validator_or(PyObject*, PyObject*) { return not_available("the '|' operator of a Validator"); }

// Each module function below passes its vectorcall arguments to parse_then_unavailable, together
// with the description that bears its own name.
PyObject* module_union(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(UNION_ARGS, args, nargsf, kwnames);
}
PyObject* module_intersection(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(INTERSECTION_ARGS, args, nargsf, kwnames);
}
PyObject* module_complement(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(COMPLEMENT_ARGS, args, nargsf, kwnames);
}
PyObject* module_recursive(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(RECURSIVE_ARGS, args, nargsf, kwnames);
}

}  // namespace kestrum::py
