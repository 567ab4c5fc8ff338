// The check methods of a Validator: validate, is_valid, ensure, in, and the
// JSON forms validate_json, load and is_valid_json.
#include <array>

#include "check/walk/check_drivers.hpp"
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

// The one positional argument of the common call, taken without the general parser.
PyObject* single_positional(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
    return PyVectorcall_NARGS(nargsf) == 1 && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) ? args[0] : nullptr;
}
}  // namespace

PyObject* validator_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = single_positional(args, nargsf, kwnames);
    int fail_fast = 0;
    if (!obj) {
        ParsedArguments parsed;
        if (!guarded<bool>(false, [&] { return extract_arguments(VALIDATE_ARGS, args, nargsf, kwnames, parsed); }))
            return nullptr;
        fail_fast = convert_fail_fast(parsed.slots[1]);
        if (fail_fast < 0)
            return nullptr;
        obj = parsed.positional(0);
    }
    if (check_with_errors(payload_of(self), obj, fail_fast != 0) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* validator_is_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = single_positional(args, nargsf, kwnames);
    if (!obj) {
        ParsedArguments parsed;
        if (!guarded<bool>(false, [&] { return extract_arguments(IS_VALID_ARGS, args, nargsf, kwnames, parsed); }))
            return nullptr;
        obj = parsed.positional(0);
    }
    int r = check_membership(payload_of(self), obj);
    if (r < 0)
        return nullptr;
    return Py_NewRef(r ? Py_True : Py_False);
}

PyObject* validator_ensure(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = single_positional(args, nargsf, kwnames);
    if (!obj) {
        ParsedArguments parsed;
        if (!guarded<bool>(false, [&] { return extract_arguments(ENSURE_ARGS, args, nargsf, kwnames, parsed); }))
            return nullptr;
        obj = parsed.positional(0);
    }
    if (check_with_errors(payload_of(self), obj, false) < 0)
        return nullptr;
    return Py_NewRef(obj);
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

int validator_contains(PyObject* self, PyObject* obj) { return check_membership(payload_of(self), obj); }

}  // namespace kestrum::py
