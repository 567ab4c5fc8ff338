// The fast path's tables (check/fast/settle.hpp for its vocabulary): for each
// record, where each field name lies and the cells its value settles by; for
// each union, the cells it settles and, when all its members are literals, its
// exact ints and strs. Built once per validator with the precompute, looked up
// by the address of the node's vectors, and only read during checks.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/fast/native_checks.hpp"
#include "check/fast/settle.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

struct RecordUnion;

inline std::uint64_t address_key(const void* p) noexcept {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Entries keyed by the address of a schema-node vector, looked up once per
// record or union that a check meets: open addressing over a power-of-two
// table, so that a lookup costs a multiply, a mask and usually one probe, not
// a division by a bucket count. Filled while the tables are built, then only read.
template <class T>
class AddressTable {
public:
    using Entry = std::pair<std::uint64_t, T>;

    // False, and nothing changed, when the key is there already.
    bool try_emplace(std::uint64_t key, T value) {
        if (find(key))
            return false;
        if ((entries_.size() + 1) * 2 > slots_.size())
            grow();
        entries_.emplace_back(key, std::move(value));
        place(key, static_cast<std::uint32_t>(entries_.size()));
        return true;
    }
    const T* find(std::uint64_t key) const noexcept {
        if (slots_.empty())
            return nullptr;
        for (std::size_t i = spread(key) & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t s = slots_[i];
            if (s == 0)
                return nullptr;
            if (entries_[s - 1].first == key)
                return &entries_[s - 1].second;
        }
    }
    bool contains(std::uint64_t key) const noexcept { return find(key) != nullptr; }
    // Gives back the room kept for entries still to come, once the last is in.
    void shrink_to_fit() { entries_.shrink_to_fit(); }
    // The entries in the order they were added.
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    // Addresses are aligned words: multiply, then bring the well-mixed high bits down.
    static std::size_t spread(std::uint64_t a) noexcept {
        const std::uint64_t x = a * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>((x << 29) | (x >> 35));
    }
    void place(std::uint64_t key, std::uint32_t slot) noexcept {
        std::size_t i = spread(key) & mask_;
        while (slots_[i] != 0)
            i = (i + 1) & mask_;
        slots_[i] = slot;
    }
    void grow() {
        slots_.assign(slots_.empty() ? 8 : slots_.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (std::size_t e = 0; e < entries_.size(); ++e)
            place(entries_[e].first, static_cast<std::uint32_t>(e + 1));
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // an index into entries_ plus one; 0: free
    std::size_t mask_ = 0;
};

// The interpreter's hash of a str's character data, never calling a
// subclass's own __hash__; cached in the object. Never fails.
inline Py_hash_t str_data_hash(PyObject* s) noexcept { return PyUnicode_Type.tp_hash(s); }

// The interpreter's hash of a UTF-8 text, as a str of it carries it; none when
// the str cannot be made (the error is cleared).
std::optional<Py_hash_t> text_hash(std::string_view text) noexcept;

// Field positions found by the interpreter's str hash of the key (which a dict
// key has already cached), then compared byte for byte: no hashing of the key
// text on the check's side. A repeated name finds its last field. Views the
// fields it was built from.
class FieldNameTable {
public:
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    // False when a name could not be hashed: the table is then unusable for
    // the quick routes, and find() compares the names one by one.
    bool build(const std::vector<Field>& fields);
    // The position of the field named text, whose str hash is hash; NONE for an unknown name.
    std::uint64_t find(Py_hash_t hash, std::string_view text) const noexcept {
        if (slots_.empty())
            return find_by_names(text);
        const std::uint32_t tag = hash_tag(hash);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.position == FREE)
                return NONE;
            if (s.tag == tag && same_text(fields_[s.position].name, text))
                return s.position;
        }
    }
    bool usable() const noexcept { return !slots_.empty(); }
    // Whether some name is carried by more than one field.
    bool repeated_names() const noexcept { return repeated_; }
    // f(name, position) for each name once, with its last field's position.
    template <class F>
    void for_each_name(F&& f) const {
        for (std::size_t pos = 0; pos < count_; ++pos)
            if (find_by_names(fields_[pos].name) == pos)
                f(std::string_view(fields_[pos].name), static_cast<std::uint64_t>(pos));
    }

private:
    static constexpr std::uint32_t FREE = ~std::uint32_t{0};
    // The high half of the hash: the slot is chosen by its low bits, so these
    // sort out nearly every other name before a text is compared.
    static std::uint32_t hash_tag(Py_hash_t hash) noexcept {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    }
    std::uint64_t find_by_names(std::string_view text) const noexcept;

    // Eight bytes a slot, at most half of them taken: the name is read from
    // the field itself.
    struct Slot {
        std::uint32_t position;  // FREE: an empty slot
        std::uint32_t tag;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    const Field* fields_ = nullptr;
    std::size_t count_ = 0;
    bool repeated_ = false;
};

// A str's hash as the interpreter caches it in the object (a dict key always
// has it), read in place; computed only when absent.
inline Py_hash_t known_str_hash(PyObject* s) noexcept {
    Py_hash_t& slot = reinterpret_cast<PyASCIIObject*>(s)->hash;
#ifdef Py_GIL_DISABLED
    Py_hash_t h = std::atomic_ref<Py_hash_t>(slot).load(std::memory_order_relaxed);
#else
    Py_hash_t h = slot;
#endif
    return h != -1 ? h : str_data_hash(s);
}

// The text of a compact ASCII str, in place.
inline std::string_view ascii_text(PyObject* s) noexcept {
    return {static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))};
}

// The UTF-8 text of a str (or str subclass): a compact ASCII str's in place,
// any other's as the interpreter makes and keeps it; nothing, and no
// exception, for a str holding lone surrogates.
inline std::optional<std::string_view> str_utf8(PyObject* s) noexcept {
    if (PyUnicode_IS_COMPACT_ASCII(s))
        return ascii_text(s);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s, &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

// The UTF-8 texts of a union's exact-str literals. A text is found by the
// interpreter's own hash of the str (which an exact str caches in itself, and
// which equal texts share), then compared byte for byte: one probe of a flat
// table with no hashing of the text on the check's side.
class StrLiteralSet {
public:
    void insert(std::string text, Py_hash_t hash);
    bool contains(Py_hash_t hash, std::string_view text) const noexcept {
        if (slots_.empty())
            return false;
        const char* chars = chars_.data();
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.offset == FREE)
                return false;
            if (s.hash == hash && same_text({chars + s.offset, s.size}, text))
                return true;
        }
    }
    bool empty() const noexcept { return texts_.empty(); }
    const std::vector<std::string>& texts() const noexcept { return texts_; }

private:
    static constexpr std::size_t FREE = ~std::size_t{0};
    // A slot holds where its text lies in chars_: a probe reads the slot and the bytes, nothing between.
    struct Slot {
        Py_hash_t hash;
        std::size_t offset;  // FREE: an empty slot
        std::size_t size;
    };
    void place(std::size_t t);
    void rebuild();

    std::vector<std::string> texts_;
    std::vector<Py_hash_t> hashes_;
    std::string chars_;  // the texts one after another
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

struct LiteralIndex {
    std::unordered_set<std::int64_t> ints;
    StrLiteralSet strs;
};

// The literal index of a union for a Python value: 1 member, 0 not a member,
// 2 undecided (a value that is not an exact int or str, or cannot be read).
// An exact int or str meets only literals of exactly its type, whose
// equality runs no user code, so the index decides as the members would.
int literal_fast_path(const LiteralIndex& index, PyObject* obj) noexcept;

// The literal index of a literal or a union of literals, every one an exact
// int within 64 bits or an exact str with a UTF-8 form: what decides such a
// node for the exact ints and strs, with no user code; false otherwise.
bool literal_set(const SchemaNode& node, std::span<const PyRef> pool, LiteralIndex& out);

// What settles one value of a field or a list element: its node's cells; for
// a constrained node decided natively, its native checks; for a literal or a
// union of literals, its exact ints and strs (indexes into the record's).
struct ValueTest : CellTest {
    // A derived class: the indexes live in the cell test's padding (16 bytes in all).
    static constexpr std::uint16_t NONE = 0xFFFF;
    std::uint16_t checks = NONE;
    std::uint16_t literals = NONE;

    const CellTest& cells() const noexcept { return *this; }
};
static_assert(sizeof(ValueTest) == sizeof(CellTest));

struct RecordKeys {
    // Field name to its position in the fields vector; a repeated name maps to its last field.
    FieldNameTable table;
    // Whether the table alone finds the one field a key names: every name
    // once, and the names hashed.
    bool table_decides() const noexcept { return !table.repeated_names() && table.usable(); }
    // Fields whose required flag is set, repeated names counted each time.
    std::uint64_t required = 0;
    // What settles each field's value; for a field that is a list of one
    // element node, what settles each of its items (kept only when the record
    // settles, as only the quick record route reads them); the native checks
    // and literal sets they name.
    std::vector<ValueTest> field_tests;
    std::vector<ValueTest> element_tests;
    std::vector<NativeChecks> checks;
    std::vector<LiteralIndex> literal_sets;
    // Whether a member is usually settled by the quick record route: at most
    // 64 fields, every name once, no pairs, and every field decided by its
    // type alone, a list of such elements, or such a record itself.
    bool settles = false;
    // The required fields as bits by position, when settles.
    std::uint64_t required_mask = 0;

    const NativeChecks* checks_of(const ValueTest& t) const noexcept {
        return t.checks == ValueTest::NONE ? nullptr : &checks[t.checks];
    }
    const LiteralIndex* literals_of(const ValueTest& t) const noexcept {
        return t.literals == ValueTest::NONE ? nullptr : &literal_sets[t.literals];
    }
    // Whether t settles value (it runs no Python code: fit for a loop under a
    // lock). The cells decide most values; the rest is out of line.
    bool settles_value(const ValueTest& t, PyObject* value) const noexcept {
        return t.cells()(value) || ((t.checks & t.literals) != ValueTest::NONE && settles_rest(t, value));
    }
    bool settles_value(const ValueTest& t, const JsonValue& value) const noexcept {
        return settled(t.admits(), value) || (t.checks != ValueTest::NONE && settles_rest(t, value));
    }

private:
    bool settles_rest(const ValueTest& t, PyObject* value) const noexcept;
    bool settles_rest(const ValueTest& t, const JsonValue& value) const noexcept;
};

// What the tables know of one union.
struct UnionFacts {
    // The union's type cells (check/fast/settle.hpp).
    CellMask admits = 0;
    // When every member is an in-range literal: its exact ints and strs. Held
    // apart, so that the facts of the many unions that are not of literals
    // alone (an optional field is one) take a few words each.
    std::unique_ptr<const LiteralIndex> literals;
    // When every member is a record: which members a dict's keys leave
    // (record_union.hpp).
    std::shared_ptr<const RecordUnion> records;
};

// Keyed by the address of a Dict node's fields vector.
using RecordKeyIndex = AddressTable<RecordKeys>;
// Keyed by the address of a Union node's members vector.
using UnionTable = AddressTable<UnionFacts>;
// The fast path's tables of one validator.
// Keyed by the address of a Constrained node's constraints vector.
using NativeChecksTable = AddressTable<NativeChecks>;

struct FastTables {
    RecordKeyIndex record_keys;
    UnionTable unions;
    NativeChecksTable constrained;
};

// Patterns of native checks come from the cache (or are compiled on the spot without one).
RecordKeys build_record_keys(const std::vector<Field>& fields, std::span<const PyRef> pool, RegexCache* patterns);
// build_record_keys with the settles flag and mask of the record.
RecordKeys build_record_keys(const node::Dict& record, std::span<const PyRef> pool, RegexCache* patterns);
// The facts of a Union node.
UnionFacts build_union_facts(const SchemaNode& union_node, std::span<const PyRef> pool);

}  // namespace kestrum::py
