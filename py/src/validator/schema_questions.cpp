// The schema questions of a Validator (is_empty, is_subtype_of, is_equivalent),
// its copies and its rewrites (open, close, simplify).
#include <array>

#include "validator/methods.hpp"
#include "validator/unavailable.hpp"

namespace kestrum::py {

namespace {
constexpr std::array<std::string_view, 1> P_OTHER{"other"};
constexpr std::array<std::string_view, 1> P_MEMO{"_memo"};

constexpr ArgumentDescription IS_SUBTYPE_OF_ARGS = method_arguments("is_subtype_of", P_OTHER);
constexpr ArgumentDescription IS_EQUIVALENT_ARGS = method_arguments("is_equivalent", P_OTHER);
constexpr ArgumentDescription DEEPCOPY_ARGS = method_arguments("__deepcopy__", P_MEMO);
}  // namespace

PyObject* validator_is_empty(PyObject*, PyObject*) { return not_available("Validator.is_empty()"); }
PyObject* validator_is_subtype_of(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(IS_SUBTYPE_OF_ARGS, args, nargsf, kwnames);
}
PyObject* validator_is_equivalent(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(IS_EQUIVALENT_ARGS, args, nargsf, kwnames);
}
PyObject* validator_copy(PyObject*, PyObject*) { return not_available("Validator.__copy__()"); }
PyObject* validator_deepcopy(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(DEEPCOPY_ARGS, args, nargsf, kwnames);
}
PyObject* validator_open(PyObject*, PyObject*) { return not_available("Validator.open()"); }
PyObject* validator_close(PyObject*, PyObject*) { return not_available("Validator.close()"); }
PyObject* validator_simplify(PyObject*, PyObject*) { return not_available("Validator.simplify()"); }

}  // namespace kestrum::py
