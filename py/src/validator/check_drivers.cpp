#include "validator/check_drivers.hpp"

#include "check/walk/walk.hpp"
#include "errors/value_text.hpp"
#include "exception/validation_error.hpp"

namespace kestrum::py {

const Precompute* ensure_precompute(const ValidatorPayload& v) noexcept {
    return v.precompute.get([&] { return build_precompute(v.pool, v.definitions, v.root); });
}

namespace {

// One walk of the whole value in the given mode: 1 a member, 0 not (with, when
// asked for, its records with their texts made), -1 with the exception set
// when the walk failed. A fatal exception met while a text is made, during
// the walk or after it, stops the check as one raised by user code does.
int walk_root(const ValidatorPayload& v, InputValue input, WalkMode mode, std::vector<ErrorRecord>* records) {
    const Precompute* tables = ensure_precompute(v);
    if (!tables)
        return -1;
    CheckState state;
    state.refusals.noting = mode != WalkMode::MembershipOnly;
    const FatalTexts texts([](void* s, PyRef e) noexcept { static_cast<CheckState*>(s)->stop_with(std::move(e)); },
                           &state);
    const WalkContext ctx = make_walk_context(v.pool, v.definitions, *tables, state, mode);
    Path path;
    Errors errors;
    const bool member = walk(v.root, input, path, ctx, errors);
    if (!member && records && !state.fatal.exception)
        errors.finish(*records, state.signals);
    if (state.fatal.exception) {
        raise_exception(std::move(state.fatal.exception));
        return -1;
    }
    return member ? 1 : 0;
}

int membership_of(const ValidatorPayload& v, InputValue input) noexcept {
    return guarded<int>(-1, [&] { return walk_root(v, input, WalkMode::MembershipOnly, nullptr); });
}

}  // namespace

int check_membership(const ValidatorPayload& v, PyObject* value) noexcept {
    return membership_of(v, InputValue::native(value));
}

int check_json_membership(const ValidatorPayload& v, const JsonValue& root) noexcept {
    return membership_of(v, InputValue::json(root));
}

int check_with_errors(const ValidatorPayload& v, PyObject* value, bool fail_fast) noexcept {
    return guarded<int>(-1, [&] {
        std::vector<ErrorRecord> records;
        const int member =
            walk_root(v, InputValue::native(value), fail_fast ? WalkMode::FailFast : WalkMode::CollectAll, &records);
        if (member != 0)
            return member == 1 ? 0 : -1;
        raise_exception(make_validation_error(records));
        return -1;
    });
}

}  // namespace kestrum::py
