// The Union rule: membership is cheap (a literal index for exact ints and
// strs, else the first member that accepts); the work lies in saying why no
// member accepted, by the member whose failures lie deepest in the value.
#include <algorithm>
#include <optional>

#include "check/walk/ref_memo.hpp"
#include "check/walk/walk.hpp"

namespace kestrum::py {

namespace {

inline constexpr std::size_t UNION_DETAIL_LIMIT = 64;

}  // namespace

int literal_fast_path(const LiteralIndex& index, InputValue input) noexcept {
    if (!input.is_native())
        return 2;
    PyObject* obj = input.object();
    if (Py_IS_TYPE(obj, &PyLong_Type)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow != 0)
            return 2;
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return 2;
        }
        return index.ints.contains(static_cast<std::int64_t>(v)) ? 1 : 0;
    }
    if (Py_IS_TYPE(obj, &PyUnicode_Type)) {
        Py_ssize_t size = 0;
        const char* data;
        // Compact ASCII text is its own UTF-8, in place.
        if (PyUnicode_IS_COMPACT_ASCII(obj)) {
            data = static_cast<const char*>(PyUnicode_DATA(obj));
            size = PyUnicode_GET_LENGTH(obj);
        } else {
            data = PyUnicode_AsUTF8AndSize(obj, &size);
        }
        if (!data) {
            PyErr_Clear();
            return 2;
        }
        if (index.strs.empty())
            return 0;
        // An exact str's hash is cached in it and never fails.
        return index.strs.contains(known_str_hash(obj), std::string_view(data, static_cast<std::size_t>(size))) ? 1 : 0;
    }
    return 2;
}

namespace {

const LiteralIndex* literal_index_of_members(const std::vector<SchemaNode>& members, const WalkContext& ctx) noexcept {
    return ctx.literal_indexes->find(address_key(&members));
}

}  // namespace

const LiteralIndex* literal_index_of(const SchemaNode* node, const WalkContext& ctx) noexcept {
    const auto* u = node ? node->get_if<node::Union>() : nullptr;
    return u ? literal_index_of_members(u->members, ctx) : nullptr;
}

namespace {

bool any_member_matches(const std::vector<SchemaNode>& members, InputValue input, const WalkContext& ctx) {
    Path fresh;
    Errors dropped;
    for (const SchemaNode& m : members) {
        if (input.is_native() && scalar_accepts(m, input.object()))
            return true;
        const std::uint64_t started = ctx.state->guard.started();
        if (walk(m, input, fresh, ctx, dropped))
            return true;
        // A member that failed after expanding a recursive definition may have
        // walked what the next member, or the detail pass, walks again.
        if (ctx.state->guard.started() != started)
            start_remembering(*ctx.state);
        dropped.clear();
    }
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

}  // namespace

bool walk_union(const node::Union& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    // An exact int or str meets only literals of exactly its type, whose
    // equality runs no user code, so the index decides as the members would,
    // in every mode; it is never used to explain a failure.
    if (const LiteralIndex* index = literal_index_of_members(node.members, ctx)) {
        int fast = literal_fast_path(*index, input);
        if (fast == 1)
            return true;
        if (fast == 0 && !ctx.collecting())
            return false;
        if (fast == 2 && any_member_matches(node.members, input, ctx.with_mode(WalkMode::MembershipOnly)))
            return true;
    } else if (any_member_matches(node.members, input, ctx.with_mode(WalkMode::MembershipOnly))) {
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
        std::size_t deepest = 0;
        for (const WalkRecord& r : mine)
            deepest = std::max(deepest, r.record.path.size());
        std::size_t depth = deepest > cur ? deepest - cur : 0;
        if (!best || depth > best_depth) {
            best = std::move(mine);
            best_depth = depth;
        }
    }
    if (!best || best_depth == 0) {
        errors.push_back(make_error_record("union_error", "one of: " + member_names(node.members), input, path));
    } else {
        for (WalkRecord& r : *best)
            errors.push_back(std::move(r));
    }
    return false;
}

}  // namespace kestrum::py
