// The Python record: whether a Python value is a member of a record. The
// value must be a dict (or a dict subclass), read in its storage order, one
// item at a time (DictCursor): a str key names a field by its character data,
// and the value must be a member of that field's node (of each field that
// carries the name); any other key must be admitted by one of the pairs; and
// every required field must be named. The quick route comes first when the
// record's fields settle: the type tests alone may settle the whole dict.
#include "check/fast/dict_cursor.hpp"
#include "check/walk/record_parts.hpp"
#include "check/walk/ref_memo.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

bool exact_rule(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool nested_past_quick_route);

// Membership of a field's value: settled by its cells, a nested record
// straight through its own rule, anything else by the walk (whose list loop
// settles runs of items by their cells first). Once a record's quick route
// has run over the value, the records nested in it are met past their own
// quick routes (nested_past_quick_route): the outer route took them on the
// way, as far as the item it could not settle. So a failure deep in nested
// records is quick-walked once, not once more for each record above it.
bool field_accepts(const SchemaNode& field, const RecordKeys& keys, const ValueTest& test, PyObject* value, Path& fresh,
                   const WalkContext& inner, Errors& dropped, bool nested_past_quick_route) {
    if (keys.settles_value(test, value))
        return true;
    if (const auto* nested = field.get_if<node::Dict>()) {
        if (inner.stopped())
            return false;
        return stack::with_stack([&] { return python_record_member(*nested, value, inner, nested_past_quick_route); });
    }
    return walk(field, InputValue::native(value), fresh, inner, dropped);
}

bool exact_rule(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool nested_past_quick_route) {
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
    DictCursor cursor(obj);
    for (;;) {
        std::uint64_t field = FieldNameTable::NONE;
        const DictCursor::Step step = cursor.next_unsettled([&](PyObject* k, PyObject* v, std::size_t nth) {
            field = FieldNameTable::NONE;
            // Compact ASCII text and its cached hash: read in place.
            if (fast && PyUnicode_Check(k) && PyUnicode_IS_COMPACT_ASCII(k)) {
                field = python_key_field(fields, keys->table, k, nth);
                if (field != FieldNameTable::NONE && keys->settles_value(keys->field_tests[field], v)) {
                    required.named(node.fields[field], field);
                    return DictCursor::Settled;
                }
            }
            return DictCursor::Examine;
        });
        if (step == DictCursor::End)
            break;
        if (step == DictCursor::Changed) {
            report_changed_dict(ctx);
            return false;
        }
        PyObject* key = cursor.key();
        PyObject* value = cursor.value();
        if (keys && field == FieldNameTable::NONE)
            field = python_key_field(fields, keys->table, key);
        if (field != FieldNameTable::NONE) {
            if (!named_fields_accept(node, *keys, field, required, [&](std::size_t i) {
                    return field_accepts(node.fields[i].node, *keys, keys->field_tests[i], value, fresh, inner, dropped,
                                         nested_past_quick_route);
                }))
                return false;
            continue;
        }
        if (!any_pair_matches(InputValue::native(key), InputValue::native(value), inner, node.pairs))
            return false;
    }
    return required.complete();
}

}  // namespace

bool python_record_member(const node::Dict& node, PyObject* obj, const WalkContext& ctx, bool past_quick_route) {
    RefusalWatch watch(ctx);
    if (past_quick_route)
        return watch(exact_rule(node, obj, ctx, true), &node, InputValue::native(obj));
    const RecordKeys* keys = settling_keys(node, *ctx.tables);
    if (keys && record_settled(node, *keys, obj, *ctx.tables, ctx.signals()))
        return true;
    return watch(exact_rule(node, obj, ctx, keys != nullptr), &node, InputValue::native(obj));
}

}  // namespace kestrum::py
