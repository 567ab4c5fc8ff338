#include "check/fast/quick_routes.hpp"

#include "check/fast/record_union.hpp"

#include <algorithm>

#include "check/fast/dict_cursor.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

const UnionFacts* union_facts(const SchemaNode* node, const FastTables& tables) noexcept {
    const auto* u = node ? node->get_if<node::Union>() : nullptr;
    return u ? tables.unions.find(address_key(&u->members)) : nullptr;
}

const LiteralIndex* literal_index_of(const SchemaNode* node, const FastTables& tables) noexcept {
    const UnionFacts* facts = union_facts(node, tables);
    return facts && facts->literals ? &*facts->literals : nullptr;
}

CellMask node_cells(const SchemaNode& node, const FastTables& tables) noexcept {
    if (std::optional<CellMask> cells = leaf_cells(node.kind()))
        return *cells;
    switch (node.kind()) {
        case NodeKind::Any:
            return ALL_CELLS;
        case NodeKind::Union:
            // A union outside the tables (the pool oracle's) settles nothing.
            if (const UnionFacts* facts = union_facts(&node, tables))
                return facts->admits;
            return 0;
        default:
            return 0;
    }
}

ItemSettler item_settler(const SchemaNode* node, const FastTables& tables) noexcept {
    if (!node)
        return {};
    const auto* constrained = node->get_if<node::Constrained>();
    return {CellTest(node_cells(*node, tables)), literal_index_of(node, tables),
            constrained ? native_checks_of(*constrained, tables) : nullptr};
}

namespace {

// The end of the run of items from i (below end) that `settles` settles, read
// in chunks under the list's lock, which it leaves between chunks, where it
// counts a chunk on the clock and may look at pending signals. settles must
// run no user code.
template <class Settles>
Py_ssize_t run_while(PyObject* list, Py_ssize_t i, Py_ssize_t end, SignalClock& clock, Settles settles) noexcept {
    constexpr auto CHUNK = static_cast<Py_ssize_t>(SignalClock::CHUNK);
    for (bool more = true; more;) {
        Py_BEGIN_CRITICAL_SECTION(list);
        const Py_ssize_t last = std::min(end, PyList_GET_SIZE(list));
        const Py_ssize_t stop = std::min(last, i + CHUNK);
        PyObject** items = PySequence_Fast_ITEMS(list);
        while (i < stop && settles(items[i]))
            ++i;
        more = i == stop && stop < last;
        Py_END_CRITICAL_SECTION();
        if (more && !clock.tick(CHUNK))
            break;
    }
    return i;
}

}  // namespace

Py_ssize_t settled_run(PyObject* list, Py_ssize_t i, Py_ssize_t end, const ItemSettler& settler,
                       SignalClock& clock) noexcept {
    if (settler.checks && settler.cells.admits() == 0 && !settler.literals) {
        const NativeChecks& checks = *settler.checks;
        // Bounded ints, the common constrained list, in a loop of their own.
        if (checks.ranges_ints())
            return run_while(list, i, end, clock, [&checks](PyObject* o) {
                return checks.int_in_range(o) || checks.settle(o) == Settle::Yes;
            });
        return run_while(list, i, end, clock, [&checks](PyObject* o) { return checks.settle(o) == Settle::Yes; });
    }
    if (settler.checks)
        return run_while(list, i, end, clock, [&settler](PyObject* o) { return settler.settles(o); });
    if (settler.literals) {
        const LiteralIndex& index = *settler.literals;
        if (settler.cells.admits() == 0)
            return run_while(list, i, end, clock, [&index](PyObject* o) { return literal_fast_path(index, o) == 1; });
        return run_while(list, i, end, clock, [&settler](PyObject* o) { return settler.settles(o); });
    }
    switch (settler.cells.admits()) {
        case 0:
            return i;
        case ALL_CELLS:
            return run_while(list, i, end, clock, [](PyObject*) { return true; });
        default: {
            const CellTest test = settler.cells;
            return run_while(list, i, end, clock, [test](PyObject* o) { return test(o); });
        }
    }
}

namespace {

// The JSON form of run_while: the items from `it` that `settles` settles,
// counted on the clock a chunk at a time, with a look where one falls due;
// without a clock, a short run, straight through.
template <class Settles>
std::size_t json_run_while(json::JsonItems::iterator& it, json::JsonItems::iterator end, SignalClock* clock,
                           Settles settles) noexcept {
    std::size_t n = 0;
    if (!clock) {
        for (; it != end && settles(*it); ++it)
            ++n;
        return n;
    }
    for (;;) {
        std::size_t k = 0;
        for (; it != end && k != SignalClock::CHUNK && settles(*it); ++it)
            ++k;
        n += k;
        if (k != SignalClock::CHUNK || !clock->tick(SignalClock::CHUNK))
            return n;
    }
}

}  // namespace

std::size_t settled_run(json::JsonItems::iterator& it, json::JsonItems::iterator end, const ItemSettler& settler,
                        SignalClock* clock) noexcept {
    using json::Tape;
    const CellMask admits = settler.cells.admits();
    if (settler.checks && admits == 0 && !settler.literals) {
        const NativeChecks& checks = *settler.checks;
        // Bounded ints, the common constrained list, in a loop of their own.
        if (checks.ranges_ints())
            return json_run_while(it, end, clock, [&checks](const JsonValue& v) {
                if (v.type() != Tape::Int64)
                    return checks.settle(v) == Settle::Yes;
                const std::int64_t n = v.as_int();
                return checks.low <= n && n <= checks.high;
            });
        return json_run_while(it, end, clock,
                              [&checks](const JsonValue& v) { return checks.settle(v) == Settle::Yes; });
    }
    if (settler.literals && admits == 0 && !settler.checks) {
        // A union of strs or of ints alone, the common literal list: one type test and one probe.
        const LiteralIndex& index = *settler.literals;
        if (index.ints.empty())
            return json_run_while(it, end, clock, [&index](const JsonValue& v) {
                return v.type() == Tape::String && index.strs.find(v.text()) != TextIndex::NONE;
            });
        if (index.strs.empty())
            return json_run_while(it, end, clock, [&index](const JsonValue& v) {
                return v.type() == Tape::Int64 && index.ints.contains(v.as_int());
            });
        return json_run_while(it, end, clock,
                              [&index](const JsonValue& v) { return literal_fast_path(index, v) == 1; });
    }
    if (settler.literals || settler.checks)
        return json_run_while(it, end, clock, [&settler](const JsonValue& v) { return settler.settles(v); });
    if (admits == 0)
        return 0;
    return json_run_while(it, end, clock, [admits](const JsonValue& v) { return settled(admits, v); });
}

namespace {

ItemSettler element_settler(const RecordKeys& keys, std::uint64_t field) noexcept {
    const ValueTest& t = keys.element_tests[field];
    return {t.cells(), keys.literals_of(t), keys.checks_of(t)};
}

}  // namespace

bool record_settled(const node::Dict& node, const RecordKeys& keys, PyObject* obj, const FastTables& tables,
                    SignalClock& clock) {
    if (!PyDict_Check(obj))
        return false;
    const std::span<const Field> fields = node.fields;
    if (static_cast<std::size_t>(PyDict_GET_SIZE(obj)) > fields.size())
        return false;
    std::uint64_t seen = 0;
    // Items under the dict's lock; it is left only to look into a list or a
    // nested record, kept by the cursor.
    DictCursor cursor(obj, true);
    for (;;) {
        std::uint64_t field = FieldNameTable::NONE;
        const DictCursor::Step step = cursor.next_unsettled([&](PyObject* k, PyObject* v, std::size_t nth) {
            if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_COMPACT_ASCII(k))
                return DictCursor::Stop;
            field = python_key_field(fields, keys.table, k, nth);
            if (field == FieldNameTable::NONE)
                return DictCursor::Stop;
            seen |= std::uint64_t{1} << field;
            if (keys.settles_value(keys.field_tests[field], v))
                return DictCursor::Settled;
            const NodeKind kind = node.fields[field].node.kind();
            return kind == NodeKind::Dict || kind == NodeKind::Sequence ? DictCursor::Examine : DictCursor::Stop;
        });
        if (step == DictCursor::End)
            break;
        if (step != DictCursor::Item)
            return false;
        const SchemaNode& f = node.fields[field].node;
        PyObject* container = cursor.value();
        if (const auto* nested = f.get_if<node::Dict>()) {
            const RecordKeys* inner = settling_keys(*nested, tables);
            if (!inner || !stack::with_stack([&] { return record_settled(*nested, *inner, container, tables, clock); }))
                return false;
        } else if (!PyList_Check(container) ||
                   settled_run(container, 0, PyList_GET_SIZE(container), element_settler(keys, field), clock) !=
                       PyList_GET_SIZE(container)) {
            return false;
        }
    }
    return (seen & keys.required_mask) == keys.required_mask;
}

bool record_settled(const node::Dict& node, const RecordKeys& keys, const JsonValue& value, const FastTables& tables,
                    SignalClock& clock) {
    if (value.type() != json::Tape::Object)
        return false;
    const std::span<const Field> fields = node.fields;
    std::uint64_t seen = 0;
    std::size_t nth = 0;
    for (JsonMember m : value.members()) {
        // A key may repeat, so an object may hold any number of members: they
        // count a chunk at a time, so that a small one counts for nothing
        // (its caller's loop counts).
        if ((nth & (SignalClock::CHUNK - 1)) == SignalClock::CHUNK - 1 && !clock.tick(SignalClock::CHUNK)) [[unlikely]]
            return false;
        const std::uint64_t field = json_key_field(fields, keys.table, m.key.text(), nth++);
        if (field == FieldNameTable::NONE)
            return false;
        seen |= std::uint64_t{1} << field;
        if (keys.settles_value(keys.field_tests[field], m.value))
            continue;
        const SchemaNode& f = node.fields[field].node;
        if (const auto* nested = f.get_if<node::Dict>()) {
            const RecordKeys* inner = settling_keys(*nested, tables);
            if (!inner || !stack::with_stack([&] { return record_settled(*nested, *inner, m.value, tables, clock); }))
                return false;
            continue;
        }
        // Else a list of one element node (RecordKeys::settles).
        if (f.kind() != NodeKind::Sequence || !array_settled(m.value, element_settler(keys, field), clock))
            return false;
    }
    return (seen & keys.required_mask) == keys.required_mask;
}

bool union_settled(const node::Union& node, const UnionFacts& facts, const JsonValue& value, const FastTables& tables,
                   SignalClock& clock) {
    const RecordUnion& records = *facts.records;
    MemberFilter filter;
    if (!filter.read(records, value, clock))
        return false;
    bool settles = false;
    // A member that settles ends the loop with true, a member that may call
    // user code with false: the exact walk then takes the members in order.
    filter.any(records, [&](std::uint32_t i) {
        if (!records.members[i].quiet)
            return true;
        const auto& record = node.members[i].as<node::Dict>();
        const RecordKeys* keys = settling_keys(record, tables);
        settles = keys && record_settled(record, *keys, value, tables, clock);
        return settles;
    });
    return settles;
}

}  // namespace kestrum::py
