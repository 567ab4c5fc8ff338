// The frame of the walk: fatal exceptions, value texts and record builders.
#include "check/walk/ref_memo.hpp"
#include "check/walk/walk_context.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

// A check's look at pending signals: a handler's exception stops the check
// as a fatal one, whatever its type.
bool look_in_check(void* state) noexcept {
    // The clock hands back the pointer it was given at construction, this CheckState; a false look
    // means a signal handler raised, and that exception stops the check whatever its type. True
    // while the check may go on.
    CheckState& s = *static_cast<CheckState*>(state);
    if (!look_at_signals())
        s.stop_with(fetch_exception());
    return s.stop == 0;
}

}  // namespace

// The clock keeps this object's address, so a CheckState must stay where it was made; copying is
// deleted, and with it moving.
CheckState::CheckState() noexcept : signals(look_in_check, this) {}
// Defined here, where RefMemo is a complete type, so that the unique_ptr can destroy it.
CheckState::~CheckState() = default;

WalkContext make_walk_context(std::span<const PyRef> pool, std::span<const SchemaNode> definitions,
                              const Precompute& tables, CheckState& state, WalkMode mode) noexcept {
    return WalkContext{pool.data(), pool.size(), definitions.data(), definitions.size(), &tables, &state, mode};
}

bool is_fatal(PyObject* exception) noexcept {
    // Anything outside Exception, such as KeyboardInterrupt or SystemExit, is fatal, and so are
    // MemoryError and RecursionError even though they derive from Exception.
    return !PyErr_GivenExceptionMatches(exception, PyExc_Exception) ||
           PyErr_GivenExceptionMatches(exception, PyExc_MemoryError) ||
           PyErr_GivenExceptionMatches(exception, PyExc_RecursionError);
}

void record_fatal(PyRef exception, const WalkContext& ctx) noexcept { ctx.state->stop_with(std::move(exception)); }

// Only an outcome of exactly 1 passes. For -1 with a ValueError set, the exception is taken and
// dropped and the test fails; with KeyboardInterrupt, it also stops the check.
bool fold_python_result(int outcome, const WalkContext& ctx) noexcept {
    if (outcome >= 0)
        return outcome == 1;
    PyRef exc = fetch_exception();
    if (exc && is_fatal(exc.get()))
        record_fatal(std::move(exc), ctx);
    return false;
}

void record_current_as_fatal(const WalkContext& ctx) noexcept {
    PyRef exc = fetch_exception();
    // With nothing set, a SystemError is made so that the slot still holds a cause; if even that
    // fails, stop_with still sets the stop flag.
    if (!exc)
        exc = PyRef::steal(PyObject_CallOneArg(PyExc_SystemError, Py_None));
    record_fatal(std::move(exc), ctx);
}

PyRef input_as_python(InputValue input) {
    if (input.is_native())
        return PyRef::borrow(input.object());
    return json_value_to_python(input.json_value());
}

WalkRecord make_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path) {
    // No value text yet: the record keeps the object or the JSON value, and the text is made when
    // the check ends.
    WalkRecord r{ErrorRecord{path, std::string(expected), {}, code}, {}, {}};
    if (input.is_native())
        r.pending = PyRef::borrow(input.object());
    else
        r.pending_json = input.json_value();
    return r;
}

void push_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path,
                       WalkMode mode, Errors& errors) {
    if (mode != WalkMode::MembershipOnly)
        errors.push_back(make_error_record(code, expected, input, path));
}

bool record_type_mismatch(bool result, const SchemaNode& node, InputValue input, const Path& path, WalkMode mode,
                          Errors& errors) {
    if (result || mode == WalkMode::MembershipOnly)
        return result;
    errors.push_back(make_error_record(error_code(node), kind_name(node), input, path));
    return false;
}

void record_length_mismatch(std::string_view code, std::string_view name, std::uint64_t n, bool has_rest,
                            InputValue input, const Path& path, WalkMode mode, Errors& errors) {
    if (mode == WalkMode::MembershipOnly)
        return;
    // For name "list", n 3 and a rest part, expected reads "list of length at least 3".
    std::string expected(name);
    expected += has_rest ? " of length at least " : " of length ";
    expected += std::to_string(n);
    errors.push_back(make_error_record(code, expected, input, path));
}

WalkRecord make_keyed_error_record(const Path& path, std::string key, std::string_view code, std::string expected,
                                   std::string value) {
    // The key goes onto the record's own copy of path, so the caller's path is left unchanged.
    WalkRecord r{ErrorRecord{path, std::move(expected), std::move(value), code}, {}, {}};
    r.record.path.push_back(PathSegment::key(std::move(key)));
    return r;
}

}  // namespace kestrum::py
