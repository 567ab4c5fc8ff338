// The error pass of a record: the records of why a value that the membership
// pass refused is not a member, in a collecting mode. A value that is not a
// dict is one "dict_type" record. Otherwise each field in declared order: its
// value, found as the dict itself finds it, walked collecting under its key,
// or a "missing_key" record for a required field; then each other key in the
// dict's order that no pair admits: walked against the first pair, key and
// value, under the key's text, or an "extra_forbidden" record when the record
// has no pairs. fail_fast ends the pass at the first record.
#include "check/fast/dict_cursor.hpp"
#include "check/walk/record_parts.hpp"
#include "errors/quoted_text.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

inline constexpr std::size_t KEY_TEXT_LIMIT = 40;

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
        std::uint64_t field = python_key_field(node.fields, keys.table, key);
        if (field == FieldNameTable::NONE) {
            undeclared.emplace_back(PyRef::borrow(key), PyRef::borrow(cursor.value()));
            continue;
        }
        for_each_named_field(node, keys, field, [&](std::size_t i) {
            values[i] = PyRef::borrow(cursor.value());
            return true;
        });
    }
}

}  // namespace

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
            if (keys && python_key_field(node.fields, keys->table, key.get()) != FieldNameTable::NONE)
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

}  // namespace kestrum::py
