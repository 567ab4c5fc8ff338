// The Dict rule: a membership pass that decides, nested nodes walked in
// MembershipOnly, by its route (a Python dict: record_python.cpp; a JSON
// object: record_json.cpp), then, for a non-member in a collecting mode, the
// error pass that writes the records of why (record_errors.cpp).
#include "check/walk/record_parts.hpp"
#include "check/walk/ref_memo.hpp"

namespace kestrum::py {

namespace {

bool record_rule(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors,
                 bool past_quick_route) {
    const auto membership = [&] {
        return input.is_native() ? python_record_member(node, input.object(), ctx, past_quick_route)
                                 : json_record_member(node, input.json_value(), ctx, past_quick_route);
    };
    if (!ctx.collecting())
        return membership();
    CheckState& state = *ctx.state;
    const std::uint64_t started = state.guard.started();
    const std::size_t mark = state.refusals.mark();
    // A record that the first pass of a rule around it refused is not walked
    // for its membership again: its own error pass follows at once.
    if (!state.refusals.known(&node, input.identity(), state.user_code)) {
        if (membership()) {
            state.refusals.drop_to(mark);
            return true;
        }
    }
    // The error pass meets again what the membership pass met; below it, each
    // nested record does the same. Expansions of recursive definitions are
    // remembered from here on, so that a failure deep in a recursive value is
    // not walked again by each record above it.
    Remembering remembering(state);
    if (state.guard.started() != started)
        remembering.start();
    report_record_errors(node, input, path, ctx, errors);
    state.refusals.drop_to(mark);
    return false;
}

}  // namespace

bool walk_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    return record_rule(node, input, path, ctx, errors, false);
}

bool walk_unsettled_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx,
                           Errors& errors) {
    return record_rule(node, input, path, ctx, errors, true);
}

}  // namespace kestrum::py
