// The fast path: what a test of a value's type alone decides. Its vocabulary,
// used across the check:
// - cell: one of the seven classes of values of the core (kestrum/cells.hpp),
//   read off a value's type by value_cell or json_cell;
// - settled: a value whose cell is one of a node's type cells is a member by
//   its type alone; any other value is unsettled, and the exact walk decides;
// - quick route: a loop that settles a container's items this way
//   (quick_routes.hpp) and hands the exact walk only what it cannot settle;
// - exact rule: the walk's rule for a node kind (check/walk/), which the
//   quick routes hand what they do not settle;
// - meet: the walk meets a value with a node when it decides the value's
//   membership of that node, by settling it or by its exact rule;
// - quiet and loud: a node is quiet when meeting any value with it calls no
//   user code (no predicate, no class or literal with code of its own), else
//   loud. A quiet node may meet a value in any order and more than once,
//   unseen; a loud one must meet it as the rules order, as often as they say.
// The exact walk is the reference: property tests hold every quick route to it.
#pragma once

#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrum/cells.hpp"
#include "kestrum/json/json_value.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

using json::JsonKind;
using json::JsonMember;
using json::JsonValue;

// The cell of a Python value. Exact types first: they are the common values.
inline CellMask value_cell(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    if (t == &PyLong_Type)
        return CELL_INT;
    if (t == &PyUnicode_Type)
        return CELL_STR;
    if (t == &PyFloat_Type)
        return CELL_FLOAT;
    if (t == &PyBool_Type)
        return CELL_BOOL;
    if (obj == Py_None)
        return CELL_NONE;
#ifdef Py_GIL_DISABLED
    const unsigned long flags = std::atomic_ref<unsigned long>(t->tp_flags).load(std::memory_order_relaxed);
#else
    const unsigned long flags = t->tp_flags;
#endif
    if (flags & Py_TPFLAGS_LONG_SUBCLASS)
        return CELL_INT;
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS)
        return CELL_STR;
    if (flags & Py_TPFLAGS_BYTES_SUBCLASS)
        return CELL_BYTES;
    // The other built-in kinds carry flags of their own, and none of them can
    // share a float's layout: only a class without such a flag needs the
    // walk up its bases.
    constexpr unsigned long OTHER_KINDS = Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS |
                                          Py_TPFLAGS_DICT_SUBCLASS | Py_TPFLAGS_BASE_EXC_SUBCLASS |
                                          Py_TPFLAGS_TYPE_SUBCLASS;
    if (flags & OTHER_KINDS)
        return CELL_OTHER;
    return PyType_IsSubtype(t, &PyFloat_Type) ? CELL_FLOAT : CELL_OTHER;
}

// The cell of a JSON value: the cell of the Python value it converts to. A
// table by the tape's type byte: the loops that settle a JSON array test
// every item's cell, and one load costs less than a switch's compares.
inline constexpr std::array<CellMask, 256> JSON_CELLS = [] {
    using json::Tape;
    std::array<CellMask, 256> cells{};
    cells.fill(CELL_OTHER);
    cells[static_cast<unsigned char>(Tape::Null)] = CELL_NONE;
    cells[static_cast<unsigned char>(Tape::True)] = CELL_BOOL;
    cells[static_cast<unsigned char>(Tape::False)] = CELL_BOOL;
    cells[static_cast<unsigned char>(Tape::Int64)] = CELL_INT;
    cells[static_cast<unsigned char>(Tape::Uint64)] = CELL_INT;
    cells[static_cast<unsigned char>(Tape::BigInt)] = CELL_INT;
    cells[static_cast<unsigned char>(Tape::Double)] = CELL_FLOAT;
    cells[static_cast<unsigned char>(Tape::String)] = CELL_STR;
    return cells;
}();
inline CellMask json_cell(const JsonValue& value) noexcept {
    return JSON_CELLS[static_cast<unsigned char>(value.type())];
}

// What a test of a value's type alone tells about one node, for a walk that
// must still run, in their order, the calls into user code that the node's
// rule makes (a predicate, a user's __eq__ or __instancecheck__):
struct NodeCells {
    // The cells whose every value the node admits, with no user code run on
    // the way: its type cells. A value in one of them is settled.
    CellMask admits;
    // The cells outside which the node rejects a value at once, with no user
    // code run (a literal meets only values of its own type, a container
    // node only containers).
    CellMask possible;
    // The cells for which the node's rule runs no user code at all, whatever
    // it answers.
    CellMask quiet;
};

// The cells of a node over its constants pool, computed once per node for the
// precompute tables. A union's members are taken in their order: a cell that
// a member admits is the union's only when every member before it is quiet
// for it, so that settling a value never spares an earlier member's user code.
NodeCells cells_of(const SchemaNode& node, std::span<const PyRef> pool) noexcept;

// Whether the walk of a node never calls user code, whatever the value: any
// Python value, or (Json) any value made from a JSON document, which is of an
// exact built-in type. Such a walk may be left out, repeated or run out of
// order without anyone seeing it. A Ref is followed into the definitions
// given (with none, it may call anything); the definitions' answers are
// worked out once, when the test is made.
class NeverCalls {
public:
    enum class From : std::uint8_t { Python, Json };

    NeverCalls(std::span<const PyRef> pool, From from, std::span<const SchemaNode> definitions = {});
    bool operator()(const SchemaNode& node) const;

private:
    // Whether node itself, its Refs aside, never calls; its Refs are added to refs.
    bool local(const SchemaNode& node, std::vector<Index>* refs) const;
    bool local_item(const SequenceItem& item, std::vector<Index>* refs) const;
    bool calls_at(Index definition) const noexcept { return definition >= calls_.size() || calls_[definition]; }

    std::span<const PyRef> pool_;
    From from_;
    std::vector<bool> calls_;  // by definition
};

// What a native test decides for a value: a member, or the exact walk must
// look (it alone words a rejection).
enum class Settle : std::uint8_t { Yes, Walk };

inline bool settled(CellMask admits, PyObject* obj) noexcept { return (value_cell(obj) & admits) != 0; }

// settled() for one mask, tried many times over (a record's field, a list's
// element): the likeliest exact type of the mask is compared first, which
// settles the common values in one test.
class CellTest {
public:
    constexpr CellTest() noexcept = default;
    explicit CellTest(CellMask admits) noexcept : usual_(usual_type(admits)), admits_(admits) {}

    bool operator()(PyObject* obj) const noexcept {
        return Py_TYPE(obj) == usual_ || (admits_ != 0 && settled(admits_, obj));
    }
    bool operator()(const JsonValue& value) const noexcept;
    CellMask admits() const noexcept { return admits_; }

private:
    static PyTypeObject* usual_type(CellMask admits) noexcept {
        if (admits & CELL_INT)
            return &PyLong_Type;
        if (admits & CELL_STR)
            return &PyUnicode_Type;
        if (admits & CELL_FLOAT)
            return &PyFloat_Type;
        if (admits & CELL_BOOL)
            return &PyBool_Type;
        if (admits & CELL_NONE)
            return Py_TYPE(Py_None);
        if (admits & CELL_BYTES)
            return &PyBytes_Type;
        return nullptr;
    }

    PyTypeObject* usual_ = nullptr;
    CellMask admits_ = 0;
};
inline bool settled(CellMask admits, const JsonValue& value) noexcept { return (json_cell(value) & admits) != 0; }
inline bool CellTest::operator()(const JsonValue& value) const noexcept { return settled(admits_, value); }

// ---- code the walk calls -----------------------------------------------------------

// Whether comparing, hashing, taking the remainder or the repr of obj runs only
// the interpreter's own code: the exact scalar and text types.
inline bool plain_builtin(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    return t == &PyLong_Type || t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyBool_Type || t == &PyBytes_Type ||
           obj == Py_None;
}

// Whether isinstance(obj, cls) runs only the interpreter's own code: cls is a
// plain class (no metaclass's __instancecheck__), and when obj's type is not
// a subclass, the __class__ that the test then reads is not one a user could
// have defined.
inline bool plain_instance_test(PyObject* obj, PyObject* cls) noexcept {
    return PyType_CheckExact(cls) && (PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls)) ||
                                      !PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_HEAPTYPE));
}

}  // namespace kestrum::py
