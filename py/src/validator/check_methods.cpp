// The check methods of a Validator: validate, is_valid, ensure, in, and the
// JSON forms validate_json, load and is_valid_json.
#include <array>

#include "check/json/json_input.hpp"
#include "check/json/json_to_python.hpp"
#include "check/json/load_guide.hpp"
#include "check/precompute/precompute.hpp"
#include "kestrum/json/json_document.hpp"
#include "signal_clock.hpp"
#include "validator/arguments.hpp"
#include "validator/check_drivers.hpp"
#include "validator/methods.hpp"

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

// The value a check method is given, and its fail_fast, which is false unless
// the method takes one and the call says so; fail_fast is converted before the
// value is looked at. The common call, one positional argument, skips the
// general parser. False with the exception set.
bool check_arguments(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                     PyObject*& value, bool& fail_fast) {
    fail_fast = false;
    if (PyVectorcall_NARGS(nargsf) == 1 && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) [[likely]] {
        value = args[0];
        return true;
    }
    ParsedArguments parsed;
    if (!guarded<bool>(false, [&] { return extract_arguments(desc, args, nargsf, kwnames, parsed); }))
        return false;
    // A method without fail_fast leaves its slot empty, which converts to false.
    const int converted = convert_fail_fast(parsed.slots[1]);
    if (converted < 0)
        return false;
    fail_fast = converted != 0;
    value = parsed.positional(0);
    return true;
}

// The value a check method without fail_fast is given.
bool check_arguments(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                     PyObject*& value) {
    bool no_fail_fast = false;
    return check_arguments(desc, args, nargsf, kwnames, value, no_fail_fast);
}
}  // namespace

PyObject* validator_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = nullptr;
    bool fail_fast = false;
    if (!check_arguments(VALIDATE_ARGS, args, nargsf, kwnames, obj, fail_fast))
        return nullptr;
    if (check_with_errors(payload_of(self), obj, fail_fast) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* validator_is_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = nullptr;
    if (!check_arguments(IS_VALID_ARGS, args, nargsf, kwnames, obj))
        return nullptr;
    int r = check_membership(payload_of(self), obj);
    if (r < 0)
        return nullptr;
    return Py_NewRef(r ? Py_True : Py_False);
}

PyObject* validator_ensure(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* obj = nullptr;
    if (!check_arguments(ENSURE_ARGS, args, nargsf, kwnames, obj))
        return nullptr;
    if (check_with_errors(payload_of(self), obj, false) < 0)
        return nullptr;
    return Py_NewRef(obj);
}

namespace {

// Whether `data` is a member, by a walk over its parsed document with no Python
// objects built for it: 1, 0 (also for a document that cannot be read or
// parsed), or -1 with the exception set. With raise_malformed, a malformed
// document raises its ValidationError instead (-1). `data` keeps the
// document's bytes alive, and `doc` its tape, until the walk is done.
int json_document_membership(const ValidatorPayload& validator, PyObject* data, bool raise_malformed) noexcept {
    return guarded<int>(-1, [&] {
        JsonInput input = json_input_bytes(data);
        switch (input.kind) {
            case JsonInputKind::Document:
                break;
            case JsonInputKind::NotUtf8:
            case JsonInputKind::WrongType:
                return 0;
            case JsonInputKind::Failed:
                return -1;
        }
        json::JsonDocument doc;
        json::ParseError error;
        // The exact parser, slower by far, looks at pending signals as it goes.
        const json::GoOn look{[](void*) noexcept { return look_at_signals(); }};
        if (!doc.parse(input.bytes, raise_malformed ? &error : nullptr, look)) {
            if (doc.stopped())
                return -1;
            if (!raise_malformed)
                return 0;
            raise_malformed_json(input.bytes, error);
            return -1;
        }
        // A signal that came during the parse is answered before the walk.
        if (!look_at_signals())
            return -1;
        return check_json_membership(validator, doc.root());
    });
}

// The parsed document when it is a member; null with the exception set. The
// objects are held to the schema as they are made (when guided); only those
// that this does not settle are walked after.
PyRef load_checked(const ValidatorPayload& validator, PyObject* data, bool fail_fast, bool guided = true) {
    bool settled = false;
    PyRef parsed;
    const Precompute* tables = guided ? ensure_precompute(validator) : nullptr;
    if (tables) {
        parsed = parse_json_to_python(data, &tables->load_plans, &settled);
    } else {
        PyErr_Clear();  // the check below meets any failure of the tables and raises it
        parsed = parse_json_to_python(data);
    }
    if (!parsed || (!settled && check_with_errors(validator, parsed.get(), fail_fast) < 0))
        return {};
    return parsed;
}

}  // namespace

PyObject* validator_validate_json(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* data = nullptr;
    bool fail_fast = false;
    if (!check_arguments(VALIDATE_JSON_ARGS, args, nargsf, kwnames, data, fail_fast))
        return nullptr;
    const ValidatorPayload& validator = payload_of(self);
    // A member needs no objects: the walk over the parsed document settles it.
    // Anything else is parsed into objects and checked again for its errors,
    // which is only unseen when that first walk runs no code of the user's.
    const Precompute* tables = ensure_precompute(validator);
    if (!tables)
        return nullptr;
    if (!tables->json_walk_runs_user_code) {
        // A malformed document is reported from this one parse.
        int member = json_document_membership(validator, data, true);
        if (member < 0)
            return nullptr;
        if (member)
            Py_RETURN_NONE;
        // Not a member: the objects are made only for the walk that words
        // its errors, and holding them to the schema as made would settle none.
        if (!load_checked(validator, data, fail_fast, false))
            return nullptr;
        Py_RETURN_NONE;
    }
    if (!load_checked(validator, data, fail_fast))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* validator_load(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* data = nullptr;
    bool fail_fast = false;
    if (!check_arguments(LOAD_ARGS, args, nargsf, kwnames, data, fail_fast))
        return nullptr;
    return load_checked(payload_of(self), data, fail_fast).release();
}

PyObject* validator_is_valid_json(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* data = nullptr;
    if (!check_arguments(IS_VALID_JSON_ARGS, args, nargsf, kwnames, data))
        return nullptr;
    int r = json_document_membership(payload_of(self), data, false);
    if (r < 0)
        return nullptr;
    return Py_NewRef(r ? Py_True : Py_False);
}

int validator_contains(PyObject* self, PyObject* obj) { return check_membership(payload_of(self), obj); }

}  // namespace kestrum::py
