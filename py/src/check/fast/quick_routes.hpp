// The quick routes (settle.hpp): loops that settle a container's items by
// their cells, or by the literal index of a union of literals, and run no
// user code, so that what they read can be read again, unseen, by the exact
// walk after them. Each answers true only for a member; false says nothing:
// the exact walk decides. Each counts its items on the check's SignalClock
// and looks at pending signals where it holds no lock; a look that stops the
// check stops it too, with its items unsettled.
#pragma once

#include <Python.h>

#include <span>
#include <string_view>

#include "check/fast/settle.hpp"
#include "check/fast/tables.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::py {

// Whether the nth field is named `name`: a dict or a JSON object built in
// declared order names, at its n-th item, the n-th field.
[[gnu::always_inline]] inline bool names_nth_field(std::span<const Field> fields, std::string_view name,
                                                   std::size_t nth) noexcept {
    return nth < fields.size() && same_text(name, fields[nth].name);
}

// Where a key finds its field, on every route. The key is the nth of its dict
// or JSON object: the nth field when it has the key's name, which is one
// comparison for a document in declared order, else the record's table by
// the key's text (and, for a str, the hash the str keeps); NONE for a key
// that names no field. A record with repeated names asks at no place
// (NO_PLACE): the table gives the name's last field, and its caller meets
// every field that carries the name (for_each_named_field).
inline constexpr std::size_t NO_PLACE = ~std::size_t{0};

// The field a dict's key names: a str by its character data (a str
// subclass's own __eq__ and __hash__ play no part); NONE for any other key,
// and for a str without a UTF-8 form (lone surrogates).
[[gnu::always_inline]] inline std::uint64_t python_key_field(std::span<const Field> fields, const FieldNameTable& table,
                                                             PyObject* key, std::size_t nth = NO_PLACE) noexcept {
    const auto at = [&](std::string_view text) {
        return names_nth_field(fields, text, nth) ? nth : table.find(known_str_hash(key), text);
    };
    // The usual key first, read in place: the quick routes take no other.
    if (PyUnicode_CheckExact(key) && PyUnicode_IS_COMPACT_ASCII(key))
        return at(ascii_text(key));
    if (!PyUnicode_Check(key))
        return FieldNameTable::NONE;
    const std::optional<std::string_view> text = str_utf8(key);
    return text ? at(*text) : FieldNameTable::NONE;
}

// The field a JSON object's key names.
[[gnu::always_inline]] inline std::uint64_t json_key_field(std::span<const Field> fields, const FieldNameTable& table,
                                                           std::string_view text, std::size_t nth = NO_PLACE) noexcept {
    return names_nth_field(fields, text, nth) ? nth : table.find(text);
}

// The union facts of node when it is a union in the tables, else null.
const UnionFacts* union_facts(const SchemaNode* node, const FastTables& tables) noexcept;
// The literal index of node when it is a union of literals in the tables, else null.
const LiteralIndex* literal_index_of(const SchemaNode* node, const FastTables& tables) noexcept;

// The type cells of a node: the leaves' from the core, a union's from the tables.
CellMask node_cells(const SchemaNode& node, const FastTables& tables) noexcept;

// The native checks of a constrained node in the tables, else null.
inline const NativeChecks* native_checks_of(const node::Constrained& node, const FastTables& tables) noexcept {
    return tables.constrained.find(address_key(&node.constraints));
}

// What settles the items of one element node: its cells, its literal index,
// its native checks.
struct ItemSettler {
    CellTest cells;
    const LiteralIndex* literals = nullptr;
    const NativeChecks* checks = nullptr;

    // A Python object or a JSON value.
    template <class Item>
    bool settles(const Item& item) const noexcept {
        return cells(item) || (literals && literal_fast_path(*literals, item) == 1) ||
               (checks && checks->settle(item) == Settle::Yes);
    }
    bool settles_nothing() const noexcept { return cells.admits() == 0 && !literals && !checks; }
};
ItemSettler item_settler(const SchemaNode* node, const FastTables& tables) noexcept;

// The end of the run of items from i (below end) that settler settles, read in
// chunks under the list's lock: a tight loop with no reference taken and no
// call per item. A look that stops the check ends the run.
Py_ssize_t settled_run(PyObject* list, Py_ssize_t i, Py_ssize_t end, const ItemSettler& settler,
                       SignalClock& clock) noexcept;
// The same over the items of a JSON array, read off the tape: moves `it` past
// the run of items (before end) that settler settles; how many there were. A
// run of fewer than SignalClock::CHUNK items may go without a clock.
std::size_t settled_run(json::JsonItems::iterator& it, json::JsonItems::iterator end, const ItemSettler& settler,
                        SignalClock* clock) noexcept;
// The clock a run over an array of n items needs: none for a short one.
inline SignalClock* clock_for(std::size_t n, SignalClock& clock) noexcept {
    return n < SignalClock::CHUNK ? nullptr : &clock;
}
// Whether value is a JSON array whose every item settler settles: a record's
// field or a map's value, most often a few items, which count for nothing
// (the loop around counts them); a long one counts its items on the clock.
inline bool array_settled(const JsonValue& value, const ItemSettler& settler, SignalClock& clock) noexcept {
    if (value.type() != json::Tape::Array)
        return false;
    const json::JsonItems items = value.items();
    auto it = items.begin();
    settled_run(it, items.end(), settler, &clock);
    return it == items.end();
}

// The keys of a record whose fields settle (RecordKeys::settles); else null.
inline const RecordKeys* settling_keys(const node::Dict& node, const FastTables& tables) noexcept {
    if (node.fields.empty())
        return nullptr;
    const RecordKeys* keys = tables.record_keys.find(address_key(&node.fields));
    return keys && keys->settles ? keys : nullptr;
}

// The quick record route: true when every item is a declared field whose value
// settles (a list item by item, a nested record the same way) and every
// required field is there.
bool record_settled(const node::Dict& node, const RecordKeys& keys, PyObject* obj, const FastTables& tables,
                    SignalClock& clock);
// The same for a JSON object, whose keys may repeat: every occurrence must
// settle, so the last one does.
bool record_settled(const node::Dict& node, const RecordKeys& keys, const JsonValue& value, const FastTables& tables,
                    SignalClock& clock);

// The quick route of a union of records (facts.records) for a JSON value:
// true when one of the members its tag or keys leave settles it by the quick
// record route, every member before it in the union's order being one that
// calls no user code (a member that may call some ends the route).
bool union_settled(const node::Union& node, const UnionFacts& facts, const JsonValue& value, const FastTables& tables,
                   SignalClock& clock);

}  // namespace kestrum::py
