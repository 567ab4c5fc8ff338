// The check methods of a Validator: validate, is_valid, ensure, in, and the
// JSON forms validate_json, load and is_valid_json.
#include <array>

#include "validator/methods.hpp"
#include "validator/unavailable.hpp"

namespace kestrum::py {

namespace {
constexpr std::array<std::string_view, 1> P_OBJ{"obj"};
constexpr std::array<std::string_view, 1> P_DATA{"data"};
constexpr std::array<KeywordOnly, 1> K_FAIL_FAST{KeywordOnly{"fail_fast", false}};

constexpr ArgumentDescription VALIDATE_ARGS = method_arguments("validate", P_OBJ, K_FAIL_FAST);
constexpr ArgumentDescription IS_VALID_ARGS = method_arguments("is_valid", P_OBJ);
constexpr ArgumentDescription ENSURE_ARGS = method_arguments("ensure", P_OBJ);
constexpr ArgumentDescription VALIDATE_JSON_ARGS = method_arguments("validate_json", P_DATA, K_FAIL_FAST);
constexpr ArgumentDescription LOAD_ARGS = method_arguments("load", P_DATA, K_FAIL_FAST);
constexpr ArgumentDescription IS_VALID_JSON_ARGS = method_arguments("is_valid_json", P_DATA);
}  // namespace

PyObject* validator_validate(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(VALIDATE_ARGS, args, nargsf, kwnames, true);
}
PyObject* validator_is_valid(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(IS_VALID_ARGS, args, nargsf, kwnames);
}
PyObject* validator_ensure(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(ENSURE_ARGS, args, nargsf, kwnames);
}
PyObject* validator_validate_json(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(VALIDATE_JSON_ARGS, args, nargsf, kwnames, true);
}
PyObject* validator_load(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(LOAD_ARGS, args, nargsf, kwnames, true);
}
PyObject* validator_is_valid_json(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return parse_then_unavailable(IS_VALID_JSON_ARGS, args, nargsf, kwnames);
}
int validator_contains(PyObject*, PyObject*) {
    not_available("the 'in' operator of a Validator");
    return -1;
}

}  // namespace kestrum::py
