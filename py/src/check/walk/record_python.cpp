// The Python record: the membership pass of a record over a Python dict.
#include "check/fast/dict_cursor.hpp"
#include "check/walk/record_parts.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

bool dict_record_member(const node::Dict& node, PyObject* obj, const WalkContext& ctx) {
    const RecordKeys* keys = settling_keys(node, *ctx.tables);
    if (keys && record_settled(node, *keys, obj, *ctx.tables, ctx.signals()))
        return true;
    return check_dict_record(node, obj, ctx, keys != nullptr);
}

namespace {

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

}  // namespace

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

}  // namespace kestrum::py
