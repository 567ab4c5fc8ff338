// What the routes of the record rule share: the required fields a record's
// keys have named, the one loop over the fields a name carries, a record's
// keys, the pairs' membership test; and the entry of each route (record_python.cpp, record_json.cpp,
// record_errors.cpp).
#pragma once

#include <optional>

#include "check/walk/walk.hpp"

namespace kestrum::py {

// The required fields that a record's keys have not named yet. A key may
// repeat, and a field be named more than once: which were named is kept, on
// the stack for up to 64 fields.
class RequiredFields {
public:
    RequiredFields(const node::Dict& node, const RecordKeys* keys) : missing_(keys ? keys->required : 0) {
        if (node.fields.size() > 64)
            many_.assign(node.fields.size(), false);
    }
    // Field f, at position i, named.
    void named(const Field& f, std::size_t i) {
        if (f.required && first(i))
            --missing_;
    }
    // Whether every required field was named.
    bool complete() const noexcept { return missing_ == 0; }

private:
    // True the first time position i is named.
    bool first(std::size_t i) {
        if (many_.empty()) {
            std::uint64_t bit = std::uint64_t{1} << i;
            bool fresh = !(few_ & bit);
            few_ |= bit;
            return fresh;
        }
        bool fresh = !many_[i];
        many_[i] = true;
        return fresh;
    }

    std::uint64_t missing_;
    std::uint64_t few_ = 0;
    std::vector<bool> many_;
};

// Every field that a key naming `field` names, as the table finds it (with
// repeated names, the name's last field): that one and, with repeated names,
// each before it that carries its name; f(i) for each in order, while it
// answers true. Whether it always did.
template <class F>
bool for_each_named_field(const node::Dict& node, const RecordKeys& keys, std::uint64_t field, F&& f) {
    const bool repeated = keys.table.repeated_names();
    const std::string_view name = node.fields[field].name;
    for (std::size_t i = repeated ? 0 : field; i <= field; ++i)
        if ((!repeated || node.fields[i].name == name) && !f(i))
            return false;
    return true;
}

// Whether the value of a key that names `field` passes accepts(i) for every
// field the key names; each is counted as named once it passes.
template <class Accepts>
bool named_fields_accept(const node::Dict& node, const RecordKeys& keys, std::uint64_t field, RequiredFields& required,
                         Accepts&& accepts) {
    return for_each_named_field(node, keys, field, [&](std::size_t i) {
        if (!accepts(i))
            return false;
        required.named(node.fields[i], i);
        return true;
    });
}

// A record's keys: its entry in the check's tables, or, for a node outside
// them, built into local. Null for a record with no fields.
const RecordKeys* keys_of(const node::Dict& node, const WalkContext& ctx, std::optional<RecordKeys>& local);

// Whether some pair admits key and value, checked for membership alone.
bool any_pair_matches(InputValue key, InputValue value, const WalkContext& ctx, const std::vector<Pair>& pairs);

// Stops the check: a dict changed size while it was read.
void report_changed_dict(const WalkContext& ctx);

// ---- the routes ----------------------------------------------------------------
//
// past_quick_route: the value's quick route has been taken already (by this
// record, or by an outer one that went through it), so the rule goes straight
// to the exact rule, and meets the records nested in the value past their own
// quick routes too.

// The Python record (record_python.cpp).
bool python_record_member(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool past_quick_route);

// The JSON record (record_json.cpp).
bool json_record_member(const node::Dict& node, const JsonValue& value, const WalkContext& ctx, bool past_quick_route);

// The error pass of a non-member.
void report_record_errors(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);

}  // namespace kestrum::py
