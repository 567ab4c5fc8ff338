// The Dict rule: a membership pass that decides (over a Python dict or a JSON
// object, nested nodes in MembershipOnly), then, for a non-member in a
// collecting mode, an error pass that writes the records of why.
#include "check/walk/record_parts.hpp"
#include "check/walk/ref_memo.hpp"

namespace kestrum::py {

namespace {

// The record rule; `quick` false when the quick route has already failed on this value.
bool record_rule(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors,
                 bool quick) {
    const std::uint64_t started = ctx.state->guard.started();
    bool member;
    if (input.is_native()) {
        member = quick ? dict_record_member(node, input.object(), ctx)
                       : check_dict_record(node, input.object(), ctx, settling_keys(node, *ctx.tables) != nullptr);
    } else {
        // A record whose fields settle has had its quick route, here or from its caller.
        const JsonValue value = input.json_value();
        const RecordKeys* keys = settling_keys(node, *ctx.tables);
        member = value.kind() == JsonKind::Object &&
                 ((quick && keys && record_settled(node, *keys, value, *ctx.tables, ctx.signals())) ||
                  check_json_record(node, value, ctx, keys != nullptr));
    }
    if (member || !ctx.collecting())
        return member;
    // The error pass meets again what the membership pass met; below it, each
    // nested record does the same. Expansions of recursive definitions are
    // remembered from here on, so that a failure deep in a recursive value is
    // not walked again by each record above it.
    Remembering remembering(*ctx.state);
    if (ctx.state->guard.started() != started)
        remembering.start();
    report_record_errors(node, input, path, ctx, errors);
    return false;
}
}  // namespace

bool walk_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    return record_rule(node, input, path, ctx, errors, true);
}

bool walk_unsettled_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx,
                           Errors& errors) {
    return record_rule(node, input, path, ctx, errors, false);
}

}  // namespace kestrum::py
