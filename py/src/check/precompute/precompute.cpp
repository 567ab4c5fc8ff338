/*
 * Builds the Precompute tables that a validator keeps, from the root and from every definition.
 * These hold the key tables of dict fields, union facts, whether a dict's pairs stay free of user
 * code for JSON values, native checks of constrained nodes, and regex patterns cached in
 * out.regexes. fill_precompute recurses by node kind and hands sequence items to
 * fill_precompute_item, which strips stars and visits concatenations and alternatives. Each entry
 * is keyed by address_key of a member container of its node. Once filling is done, the tables are
 * shrunk, and only then are the load plans built over them.
 */
#include "check/precompute/precompute.hpp"

#include <algorithm>

#include "check/fast/settle.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

// Adds the entries that a node's (or an item's) subtree calls for; json_quiet
// tells which nodes never call user code for values made from JSON.
void fill_precompute(const SchemaNode& n, const std::vector<PyRef>& pool, const NeverCalls& json_quiet,
                     Precompute& out);

void fill_precompute_item(const SequenceItem& it, const std::vector<PyRef>& pool, const NeverCalls& json_quiet,
                          Precompute& out) {
    const SequenceItem* p = &it;
    // Stars of stars are peeled first, so after this loop p is never a Star; the Star case below
    // only completes the switch.
    while (const auto* star = p->get_if<item::Star>())
        p = star->child.get();
    switch (p->tag()) {
        case ItemTag::Empty:
        case ItemTag::Star:
            return;
        case ItemTag::One:
            fill_precompute(*p->get_if<item::One>()->node, pool, json_quiet, out);
            return;
        case ItemTag::Concat:
            for (const SequenceItem& c : p->get_if<item::Concat>()->children)
                fill_precompute_item(c, pool, json_quiet, out);
            return;
        case ItemTag::Alt:
            for (const SequenceItem& c : p->get_if<item::Alt>()->children)
                fill_precompute_item(c, pool, json_quiet, out);
            return;
    }
}

void fill_precompute(const SchemaNode& n, const std::vector<PyRef>& pool, const NeverCalls& json_quiet,
                     Precompute& out) {
    stack::with_stack([&] {
        switch (n.kind()) {
            case NodeKind::Sequence:
                fill_precompute_item(n.as<node::Sequence>().item, pool, json_quiet, out);
                break;
            case NodeKind::Set:
                fill_precompute(*n.as<node::Set>().element, pool, json_quiet, out);
                break;
            case NodeKind::FrozenSet:
                fill_precompute(*n.as<node::FrozenSet>().element, pool, json_quiet, out);
                break;
            case NodeKind::Complement:
                fill_precompute(*n.as<node::Complement>().inner, pool, json_quiet, out);
                break;
            case NodeKind::Dict: {
                const auto& d = n.as<node::Dict>();
                if (!d.fields.empty()) {
                    // A node met twice, for instance from the root and again from a definition,
                    // builds its key table only once: the contains test skips the
                    // build_record_keys call itself, which try_emplace alone would still make.
                    std::uint64_t key = address_key(&d.fields);
                    if (!out.record_keys.contains(key))
                        out.record_keys.try_emplace(key, build_record_keys(d, pool, &out.regexes));
                }
                for (const Field& f : d.fields)
                    fill_precompute(f.node, pool, json_quiet, out);
                // A dict with no pairs still gets an entry here; when the node is met again,
                // try_emplace keeps the first answer.
                out.json_quiet_records.try_emplace(address_key(&d.pairs), json_quiet(n));
                for (const Pair& p : d.pairs) {
                    fill_precompute(p.key, pool, json_quiet, out);
                    fill_precompute(p.value, pool, json_quiet, out);
                }
                break;
            }
            case NodeKind::Union: {
                const auto& members = n.as<node::Union>().members;
                // build_union_facts is evaluated each time the node is met, because the arguments
                // of try_emplace are computed before it checks for an existing key.
                out.unions.try_emplace(address_key(&members), build_union_facts(n, pool));
                for (const SchemaNode& m : members)
                    fill_precompute(m, pool, json_quiet, out);
                break;
            }
            case NodeKind::Intersection:
                for (const SchemaNode& m : n.as<node::Intersection>().members)
                    fill_precompute(m, pool, json_quiet, out);
                break;
            case NodeKind::Object:
                for (const Field& f : n.as<node::Object>().attributes)
                    fill_precompute(f.node, pool, json_quiet, out);
                break;
            case NodeKind::Constrained: {
                const auto& c = n.as<node::Constrained>();
                fill_precompute(*c.base, pool, json_quiet, out);
                // When native_checks gives nullopt, this node has no entry in out.constrained.
                if (std::optional<NativeChecks> checks = native_checks(c, pool, &out.regexes))
                    out.constrained.try_emplace(address_key(&c.constraints), *checks);
                for (const Constraint& k : c.constraints)
                    if (const auto* re = k.get_if<constraint::Regex>())
                        cached_pattern(&out.regexes, re->pattern);
                break;
            }
            default:
                break;
        }
    });
}

}  // namespace

Precompute build_precompute(const std::vector<PyRef>& pool, const std::vector<SchemaNode>& definitions,
                            const SchemaNode& root) {
    Precompute out;
    // json_quiet answers, per node, whether values made from JSON never call user code; asked of
    // the root, it sets the flag for the whole walk.
    const NeverCalls json_quiet(pool, NeverCalls::From::Json, definitions);
    out.json_walk_runs_user_code = !json_quiet(root);
    fill_precompute(root, pool, json_quiet, out);
    // Definitions come after the root, so any entry already made from the root keeps its value.
    for (const SchemaNode& d : definitions)
        fill_precompute(d, pool, json_quiet, out);
    // The tables live as long as the validator: they keep no room to grow.
    out.record_keys.shrink_to_fit();
    out.unions.shrink_to_fit();
    out.json_quiet_records.shrink_to_fit();
    // Last: the plans point into the tables, which stay where they are now.
    out.load_plans = LoadPlans(root, definitions, out);
    return out;
}

const Precompute& empty_precompute() noexcept {
    // Made once on first call, this gives callers such as the membership-only walk a set of empty
    // tables without building one on each call.
    static const Precompute EMPTY;
    return EMPTY;
}

}  // namespace kestrum::py
