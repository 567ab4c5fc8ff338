/*
 * Checks a Python value against a validator's root. Both entry points fetch the tables (building
 * them on first use), walk the value with a fresh CheckState, and raise any fatal exception
 * recorded during the walk, returning -1. check_membership answers 1 or 0; check_with_errors
 * returns 0 or raises a validation error made from the collected records.
 */
#include "check/walk/check_drivers.hpp"

#include "check/walk/walk.hpp"
#include "exception/validation_error.hpp"

namespace kestrum::py {

// When the build runs out of memory, this is null with MemoryError set, and the cell stays empty
// for a later check to retry.
const Precompute* ensure_precompute(const ValidatorPayload& v) noexcept {
    return v.precompute.get([&] { return build_precompute(v.pool, v.definitions, v.root); });
}

int check_membership(const ValidatorPayload& v, PyObject* value) noexcept {
    return guarded<int>(-1, [&] {
        const Precompute* tables = ensure_precompute(v);
        if (!tables)
            return -1;
        CheckState state;
        const WalkContext ctx = make_walk_context(v.pool, v.definitions, *tables, state, WalkMode::MembershipOnly);
        Path path;
        Errors errors;
        bool member = walk(v.root, InputValue::native(value), path, ctx, errors);
        // A fatal exception outranks the walk's answer and is raised even when the value was a
        // member.
        if (state.fatal.exception) {
            raise_exception(std::move(state.fatal.exception));
            return -1;
        }
        return member ? 1 : 0;
    });
}

int check_with_errors(const ValidatorPayload& v, PyObject* value, bool fail_fast) noexcept {
    return guarded<int>(-1, [&] {
        const Precompute* tables = ensure_precompute(v);
        if (!tables)
            return -1;
        CheckState state;
        const WalkContext ctx = make_walk_context(v.pool, v.definitions, *tables, state,
                                                  fail_fast ? WalkMode::FailFast : WalkMode::CollectAll);
        Path path;
        Errors errors;
        bool member = walk(v.root, InputValue::native(value), path, ctx, errors);
        if (state.fatal.exception) {
            raise_exception(std::move(state.fatal.exception));
            return -1;
        }
        if (member)
            return 0;
        raise_exception(make_validation_error(errors));
        return -1;
    });
}

}  // namespace kestrum::py
