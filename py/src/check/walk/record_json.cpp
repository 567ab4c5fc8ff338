// The JSON record: whether a value of a JSON document is a member of a
// record. It must be an object; each key's last value must be a member of the
// node of each field the key names, or else be admitted with its key by one of
// the pairs; and every required field must be named. The quick route comes
// first when the record's fields settle. Past it, the exact rule meets the
// members in one of three orders, all with the same answer: the usual
// document, each field once in declared order, straight through; a record
// that calls no user code, in document order, each member once; any other,
// in the order of the dict that json.loads makes of the object, so that user
// code sees the same calls as on that dict.
#include <unordered_map>

#include "check/walk/record_parts.hpp"
#include "check/walk/ref_memo.hpp"
#include "kestrum/stack.hpp"
#include "text_hash.hpp"

namespace kestrum::py {

namespace {

// Membership of a JSON field's value: settled by its cells, else by the walk,
// but a nested record past its quick route when the outer one's has run.
bool json_field_accepts(const SchemaNode& field, const RecordKeys& keys, const ValueTest& test, const JsonValue& value,
                        Path& fresh, const WalkContext& inner, Errors& dropped, bool nested_past_quick_route) {
    if (keys.settles_value(test, value))
        return true;
    const auto* nested = nested_past_quick_route ? field.get_if<node::Dict>() : nullptr;
    if (!nested)
        return walk(field, InputValue::json(value), fresh, inner, dropped);
    if (inner.stopped())
        return false;
    return stack::with_stack([&] { return json_record_member(*nested, value, inner, true); });
}

// The members of a JSON object as the dict json.loads makes holds them, read
// as the Python record reads a dict: each distinct key once, at the place of
// its first occurrence and with the value of its last, a field's key or any
// other in that order, a missing field noticed at the end. A record whose
// walk may call user code takes this rule, so that the calls come as for
// that dict: the same ones, in the same order, up to the same failure.
bool json_record_in_dict_order(const node::Dict& node, const RecordKeys* keys, const json::JsonMembers& members,
                               const WalkContext& inner, bool nested_past_quick_route) {
    Path fresh;
    Errors dropped;
    struct Occurrence {
        JsonValue last;
        bool walked;
    };
    std::unordered_map<std::string_view, Occurrence, TextHash, TextEq> by_key;
    for (JsonMember m : members) {
        if (inner.tick()) [[unlikely]]
            return false;
        by_key.insert_or_assign(m.key.text(), Occurrence{m.value, false});
    }
    RequiredFields required(node, keys);
    for (JsonMember m : members) {
        if (inner.tick()) [[unlikely]]
            return false;
        Occurrence& o = by_key.find(m.key.text())->second;
        if (o.walked)
            continue;
        o.walked = true;
        const std::uint64_t field =
            keys ? json_key_field(node.fields, keys->table, m.key.text()) : FieldNameTable::NONE;
        if (field == FieldNameTable::NONE) {
            // A key is walked as the JSON string it is, which meets every node as
            // the equal Python str would; its str is made only where a node needs it.
            if (!any_pair_matches(InputValue::json(m.key), InputValue::json(o.last), inner, node.pairs))
                return false;
            continue;
        }
        if (!named_fields_accept(node, *keys, field, required, [&](std::size_t i) {
                return json_field_accepts(node.fields[i].node, *keys, keys->field_tests[i], o.last, fresh, inner,
                                          dropped, nested_past_quick_route);
            }))
            return false;
    }
    return required.complete();
}

// One member of a JSON object against a quiet record (whose walk calls no
// user code): its key's fields, or else the pairs, each met at most once, so that
// the member's value is walked at most once for each node it meets.
class QuietMemberCheck {
public:
    enum class Verdict : std::uint8_t {
        Pass,
        Fail,      // this value fails: a later occurrence of its key may replace it
        KeyFails,  // every occurrence of its key fails: an undeclared key of a closed record
    };

    QuietMemberCheck(const node::Dict& node, const RecordKeys* keys, const WalkContext& ctx,
                     bool nested_past_quick_route)
        : node_(node),
          keys_(keys),
          inner_(ctx.with_mode(WalkMode::MembershipOnly)),
          required_(node, keys),
          nested_past_quick_route_(nested_past_quick_route) {
        if (!node.pairs.empty()) {
            const Pair& first = node.pairs.front();
            key_ = item_settler(&first.key, *ctx.tables);
            value_ = item_settler(&first.value, *ctx.tables);
            element_ = list_element(first.value);
            items_ = item_settler(element_, *ctx.tables);
            map_ = node.fields.empty();
        }
    }

    // Whether a member of a record without fields settles by the first pair's
    // cells: the whole check of a map's usual member, kept in line.
    bool settles_without_walk(const JsonMember& m) {
        return map_ && key_.settles(m.key) && (value_.settles(m.value) || list_value_settled(m.value));
    }

    Verdict operator()(const JsonMember& m, std::size_t nth) {
        const std::uint64_t field = keys_ ? json_key_field(node_.fields, keys_->table, m.key.text(),
                                                           keys_->table.repeated_names() ? NO_PLACE : nth)
                                          : FieldNameTable::NONE;
        if (field == FieldNameTable::NONE) {
            if (node_.pairs.empty())
                return Verdict::KeyFails;
            return other_member_passes(m) ? Verdict::Pass : Verdict::Fail;
        }
        const bool passes = named_fields_accept(node_, *keys_, field, required_, [&](std::size_t i) {
            return json_field_accepts(node_.fields[i].node, *keys_, keys_->field_tests[i], m.value, fresh_, inner_,
                                      dropped_, nested_past_quick_route_);
        });
        return passes ? Verdict::Pass : Verdict::Fail;
    }

    // After the members: whether every required field was named.
    bool complete() const noexcept { return required_.complete(); }

private:
    bool walk_value(const SchemaNode& node, const JsonValue& value) {
        dropped_.clear();
        return walk(node, InputValue::json(value), fresh_, inner_, dropped_);
    }

    // A key that names no field, against the pairs in order: the first pair's
    // cells (a value that is list[T] item by item, as a field of that kind),
    // then the walks.
    bool other_member_passes(const JsonMember& m) {
        const Pair& first = node_.pairs.front();
        if ((key_.settles(m.key) || walk_value(first.key, m.key)) &&
            (value_.settles(m.value) || list_value_settled(m.value) || walk_value(first.value, m.value)))
            return true;
        for (std::size_t p = 1; p < node_.pairs.size(); ++p) {
            const Pair& pair = node_.pairs[p];
            if (walk_value(pair.key, m.key) && walk_value(pair.value, m.value))
                return true;
        }
        return false;
    }

    // Whether value is an array whose items all settle, when the first
    // pair's value is a list of one element node.
    bool list_value_settled(const JsonValue& value) {
        return element_ && array_settled(value, items_, inner_.signals());
    }

    const node::Dict& node_;
    const RecordKeys* keys_;
    const WalkContext inner_;
    RequiredFields required_;
    bool nested_past_quick_route_;
    ItemSettler key_, value_;
    bool map_ = false;
    const SchemaNode* element_ = nullptr;  // of the first pair's value, when it is list[T]
    ItemSettler items_;
    Path fresh_;
    Errors dropped_;
};

// A JSON object against a record whose walk calls no user code, which may
// therefore meet the members in document order rather than the loaded dict's:
// each key's last value must pass, and every required field be named. The
// members are judged once each, in order; when one fails, a later occurrence
// of its key may replace its value, and only then is a table of each key's
// last place built, by which the members after it are judged. No member is
// judged twice, so a failure deep in nested objects costs one walk of each.
bool quiet_json_record(const node::Dict& node, const RecordKeys* keys, const json::JsonMembers& members,
                       const WalkContext& ctx, bool nested_past_quick_route) {
    using Verdict = QuietMemberCheck::Verdict;
    QuietMemberCheck check(node, keys, ctx, nested_past_quick_route);
    auto it = members.begin();
    const auto end = members.end();
    std::size_t nth = 0;
    Verdict verdict = Verdict::Pass;
    for (; it != end; ++it, ++nth) {
        // A map's member may take a few nanoseconds: counted 64 at a time.
        if ((nth & 63) == 0 && ctx.tick(64)) [[unlikely]]
            return false;
        const JsonMember m = *it;
        if (!check.settles_without_walk(m) && (verdict = check(m, nth)) != Verdict::Pass)
            break;
    }
    if (it == end)
        return check.complete();
    if (verdict == Verdict::KeyFails)
        return false;
    std::unordered_map<std::string_view, std::size_t, TextHash, TextEq> last;
    std::size_t place = 0;
    for (JsonMember m : members) {
        if (ctx.tick()) [[unlikely]]
            return false;
        last.insert_or_assign(m.key.text(), place++);
    }
    const auto is_last = [&](const JsonMember& m, std::size_t at) { return last.find(m.key.text())->second == at; };
    if (is_last(*it, nth))
        return false;
    for (++it, ++nth; it != end; ++it, ++nth) {
        if (ctx.tick()) [[unlikely]]
            return false;
        if (is_last(*it, nth) && check(*it, nth) != Verdict::Pass)
            return false;
    }
    return check.complete();
}

bool exact_rule(const node::Dict& node, const JsonValue& object, const WalkContext& ctx, bool nested_past_quick_route) {
    const WalkContext inner = ctx.with_mode(WalkMode::MembershipOnly);
    const json::JsonMembers members = object.members();
    const std::size_t n = object.size();
    std::optional<RecordKeys> local;
    const RecordKeys* keys = keys_of(node, ctx, local);
    // The usual document names every field once, in declared order: each member is then
    // its field's only occurrence and no key is undeclared.
    if (n == node.fields.size() && n != 0 && !keys->table.repeated_names()) {
        std::size_t i = 0;
        for (auto m = members.begin(); i < n && names_nth_field(node.fields, (*m).key.text(), i); ++m)
            ++i;
        if (i == n) {
            Path fresh;
            Errors dropped;
            i = 0;
            for (JsonMember m : members) {
                if (!json_field_accepts(node.fields[i].node, *keys, keys->field_tests[i], m.value, fresh, inner,
                                        dropped, nested_past_quick_route))
                    return false;
                ++i;
            }
            return true;
        }
    }
    // Past here the members may be met out of the loaded dict's order, and a
    // key more than once: only unseen when the record calls no user code.
    if (const bool* quiet = ctx.tables->json_quiet_records.find(address_key(&node.pairs)); quiet && *quiet)
        return quiet_json_record(node, keys, members, ctx, nested_past_quick_route);
    return json_record_in_dict_order(node, keys, members, inner, nested_past_quick_route);
}

}  // namespace

bool json_record_member(const node::Dict& node, const JsonValue& value, const WalkContext& ctx, bool past_quick_route) {
    if (value.kind() != JsonKind::Object)
        return false;
    const RecordKeys* keys = settling_keys(node, *ctx.tables);
    if (!past_quick_route && keys && record_settled(node, *keys, value, *ctx.tables, ctx.signals()))
        return true;
    RefusalWatch watch(ctx);
    return watch(exact_rule(node, value, ctx, keys != nullptr), &node, InputValue::json(value));
}

}  // namespace kestrum::py
