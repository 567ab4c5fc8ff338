// The Union rule: membership is cheap (a literal index for exact ints and
// strs, else the first member that accepts); the work lies in saying why no
// member accepted, by the member whose failures lie deepest in the value.
#include <algorithm>
#include <optional>

#include "check/fast/record_union.hpp"
#include "check/walk/ref_memo.hpp"
#include "check/walk/walk.hpp"

namespace kestrum::py {

namespace {

inline constexpr std::size_t UNION_DETAIL_LIMIT = 64;

}  // namespace

namespace {

bool any_member_matches(const std::vector<SchemaNode>& members, const UnionFacts* facts, InputValue input,
                        const WalkContext& ctx, Remembering& remembering) {
    Path fresh;
    Errors dropped;
    const CellMask cell = input.is_native() ? value_cell(input.object()) : json_cell(input.json_value());
    auto member_matches = [&](const SchemaNode& m) {
        // Members in order, the type test of each first: a later member's
        // test must not spare an earlier member's user code.
        if (node_cells(m, *ctx.tables) & cell)
            return true;
        const std::uint64_t started = ctx.state->guard.started();
        // A record member goes to the record rule without the walk's
        // dispatch, its quick route first (as a list's records do).
        // (A JSON value's record rule takes the quick route itself.)
        const auto* record = input.is_native() ? m.get_if<node::Dict>() : nullptr;
        const RecordKeys* keys = record ? settling_keys(*record, *ctx.tables) : nullptr;
        if (keys && record_settled(*record, *keys, input.object(), *ctx.tables, ctx.signals()))
            return true;
        const bool ok = keys ? !ctx.stopped() && walk_unsettled_record(*record, input, fresh, ctx, dropped)
                             : walk(m, input, fresh, ctx, dropped);
        if (ok)
            return true;
        // A member that failed after expanding a recursive definition may have
        // walked what the next member, or the detail pass, walks again.
        if (ctx.state->guard.started() != started)
            remembering.start();
        dropped.clear();
        return false;
    };
    // A union of records walks only the members that the value's keys leave.
    if (facts && facts->records) {
        MemberFilter filter;
        if (!(input.is_native() ? filter.read(*facts->records, input.object(), ctx.signals())
                                : filter.read(*facts->records, input.json_value(), ctx.signals())))
            return false;
        return filter.any(*facts->records, [&](std::uint32_t i) { return member_matches(members[i]); });
    }
    for (const SchemaNode& m : members)
        if (member_matches(m))
            return true;
    return false;
}

std::string member_names(const std::vector<SchemaNode>& members) {
    std::string out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i)
            out += ", ";
        out += kind_name(members[i]);
    }
    return out;
}

// The any-member test of a union. What it notes of the members' refusals
// (Refusals) serves the detail pass that follows a failure in a collecting
// mode, and is dropped when a member matches.
inline bool members_match(const node::Union& node, const UnionFacts* facts, InputValue input, const WalkContext& ctx,
                          Remembering& remembering, std::size_t mark) {
    if (!any_member_matches(node.members, facts, input, ctx.with_mode(WalkMode::MembershipOnly), remembering))
        return false;
    ctx.state->refusals.drop_to(mark);
    return true;
}

// The union rule past the quick union route. In line in both its callers: a
// call of its own cost every union of a Python list about 25 instructions.
[[gnu::always_inline]] inline bool union_rule(const node::Union& node, const UnionFacts* facts, InputValue input,
                                              Path& path, const WalkContext& ctx, Errors& errors) {
    Remembering remembering(*ctx.state);
    const std::size_t mark = ctx.state->refusals.mark();
    // The index decides as the members would (quick_routes.hpp), in every
    // mode; it is never used to explain a failure.
    if (const LiteralIndex* index = facts && facts->literals ? &*facts->literals : nullptr) {
        int fast = input.is_native() ? literal_fast_path(*index, input.object())
                                     : literal_fast_path(*index, input.json_value());
        if (fast == 1)
            return true;
        if (fast == 0 && !ctx.collecting())
            return false;
        if (fast == 2 && members_match(node, facts, input, ctx, remembering, mark))
            return true;
    } else if (members_match(node, facts, input, ctx, remembering, mark)) {
        return true;
    }
    if (!ctx.collecting())
        return false;

    // The detail pass: every member (up to the limit) again, collecting.
    const std::size_t cur = path.size();
    const WalkContext detail = ctx.with_mode(WalkMode::CollectAll);
    std::optional<Errors> best;
    std::size_t best_depth = 0;
    const std::size_t n = std::min(node.members.size(), UNION_DETAIL_LIMIT);
    for (std::size_t i = 0; i < n; ++i) {
        Errors mine;
        walk(node.members[i], input, path, detail, mine);
        if (mine.empty()) {
            if (!best)
                best.emplace();
            continue;
        }
        const std::size_t deepest = mine.deepest();
        std::size_t depth = deepest > cur ? deepest - cur : 0;
        if (!best || depth > best_depth) {
            best = std::move(mine);
            best_depth = depth;
        }
    }
    if (!best || best_depth == 0) {
        errors.push_back(make_error_record("union_error", "one of: " + member_names(node.members), input, path));
    } else {
        errors.append(std::move(*best));
    }
    // What the member tests noted served the detail pass.
    ctx.state->refusals.drop_to(mark);
    return false;
}

}  // namespace

bool walk_unsettled_union(const node::Union& node, const UnionFacts* facts, InputValue input, Path& path,
                          const WalkContext& ctx, Errors& errors) {
    return union_rule(node, facts, input, path, ctx, errors);
}

bool walk_union(const node::Union& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    const UnionFacts* facts = ctx.tables->unions.find(address_key(&node.members));
    if (!input.is_native() && facts && facts->records &&
        union_settled(node, *facts, input.json_value(), *ctx.tables, ctx.signals()))
        return true;
    return union_rule(node, facts, input, path, ctx, errors);
}

}  // namespace kestrum::py
