// The membership rule of each node kind but Union (union_check.cpp), the
// record passes (record_check.cpp) and the constraint tests
// (constraint_check.cpp).
#include "check/walk/walk.hpp"
#include "check/walk/ref_memo.hpp"

#include <algorithm>

#include "errors/quoted_text.hpp"
#include "errors/value_text.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

bool walk_node(const SchemaNode& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);

// ---- scalars -------------------------------------------------------------------

// A leaf's members are exactly its cells: its type test is the whole rule.
bool walk_scalar(const SchemaNode& node, InputValue input, const Path& path, const WalkContext& ctx, Errors& errors) {
    const CellMask cells = *leaf_cells(node.kind());
    const bool member = input.is_native() ? settled(cells, input.object()) : settled(cells, input.json_value());
    return record_type_mismatch(member, node, input, path, ctx.mode, errors);
}

// ---- literals and classes --------------------------------------------------------

// 1 or 0, or -1 with the exception set.
int literal_equals(PyObject* value, PyObject* literal) noexcept {
    if (Py_TYPE(value) != Py_TYPE(literal))
        return 0;
    if (Py_IS_TYPE(value, &PyUnicode_Type))
        return PyUnicode_Compare(value, literal) == 0;  // exact strs: no user code, cannot fail
    PyRef eq = PyRef::steal(PyObject_RichCompare(value, literal, Py_EQ));
    return eq ? PyObject_IsTrue(eq.get()) : -1;
}

// literal_equals of a JSON value's Python form, worked out in place for the
// scalars: the form is of an exact built-in type, so a literal of another
// type is unequal and one of the same type compares as its value. -2 for a
// big integer or a container, which the Python form must tell.
int json_literal_equals(const JsonValue& value, PyObject* literal) noexcept {
    switch (value.kind()) {
        case JsonKind::Null:
            return literal == Py_None;
        case JsonKind::Bool:
            return Py_IS_TYPE(literal, &PyBool_Type) && (literal == Py_True) == value.as_bool();
        case JsonKind::Int: {
            if (!Py_IS_TYPE(literal, &PyLong_Type))
                return 0;
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(literal, &overflow);  // an exact int cannot fail
            return overflow == 0 && n == value.as_int();
        }
        case JsonKind::Float:
            return Py_IS_TYPE(literal, &PyFloat_Type) && PyFloat_AS_DOUBLE(literal) == value.as_float();
        case JsonKind::Str: {
            if (!Py_IS_TYPE(literal, &PyUnicode_Type))
                return 0;
            // Both UTF-8, in which equal texts are equal bytes. A literal
            // without that form (lone surrogates, or no memory to make it)
            // goes the Python way.
            const std::optional<std::string_view> text = str_utf8(literal);
            return text ? *text == value.text() : -2;
        }
        default:
            return -2;
    }
}

bool walk_literal(Index i, InputValue input, const Path& path, const WalkContext& ctx, Errors& errors) {
    PyObject* literal = ctx.pool_at(i);
    if (!literal)
        return false;
    // Literals of the exact scalar types compare, and show, without user code.
    if (!plain_builtin(literal))
        ctx.note_user_code();
    bool member;
    if (input.is_native()) {
        member = fold_python_result(literal_equals(input.object(), literal), ctx);
    } else {
        int equal = json_literal_equals(input.json_value(), literal);
        if (equal == -2) {
            PyRef v = input_as_python(input);
            equal = v ? literal_equals(v.get(), literal) : -1;
        }
        member = fold_python_result(equal, ctx);
    }
    if (!member && ctx.collecting())
        errors.push_back(make_error_record("literal_error", "the literal " + safe_repr(literal), input, path));
    return member;
}

bool walk_instance(Index i, InputValue input, const Path& path, const WalkContext& ctx, Errors& errors) {
    PyObject* cls = ctx.pool_at(i);
    if (!cls)
        return false;
    int outcome;
    if (input.is_native()) {
        if (!plain_instance_test(input.object(), cls))
            ctx.note_user_code();
        outcome = PyObject_IsInstance(input.object(), cls);
    } else {
        // A JSON value converts to builtin types only.
        PyRef v = input_as_python(input);
        if (!PyType_CheckExact(cls))
            ctx.note_user_code();
        outcome = v ? PyObject_IsInstance(v.get(), cls) : -1;
    }
    bool member = fold_python_result(outcome, ctx);
    if (!member && ctx.collecting())
        errors.push_back(make_error_record("instance_type", class_display_name(cls), input, path));
    return member;
}

bool walk_object(const node::Object& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    PyRef value = input_as_python(input);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    PyObject* cls = ctx.pool_at(node.cls);
    if (!cls)
        return false;
    // Attribute lookups run the value's own code.
    ctx.note_user_code();
    if (!fold_python_result(PyObject_IsInstance(value.get(), cls), ctx)) {
        if (ctx.collecting())
            errors.push_back(make_error_record("instance_type", class_display_name(cls), input, path));
        return false;
    }
    bool result = true;
    for (const Field& attr : node.attributes) {
        PyRef name =
            PyRef::steal(PyUnicode_FromStringAndSize(attr.name.data(), static_cast<Py_ssize_t>(attr.name.size())));
        PyRef found = name ? PyRef::steal(PyObject_GetAttr(value.get(), name.get())) : PyRef();
        if (!found) {
            PyRef exc = fetch_exception();
            if (!exc || is_fatal(exc.get())) {
                record_fatal(std::move(exc), ctx);
                return false;
            }
            if (ctx.collecting())
                errors.push_back(make_keyed_error_record(path, attr.name, "missing_attribute",
                                                         "attribute " + quoted_text(attr.name), "missing"));
            result = false;
        } else if (ctx.collecting()) {
            path.push_back(PathSegment::key(attr.name));
            bool ok = walk(attr.node, InputValue::native(found.get()), path, ctx, errors);
            path.pop_back();
            result = result && ok;
        } else {
            result = walk(attr.node, InputValue::native(found.get()), path, ctx, errors) && result;
        }
        if (!result && ctx.mode != WalkMode::CollectAll)
            break;
    }
    return result;
}

// ---- containers ------------------------------------------------------------------

// rule() over a container's item at index, its segment on the path while
// records are collected.
template <class Rule>
bool at_index(std::uint64_t index, Path& path, const WalkContext& ctx, Rule&& rule) {
    if (!ctx.collecting())
        return rule();
    path.push_back(PathSegment::index(index));
    const bool result = rule();
    path.pop_back();
    return result;
}

// A list's element at index under the record rule, as walk_item would walk it
// but without the walk's dispatch; keys: the record's when they settle, in
// which case the quick route comes first. Item: a PyObject* or a JsonValue,
// each loop with its own copy in line.
template <class Item>
bool walk_record_item(const node::Dict& node, const RecordKeys* keys, std::uint64_t index, const Item& item, Path& path,
                      const WalkContext& ctx, Errors& errors) {
    if (ctx.stopped()) [[unlikely]]
        return false;
    if (keys && record_settled(node, *keys, item, *ctx.tables, ctx.signals()))
        return true;
    const InputValue input = input_of(item);
    return at_index(index, path, ctx, [&] {
        return keys ? walk_unsettled_record(node, input, path, ctx, errors)
                    : walk_record(node, input, path, ctx, errors);
    });
}

// A JSON array's element at index under a union of records, as walk_item
// would walk it but without the walk's dispatch, the quick union route first.
bool walk_union_item(const node::Union& node, const UnionFacts& facts, std::uint64_t index, const JsonValue& item,
                     Path& path, const WalkContext& ctx, Errors& errors) {
    if (ctx.stopped()) [[unlikely]]
        return false;
    if (union_settled(node, facts, item, *ctx.tables, ctx.signals()))
        return true;
    return at_index(index, path, ctx,
                    [&] { return walk_unsettled_union(node, &facts, InputValue::json(item), path, ctx, errors); });
}

// start: the length that passed the length rule; items appended later are not read.
bool walk_list(PyObject* list, Py_ssize_t start, const TupleShape& shape, Path& path, const WalkContext& ctx,
               Errors& errors) {
    PyRef hold = PyRef::borrow(list);
    // The repeated element settles a run of items at a time: by their cells, or
    // from its index when it is a union of literals.
    const ItemSettler rest = item_settler(shape.rest, *ctx.tables);
    // A list of records: each goes to the record rule without the walk's dispatch.
    const node::Dict* rest_record = shape.rest ? shape.rest->get_if<node::Dict>() : nullptr;
    const RecordKeys* rest_keys = rest_record ? settling_keys(*rest_record, *ctx.tables) : nullptr;
    const std::uint64_t prefix = shape.prefix_size();
    bool result = true;
    Py_ssize_t i = 0;
    for (;;) {
        if (static_cast<std::uint64_t>(i) >= prefix && !rest.settles_nothing()) {
            i = settled_run(list, i, start, rest, ctx.signals());
            if (i == start)
                break;
        }
        // Here, between items, nothing is borrowed: pending signals may be looked at.
        if (ctx.tick()) [[unlikely]]
            return false;
        PyObject* item = nullptr;
        bool done = false;
        // One item per step under the list's lock; the item is walked outside it.
        Py_BEGIN_CRITICAL_SECTION(list);
        if (i < start && i < PyList_GET_SIZE(list))
            item = Py_NewRef(PyList_GET_ITEM(list, i));
        else
            done = true;
        Py_END_CRITICAL_SECTION();
        if (done)
            break;
        PyRef owned = PyRef::steal(item);
        const bool in_rest = static_cast<std::uint64_t>(i) >= prefix;
        const SchemaNode* n = shape.at(static_cast<std::uint64_t>(i));
        bool ok;
        if (!in_rest && n && settled(node_cells(*n, *ctx.tables), item))
            ok = true;
        else if (in_rest && rest_record)
            ok = walk_record_item(*rest_record, rest_keys, static_cast<std::uint64_t>(i), item, path, ctx, errors);
        else
            ok = walk_item(shape, static_cast<std::uint64_t>(i), InputValue::native(item), path, ctx, errors);
        if (!ok) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
        ++i;
    }
    return result;
}

bool walk_tuple(PyObject* tuple, const TupleShape& shape, Path& path, const WalkContext& ctx, Errors& errors) {
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    const ItemSettler rest = item_settler(shape.rest, *ctx.tables);
    bool result = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (ctx.tick()) [[unlikely]]
            return false;
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        const SchemaNode* node = shape.at(static_cast<std::uint64_t>(i));
        if (node == shape.rest ? rest.settles(item) : node && settled(node_cells(*node, *ctx.tables), item))
            continue;
        // The caller holds the tuple, and a tuple cannot change: its items stay alive.
        if (!walk_item(shape, static_cast<std::uint64_t>(i), InputValue::native(item), path, ctx, errors)) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
    }
    return result;
}

// The items of an array as walk_list reads a list's: the repeated element
// settles runs of items by its cells, its literal index or its native checks.
bool walk_json_array(const JsonValue& array, const TupleShape& shape, Path& path, const WalkContext& ctx,
                     Errors& errors) {
    const ItemSettler rest = item_settler(shape.rest, *ctx.tables);
    // An array of records, or of a union of records: each goes to the rule without the walk's dispatch.
    const node::Dict* rest_record = shape.rest ? shape.rest->get_if<node::Dict>() : nullptr;
    const RecordKeys* rest_keys = rest_record ? settling_keys(*rest_record, *ctx.tables) : nullptr;
    const UnionFacts* rest_union = union_facts(shape.rest, *ctx.tables);
    if (rest_union && !rest_union->records)
        rest_union = nullptr;
    const std::uint64_t prefix = shape.prefix_size();
    const json::JsonItems items = array.items();
    SignalClock* const clock = clock_for(array.size(), ctx.signals());
    bool result = true;
    std::size_t i = 0;
    for (auto it = items.begin(), end = items.end(); it != end; ++it, ++i) {
        if (i >= prefix && !rest.settles_nothing()) {
            i += settled_run(it, end, rest, clock);
            if (it == end)
                break;
        }
        if (ctx.tick()) [[unlikely]]
            return false;
        const JsonValue item = *it;
        const SchemaNode* node = shape.at(i);
        if (i < prefix && node && settled(node_cells(*node, *ctx.tables), item))
            continue;
        bool ok;
        if (i >= prefix && rest_record)
            ok = walk_record_item(*rest_record, rest_keys, i, item, path, ctx, errors);
        else if (i >= prefix && rest_union)
            ok = walk_union_item(shape.rest->as<node::Union>(), *rest_union, i, item, path, ctx, errors);
        else
            ok = walk_item(shape, i, InputValue::json(item), path, ctx, errors);
        if (!ok) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
    }
    return result;
}

bool walk_sequence(const node::Sequence& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    const std::optional<TupleShape> found = tuple_shape(node.item);
    if (!found)
        return false;
    const TupleShape& shape = *found;
    std::uint64_t n;
    if (input.is_native()) {
        PyObject* obj = input.object();
        bool fits = node.is_tuple ? PyTuple_Check(obj) : PyList_Check(obj);
        if (!fits) {
            push_error_record(node.is_tuple ? "tuple_type" : "list_type", node.is_tuple ? "tuple" : "list", input, path,
                              ctx.mode, errors);
            return false;
        }
        n = static_cast<std::uint64_t>(node.is_tuple ? PyTuple_GET_SIZE(obj) : PyList_GET_SIZE(obj));
    } else {
        if (node.is_tuple || input.json_value().kind() != JsonKind::Array) {
            push_error_record(node.is_tuple ? "tuple_type" : "list_type", node.is_tuple ? "tuple" : "list", input, path,
                              ctx.mode, errors);
            return false;
        }
        n = input.json_value().size();
    }
    if (!shape.fits_length(n)) {
        record_length_mismatch(node.is_tuple ? "tuple_length" : "list_length", node.is_tuple ? "tuple" : "list",
                               shape.prefix_size(), shape.rest != nullptr, input, path, ctx.mode, errors);
        return false;
    }
    if (!input.is_native())
        return walk_json_array(input.json_value(), shape, path, ctx, errors);
    return node.is_tuple ? walk_tuple(input.object(), shape, path, ctx, errors)
                         : walk_list(input.object(), static_cast<Py_ssize_t>(n), shape, path, ctx, errors);
}

bool walk_set(const SchemaNode& element, bool frozen, InputValue input, Path& path, const WalkContext& ctx,
              Errors& errors) {
    const char* code = frozen ? "frozen_set_type" : "set_type";
    const char* expected = frozen ? "frozenset" : "set";
    PyObject* obj = input.is_native() ? input.object() : nullptr;
    if (!obj || !PyType_IsSubtype(Py_TYPE(obj), frozen ? &PyFrozenSet_Type : &PySet_Type)) {
        push_error_record(code, expected, input, path, ctx.mode, errors);
        return false;
    }
    // A subclass may iterate in its own way.
    if (!Py_IS_TYPE(obj, &PySet_Type) && !Py_IS_TYPE(obj, &PyFrozenSet_Type))
        ctx.note_user_code();
    PyRef iter = PyRef::steal(PyObject_GetIter(obj));
    if (!iter) {
        record_current_as_fatal(ctx);
        return false;
    }
    const CellMask element_cells = node_cells(element, *ctx.tables);
    bool result = true;
    for (;;) {
        PyObject* raw = nullptr;
        int r = PyIter_NextItem(iter.get(), &raw);
        if (r == 0)
            break;
        if (r < 0) {
            // A set changed under its iterator: the check cannot go on through it.
            record_current_as_fatal(ctx);
            return false;
        }
        PyRef item = PyRef::steal(raw);
        if (ctx.tick()) [[unlikely]]
            return false;
        if (settled(element_cells, raw))
            continue;
        // Element failures carry the set's own path: no segment is pushed.
        if (!walk(element, InputValue::native(raw), path, ctx, errors)) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
    }
    return result;
}

// ---- combinations ------------------------------------------------------------------

bool walk_intersection(const node::Intersection& node, InputValue input, Path& path, const WalkContext& ctx,
                       Errors& errors) {
    bool result = true;
    const std::uint64_t started = ctx.state->guard.started();
    Remembering remembering(*ctx.state);
    for (const SchemaNode& m : node.members) {
        // Members that recurse may walk what an earlier one walked.
        if (ctx.state->guard.started() != started)
            remembering.start();
        if (!walk(m, input, path, ctx, errors)) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
    }
    return result;
}

bool walk_complement(const node::Complement& node, InputValue input, const Path& path, const WalkContext& ctx,
                     Errors& errors) {
    Path fresh;
    Errors dropped;
    bool inner = walk(*node.inner, input, fresh, ctx.with_mode(WalkMode::MembershipOnly), dropped);
    if (inner && ctx.collecting())
        errors.push_back(
            make_error_record("unexpected_match", "not " + std::string(kind_name(*node.inner)), input, path));
    return !inner;
}

bool walk_constrained(const node::Constrained& node, InputValue input, Path& path, const WalkContext& ctx,
                      Errors& errors) {
    // A member that the native checks settle has no record to make and no
    // user code to run; any other value takes the rule below.
    if (const NativeChecks* checks = native_checks_of(node, *ctx.tables)) {
        const Settle s = input.is_native() ? checks->settle(input.object()) : checks->settle(input.json_value());
        if (s == Settle::Yes)
            return true;
    }
    if (!walk(*node.base, input, path, ctx, errors))
        return false;
    PyRef value = input_as_python(input);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    bool result = true;
    for (const Constraint& c : node.constraints) {
        if (!check_constraint(c, value.get(), path, ctx, errors)) {
            result = false;
            if (ctx.mode != WalkMode::CollectAll)
                break;
        }
    }
    return result;
}

bool walk_ref(Index k, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    CheckState& state = *ctx.state;
    if (RefMemo* memo = state.memo.get()) {
        if (const RefMemo::Answer* known = memo->find(k, input, ctx.mode, state)) {
            if (ctx.collecting())
                replay_records(*known, path, errors);
            return known->member;
        }
    }
    switch (const RecursionGuard::Entry entry = state.guard.enter(input.identity(), k, state.user_code)) {
        case RecursionGuard::Entry::Entered:
            break;
        case RecursionGuard::Entry::Loop:
        case RecursionGuard::Entry::Full: {
            const std::size_t mark = errors.mark();
            if (entry == RecursionGuard::Entry::Loop)
                push_error_record("recursion_loop", "a finite (non-cyclic) value", input, path, ctx.mode, errors);
            else
                push_error_record("recursion_limit", "at most 128 levels of recursion", input, path, ctx.mode, errors);
            // A refusal is an answer too, met again by every member that
            // reaches this place: its record is then reported once.
            if (RefMemo* memo = state.memo.get(); memo && ctx.definitions_size <= DefinitionSet::CAPACITY) {
                RefFrame refused{0, state.user_code, {}, {}, false};
                if (entry == RecursionGuard::Entry::Loop)
                    refused.same_input.add(k);
                memo->remember(k, input, ctx.mode, state, refused, false, errors, mark, path);
            }
            return false;
        }
    }
    const std::size_t mark = errors.mark();
    bool result = k < ctx.definitions_size && walk(ctx.definitions[k], input, path, ctx, errors);
    const RefFrame frame = state.guard.leave();
    // Remembered only when no user code ran inside, and once the check has met
    // work it may repeat (the memo may have been started inside this expansion).
    if (RefMemo* memo = state.memo.get();
        memo && frame.user_code == state.user_code && !ctx.stopped() && ctx.definitions_size <= DefinitionSet::CAPACITY)
        memo->remember(k, input, ctx.mode, state, frame, result, errors, mark, path);
    expansion_ended(state);
    return result;
}

bool walk_node(const SchemaNode& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    switch (node.kind()) {
        case NodeKind::Anything:
        case NodeKind::Any:
            return true;
        case NodeKind::Nothing:
        case NodeKind::NoneType:
        case NodeKind::Bool:
        case NodeKind::Int:
        case NodeKind::Float:
        case NodeKind::Str:
        case NodeKind::Bytes:
            return walk_scalar(node, input, path, ctx, errors);
        case NodeKind::Literal:
            return walk_literal(node.as<node::Literal>().index, input, path, ctx, errors);
        case NodeKind::Sequence:
            return walk_sequence(node.as<node::Sequence>(), input, path, ctx, errors);
        case NodeKind::Set:
            return walk_set(*node.as<node::Set>().element, false, input, path, ctx, errors);
        case NodeKind::FrozenSet:
            return walk_set(*node.as<node::FrozenSet>().element, true, input, path, ctx, errors);
        case NodeKind::Dict:
            return walk_record(node.as<node::Dict>(), input, path, ctx, errors);
        case NodeKind::Union:
            return walk_union(node.as<node::Union>(), input, path, ctx, errors);
        case NodeKind::Intersection:
            return walk_intersection(node.as<node::Intersection>(), input, path, ctx, errors);
        case NodeKind::Complement:
            return walk_complement(node.as<node::Complement>(), input, path, ctx, errors);
        case NodeKind::Instance:
            return walk_instance(node.as<node::Instance>().cls, input, path, ctx, errors);
        case NodeKind::Object:
            return walk_object(node.as<node::Object>(), input, path, ctx, errors);
        case NodeKind::Constrained:
            return walk_constrained(node.as<node::Constrained>(), input, path, ctx, errors);
        case NodeKind::Ref:
            return walk_ref(node.as<node::Ref>().index, input, path, ctx, errors);
        case NodeKind::Placeholder:
            push_error_record("unresolved_recursion", "a resolved recursive value", input, path, ctx.mode, errors);
            return false;
    }
    return false;
}

}  // namespace

bool walk_item(const TupleShape& shape, std::uint64_t index, InputValue item, Path& path, const WalkContext& ctx,
               Errors& errors) {
    const SchemaNode* node = shape.at(index);
    if (!node)
        return false;
    return at_index(index, path, ctx, [&] { return walk(*node, item, path, ctx, errors); });
}

bool walk(const SchemaNode& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors) {
    // A look at pending signals that falls due here may stop the check.
    ctx.tick(SignalClock::WALK_STEP);
    if (ctx.stopped()) [[unlikely]]
        return false;
    // The common case calls straight through: a closure over `input` would
    // make every step copy the value through memory.
    if (!stack::near_limit()) [[likely]]
        return walk_node(node, input, path, ctx, errors);
    return stack::with_stack([&] { return walk_node(node, input, path, ctx, errors); });
}

}  // namespace kestrum::py
