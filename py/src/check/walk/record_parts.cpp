/*
 * Helpers the record routes share: stopping the check when a dict changes size while it is read,
 * the pairs' membership test (each pair walked key first, then value, with their records
 * discarded), and finding a record's keys in the check's tables or building them.
 */
#include "check/walk/record_parts.hpp"

namespace kestrum::py {

void report_changed_dict(const WalkContext& ctx) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during validation");
    record_current_as_fatal(ctx);
}

namespace {

// Whether the pair admits key and value, checked for membership alone.
bool pair_matches(InputValue key, InputValue value, const WalkContext& ctx, const Pair& pair) {
    Path fresh;
    Errors dropped;
    if (!walk(pair.key, key, fresh, ctx, dropped))
        return false;
    // Any records the key's walk left are cleared, so the value's walk starts with none.
    dropped.clear();
    return walk(pair.value, value, fresh, ctx, dropped);
}

}  // namespace

bool any_pair_matches(InputValue key, InputValue value, const WalkContext& ctx, const std::vector<Pair>& pairs) {
    for (const Pair& p : pairs)
        if (pair_matches(key, value, ctx, p))
            return true;
    return false;
}

const RecordKeys* keys_of(const node::Dict& node, const WalkContext& ctx, std::optional<RecordKeys>& local) {
    if (node.fields.empty())
        return nullptr;
    if (const RecordKeys* keys = ctx.tables->record_keys.find(address_key(&node.fields)))
        return keys;
    // A node with no entry in the tables gets its keys built into the caller's local, which must
    // outlive the returned pointer.
    return &local.emplace(build_record_keys(node.fields, {ctx.pool, ctx.pool_size}, nullptr));
}

}  // namespace kestrum::py
