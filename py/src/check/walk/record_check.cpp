// The Dict rule: a membership pass that decides (over a Python dict or a JSON
// object, nested nodes in MembershipOnly), then, for a non-member in a
// collecting mode, an error pass that writes the records of why.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "check/fast/dict_cursor.hpp"
#include "check/walk/walk.hpp"
#include "errors/quoted_text.hpp"
#include "errors/value_text.hpp"
#include "kestrum/stack.hpp"
#include "text_hash.hpp"

namespace kestrum::py {

namespace {

inline constexpr std::size_t KEY_TEXT_LIMIT = 40;

void report_changed_dict(const WalkContext& ctx) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during validation");
    record_current_as_fatal(ctx);
}

// Whether the pair admits key and value, checked for membership alone.
bool pair_matches(InputValue key, InputValue value, const WalkContext& ctx, const Pair& pair) {
    Path fresh;
    Errors dropped;
    if (!walk(pair.key, key, fresh, ctx, dropped))
        return false;
    dropped.clear();
    return walk(pair.value, value, fresh, ctx, dropped);
}

bool any_pair_matches(InputValue key, InputValue value, const WalkContext& ctx, const std::vector<Pair>& pairs) {
    for (const Pair& p : pairs)
        if (pair_matches(key, value, ctx, p))
            return true;
    return false;
}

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

// Whether the value of a key that names `field` passes accepts(i) for every
// field the key names: that one and, with repeated names, each before it that
// carries its name (the table finds a name's last field). Each is counted as
// named once it passes.
template <class Accepts>
bool named_fields_accept(const node::Dict& node, const RecordKeys& keys, std::uint64_t field, RequiredFields& required,
                         Accepts&& accepts) {
    const bool repeated = keys.table.repeated_names();
    const std::string_view name = node.fields[field].name;
    for (std::size_t i = repeated ? 0 : field; i <= field; ++i) {
        const Field& f = node.fields[i];
        if (repeated && f.name != name)
            continue;
        if (!accepts(i))
            return false;
        required.named(f, i);
    }
    return true;
}

// The field a str key names, by the fast table when the key's text is at hand
// without conversion (a compact ASCII str), else through its UTF-8 form.
// NONE for any other key, a str that cannot be encoded, or an unknown name.
std::uint64_t field_position(const RecordKeys& keys, PyObject* key) noexcept {
    if (!PyUnicode_Check(key))
        return FieldNameTable::NONE;
    if (PyUnicode_IS_COMPACT_ASCII(key))
        return keys.table.find(known_str_hash(key), ascii_text(key));
    // Equal texts have equal str hashes, whatever the form of the str.
    std::optional<std::string_view> text = str_utf8(key);
    return text ? keys.table.find(known_str_hash(key), *text) : FieldNameTable::NONE;
}

// A record's keys: its entry in the check's tables, or, for a node outside
// them, built into local. Null for a record with no fields.
const RecordKeys* keys_of(const node::Dict& node, const WalkContext& ctx, std::optional<RecordKeys>& local) {
    if (node.fields.empty())
        return nullptr;
    if (const RecordKeys* keys = ctx.tables->record_keys.find(address_key(&node.fields)))
        return keys;
    return &local.emplace(build_record_keys(node.fields, {ctx.pool, ctx.pool_size}, nullptr));
}

bool check_dict_record(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool quick_ran);

// The value of each field of an exact dict whose keys are all exact str, read
// by text: what a lookup of each name would find, since no __hash__ or __eq__
// of a user class can take part, at no Python object made per field; and the
// undeclared items, in the dict's order. False for any other dict, one that
// another thread changes meanwhile, or when the check stops.
bool values_by_text(const node::Dict& node, const RecordKeys& keys, PyObject* obj, std::vector<PyRef>& values,
                    std::vector<std::pair<PyRef, PyRef>>& undeclared, const WalkContext& ctx) {
    if (!PyDict_CheckExact(obj))
        return false;
    values.assign(node.fields.size(), PyRef());
    DictCursor cursor(obj);
    for (;;) {
        if (ctx.tick()) [[unlikely]]
            return false;
        DictCursor::Step step = cursor.next();
        if (step == DictCursor::End)
            return true;
        PyObject* key = cursor.key();
        if (step == DictCursor::Changed || !PyUnicode_CheckExact(key))
            return false;
        std::uint64_t field = field_position(keys, key);
        if (field == FieldNameTable::NONE) {
            undeclared.emplace_back(PyRef::borrow(key), PyRef::borrow(cursor.value()));
            continue;
        }
        // A repeated name: every field that carries it.
        std::string_view name = node.fields[field].name;
        for (std::size_t i = keys.table.repeated_names() ? 0 : field; i <= field; ++i)
            if (node.fields[i].name == name)
                values[i] = PyRef::borrow(cursor.value());
    }
}

}  // namespace

namespace {

// The membership pass of a record over a Python value, quick when the type
// tests settle it.
bool dict_record_member(const node::Dict& node, PyObject* obj, const WalkContext& ctx) {
    const RecordKeys* keys = settling_keys(node, *ctx.tables);
    if (keys && record_settled(node, *keys, obj, *ctx.tables, ctx.signals()))
        return true;
    return check_dict_record(node, obj, ctx, keys != nullptr);
}

// Membership of a field's value: settled by its cells, a nested record
// straight through its own membership pass, anything else by the walk (whose
// list loop settles runs of items by their cells first).
// A record's exact rule, once its quick route has run over the value
// (quick_ran), meets a nested record past the nested one's quick route: the
// outer route took it on the way, as far as the item it could not settle. So
// a failure deep in nested records is quick-walked once, not once more for
// each record above it.
bool field_accepts(const SchemaNode& field, const RecordKeys& keys, const ValueTest& test, PyObject* value, Path& fresh,
                   const WalkContext& inner, Errors& dropped, bool quick_ran) {
    if (keys.settles_value(test, value))
        return true;
    if (const auto* nested = field.get_if<node::Dict>()) {
        if (inner.stopped())
            return false;
        return stack::with_stack([&] {
            return quick_ran ? check_dict_record(*nested, value, inner, true)
                             : dict_record_member(*nested, value, inner);
        });
    }
    return walk(field, InputValue::native(value), fresh, inner, dropped);
}

// Membership of a JSON field's value: settled by its cells, else by the walk,
// but a nested record past its quick route when the outer one's has run.
bool json_field_accepts(const SchemaNode& field, const RecordKeys& keys, const ValueTest& test, const JsonValue& value,
                        Path& fresh, const WalkContext& inner, Errors& dropped, bool quick_ran) {
    if (keys.settles_value(test, value))
        return true;
    const auto* nested = quick_ran ? field.get_if<node::Dict>() : nullptr;
    if (!nested)
        return walk(field, InputValue::json(value), fresh, inner, dropped);
    if (inner.stopped())
        return false;
    return stack::with_stack(
        [&] { return walk_unsettled_record(*nested, InputValue::json(value), fresh, inner, dropped); });
}

bool check_dict_record(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool quick_ran) {
    if (!PyDict_Check(obj))
        return false;
    std::optional<RecordKeys> local;
    const RecordKeys* keys = keys_of(node, ctx, local);
    RequiredFields required(node, keys);
    const WalkContext inner = ctx.with_mode(WalkMode::MembershipOnly);
    Path fresh;
    Errors dropped;
    const std::span<const Field> fields = node.fields;

    // A declared key whose value its field's cells settle is settled under the
    // dict's lock, with no reference taken and no call that could block; the
    // cursor leaves the lock only for an item to examine.
    const bool fast = keys && keys->table_decides();
    PyRef hold_dict = PyRef::borrow(obj);  // while nested walks run user code
    // The cursor's loop, as in the quick record route (quick_routes.cpp); there
    // an item that does not settle ends the route, here it is examined.
    DictCursor cursor(obj);
    for (;;) {
        DictCursor::Step step;
        std::uint64_t field = FieldNameTable::NONE;
        {
            DictCursor::Hold hold(cursor);
            PyObject *k, *v;
            while ((step = hold.next(k, v)) == DictCursor::Item) {
                field = FieldNameTable::NONE;
                // Compact ASCII text and its cached hash: read in place.
                if (fast && PyUnicode_Check(k) && PyUnicode_IS_COMPACT_ASCII(k)) {
                    field = ascii_key_field(fields, *keys, k, hold.read() - 1);
                    if (field != FieldNameTable::NONE && keys->settles_value(keys->field_tests[field], v)) {
                        required.named(node.fields[field], field);
                        continue;
                    }
                }
                hold.keep(k, v);
                break;
            }
        }
        if (step == DictCursor::End)
            break;
        if (step == DictCursor::Changed) {
            report_changed_dict(ctx);
            return false;
        }
        PyObject* key = cursor.key();
        PyObject* value = cursor.value();
        if (keys && field == FieldNameTable::NONE)
            field = field_position(*keys, key);
        if (field != FieldNameTable::NONE) {
            if (!named_fields_accept(node, *keys, field, required, [&](std::size_t i) {
                    return field_accepts(node.fields[i].node, *keys, keys->field_tests[i], value, fresh, inner, dropped,
                                         quick_ran);
                }))
                return false;
            continue;
        }
        if (!any_pair_matches(InputValue::native(key), InputValue::native(value), inner, node.pairs))
            return false;
    }
    return required.complete();
}

// The members of a JSON object as the dict json.loads makes holds them, read
// as check_dict_record reads a dict: each distinct key once, at the place of
// its first occurrence and with the value of its last, a field's key or any
// other in that order, a missing field noticed at the end. A record whose
// walk may call user code takes this rule, so that the calls come as for
// that dict: the same ones, in the same order, up to the same failure.
bool json_record_in_dict_order(const node::Dict& node, const RecordKeys* keys, const json::JsonMembers& members,
                               const WalkContext& inner, bool quick_ran) {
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
        const std::uint64_t field = keys ? keys->table.find(m.key.text()) : FieldNameTable::NONE;
        if (field == FieldNameTable::NONE) {
            // A key is walked as the JSON string it is, which meets every node as
            // the equal Python str would; its str is made only where a node needs it.
            if (!any_pair_matches(InputValue::json(m.key), InputValue::json(o.last), inner, node.pairs))
                return false;
            continue;
        }
        if (!named_fields_accept(node, *keys, field, required, [&](std::size_t i) {
                return json_field_accepts(node.fields[i].node, *keys, keys->field_tests[i], o.last, fresh, inner,
                                          dropped, quick_ran);
            }))
            return false;
    }
    return required.complete();
}

// The field a JSON object's nth key names: the field at the key's place
// first, then the table by the key's text; with repeated names, the name's
// last field (its caller meets every field that carries it). NONE for a key
// that names no field.
std::uint64_t json_key_field(const node::Dict& node, const RecordKeys* keys, std::string_view text,
                             std::size_t nth) noexcept {
    if (!keys)
        return FieldNameTable::NONE;
    return keys->table.repeated_names() ? keys->table.find(text) : key_field(node.fields, keys->table, text, nth);
}

// One member of a JSON object against a record whose walk calls no user
// code: its key's fields, or else the pairs, each met at most once, so that
// the member's value is walked at most once for each node it meets.
class QuietMemberCheck {
public:
    enum class Verdict : std::uint8_t {
        Pass,
        Fail,      // this value fails: a later occurrence of its key may replace it
        KeyFails,  // every occurrence of its key fails: an undeclared key of a closed record
    };

    QuietMemberCheck(const node::Dict& node, const RecordKeys* keys, const WalkContext& ctx, bool quick_ran)
        : node_(node),
          keys_(keys),
          inner_(ctx.with_mode(WalkMode::MembershipOnly)),
          required_(node, keys),
          quick_ran_(quick_ran) {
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
        const std::uint64_t field = json_key_field(node_, keys_, m.key.text(), nth);
        if (field == FieldNameTable::NONE) {
            if (node_.pairs.empty())
                return Verdict::KeyFails;
            return other_member_passes(m) ? Verdict::Pass : Verdict::Fail;
        }
        const bool passes = named_fields_accept(node_, *keys_, field, required_, [&](std::size_t i) {
            return json_field_accepts(node_.fields[i].node, *keys_, keys_->field_tests[i], m.value, fresh_, inner_,
                                      dropped_, quick_ran_);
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
    bool quick_ran_;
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
                       const WalkContext& ctx, bool quick_ran) {
    using Verdict = QuietMemberCheck::Verdict;
    QuietMemberCheck check(node, keys, ctx, quick_ran);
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

bool check_json_record(const node::Dict& node, const JsonValue& object, const WalkContext& ctx, bool quick_ran) {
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
                                        dropped, quick_ran))
                    return false;
                ++i;
            }
            return true;
        }
    }
    // Past here the members may be met out of the loaded dict's order, and a
    // key more than once: only unseen when the record calls no user code.
    if (const bool* quiet = ctx.tables->json_quiet_records.find(address_key(&node.pairs)); quiet && *quiet)
        return quiet_json_record(node, keys, members, ctx, quick_ran);
    return json_record_in_dict_order(node, keys, members, inner, quick_ran);
}

void report_record_errors(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx,
                          Errors& errors) {
    PyObject* obj = input.is_native() ? input.object() : nullptr;
    if (!obj || !PyDict_Check(obj)) {
        errors.push_back(make_error_record("dict_type", "dict", input, path));
        return;
    }
    PyRef hold = PyRef::borrow(obj);
    const bool fail_fast = ctx.mode == WalkMode::FailFast;
    std::optional<RecordKeys> local;
    const RecordKeys* keys = keys_of(node, ctx, local);

    // Each field's value as the dict itself finds it: by hash and __eq__, so
    // a key that merely equals the name supplies it and a str subclass with a
    // hash of its own does not, unlike the membership pass, which goes by text.
    // The values read by text stand in for those lookups until a walk has
    // run user code, which may have changed the dict.
    std::vector<PyRef> by_text;
    std::vector<std::pair<PyRef, PyRef>> undeclared;
    bool read_by_text = keys && values_by_text(node, *keys, obj, by_text, undeclared, ctx);
    for (std::size_t i = 0; i < node.fields.size(); ++i) {
        const Field& f = node.fields[i];
        PyRef value;
        int present;
        if (read_by_text) {
            value = std::move(by_text[i]);
            present = value ? 1 : 0;
        } else {
            PyRef name =
                PyRef::steal(PyUnicode_FromStringAndSize(f.name.data(), static_cast<Py_ssize_t>(f.name.size())));
            if (!name) {
                record_current_as_fatal(ctx);
                return;
            }
            PyObject* found = nullptr;
            // The keys' own __hash__ and __eq__ may run.
            ctx.note_user_code();
            present = PyDict_GetItemRef(obj, name.get(), &found);
            value = PyRef::steal(found);
        }
        if (present < 0) {
            // A key's __eq__ raised: the dict cannot be read as a record.
            PyErr_Clear();
            errors.push_back(make_error_record("dict_type", "dict", input, path));
        } else if (present) {
            // A value its field's cells settle has nothing to report.
            if (!keys->settles_value(keys->field_tests[i], value.get())) {
                const std::uint64_t user_code = ctx.state->user_code;
                path.push_back(PathSegment::key(f.name));
                walk(f.node, InputValue::native(value.get()), path, ctx, errors);
                path.pop_back();
                if (ctx.state->user_code != user_code)
                    read_by_text = false;
            }
        } else if (f.required) {
            errors.push_back(
                make_keyed_error_record(path, f.name, "missing_key", "required key " + quoted_text(f.name), "missing"));
        }
        if (fail_fast && !errors.empty())
            return;
    }

    // The undeclared items read with the values serve while no user code has
    // run; otherwise the dict is read again, as it now stands.
    const WalkContext inner = ctx.with_mode(WalkMode::MembershipOnly);
    DictCursor cursor(obj);
    PyRef key, value;
    for (std::size_t next = 0;;) {
        // Once the check is stopped, its records are dropped: none is worth making.
        if (ctx.tick()) [[unlikely]]
            return;
        if (read_by_text) {
            if (next == undeclared.size())
                return;
            key = std::move(undeclared[next].first);
            value = std::move(undeclared[next].second);
            ++next;
        } else {
            DictCursor::Step step = cursor.next();
            if (step == DictCursor::End)
                return;
            if (step == DictCursor::Changed) {
                report_changed_dict(ctx);
                return;
            }
            key = PyRef::borrow(cursor.key());
            value = PyRef::borrow(cursor.value());
            if (keys && field_position(*keys, key.get()) != FieldNameTable::NONE)
                continue;
        }
        if (any_pair_matches(InputValue::native(key.get()), InputValue::native(value.get()), inner, node.pairs))
            continue;
        std::string text;
        if (!PyUnicode_CheckExact(key.get()))
            ctx.note_user_code();  // its __str__, and that of what it returns
        bool has_text = printed_str_text(key.get(), text);
        if (!node.pairs.empty()) {
            const Pair& first = node.pairs.front();
            path.push_back(
                PathSegment::key(has_text ? truncate_chars(std::move(text), KEY_TEXT_LIMIT) : safe_repr(key.get())));
            walk(first.key, InputValue::native(key.get()), path, ctx, errors);
            walk(first.value, InputValue::native(value.get()), path, ctx, errors);
            path.pop_back();
        } else {
            std::string quoted = quoted_text(text);
            errors.push_back(make_keyed_error_record(path, std::move(text), "extra_forbidden", "no unexpected key",
                                                     std::move(quoted)));
        }
        if (fail_fast && !errors.empty())
            return;
    }
}

// The record rule; `quick` false when the quick route has already failed on this value.
bool record_rule(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors,
                 bool quick) {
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
