// The fast path's tables (check/fast/settle.hpp for its vocabulary): for each
// record, where each field name lies and the cells its value settles by; for
// each union, the cells it settles and, when all its members are literals, its
// exact ints and strs. Built once per validator with the precompute, looked up
// by the address of the node's vectors, and only read during checks.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// The one element node of a list node of any length (list[T]), else null.
const SchemaNode* list_element(const SchemaNode& node) noexcept;

// The interpreter's hash of a UTF-8 text, as a str of it carries it; none when
// the str cannot be made (the error is cleared).
std::optional<Py_hash_t> text_hash(std::string_view text) noexcept;

// A hash of a text for the tables built from the schema's own texts (literal
// strs, tag values, field names) and only looked up with input texts: a
// client can choose texts that collide with each other, but none that it can
// put in such a table, so a lookup costs at most the longest run of the
// schema's own texts. Words are loaded as same_text loads them and mixed by
// wide multiplies, two for a short text, a nanosecond or two; not the
// interpreter's keyed hash, which costs several times that.
inline std::uint64_t text_key(std::string_view text) noexcept {
    constexpr std::uint64_t K0 = 0xA0761D6478BD642Full, K1 = 0xE7037ED1A0B428DBull, K2 = 0x8EBC6AF09C88C6E3ull;
    const auto mix = [](std::uint64_t a, std::uint64_t b) noexcept {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    };
    const char* p = text.data();
    const std::size_t n = text.size();
    const auto load = [p]<class Word>(Word, std::size_t at) noexcept {
        Word w;
        std::memcpy(&w, p + at, sizeof w);
        return static_cast<std::uint64_t>(w);
    };
    std::uint64_t a = 0, b = 0, seed = K0 ^ n;
    if (n > 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16)
            seed = mix(load(std::uint64_t{}, i) ^ K1, load(std::uint64_t{}, i + 8) ^ seed);
        a = load(std::uint64_t{}, n - 16);
        b = load(std::uint64_t{}, n - 8);
    } else if (n >= 8) {
        a = load(std::uint64_t{}, 0);
        b = load(std::uint64_t{}, n - 8);
    } else if (n >= 4) {
        a = load(std::uint32_t{}, 0) << 32 | load(std::uint32_t{}, n - 4);
    } else if (n > 0) {
        a = std::uint64_t(static_cast<unsigned char>(p[0])) << 16 |
            std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 | static_cast<unsigned char>(p[n - 1]);
    }
    // The second multiply spreads texts that differ in a few bits (numbered
    // names) over the slots: with one, 100 such names took twice the probes.
    return mix(mix(a ^ K1, b ^ seed), K2);
}

// Field positions found by the interpreter's str hash of the key (which a dict
// key has already cached), then compared byte for byte: no hashing of the key
// text on the check's side; a JSON key, by its text_key. A repeated name finds
// its last field. Views the fields it was built from.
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
        return probe(slots_, static_cast<std::uint64_t>(hash), text);
    }
    // The same for an input text, by its text_key.
    std::uint64_t find(std::string_view text) const noexcept {
        if (key_slots_.empty())
            return find_by_names(text);
        return probe(key_slots_, text_key(text), text);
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
    static std::uint32_t hash_tag(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }
    std::uint64_t find_by_names(std::string_view text) const noexcept;

    // Eight bytes a slot, at most half of them taken: the name is read from
    // the field itself.
    struct Slot {
        std::uint32_t position;  // FREE: an empty slot
        std::uint32_t tag;
    };
    std::uint64_t probe(const std::vector<Slot>& slots, std::uint64_t hash, std::string_view text) const noexcept {
        const std::uint32_t tag = hash_tag(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots[i];
            if (s.position == FREE)
                return NONE;
            if (s.tag == tag && same_text(fields_[s.position].name, text))
                return s.position;
        }
    }
    // Places the field at pos by hash (its name's last field takes the slot); whether the name was there.
    bool place(std::vector<Slot>& slots, std::uint64_t hash, std::uint32_t pos);

    std::vector<Slot> slots_;      // by the interpreter's hash
    std::vector<Slot> key_slots_;  // by text_key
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

// The schema's texts (the exact-str literals of a union, the str values of a
// union's tags), each given a dense id. A text is found by the interpreter's
// hash of an exact str (which the str caches and equal texts share) for a
// Python value, by text_key for an input text: one probe of a flat table
// either way, then the bytes compared. Built once, then only read.
class TextIndex {
public:
    static constexpr std::uint32_t NONE = ~std::uint32_t{0};

    // The id of text, added when new; hash: the interpreter's hash of its str.
    std::uint32_t insert(std::string_view text, Py_hash_t hash);
    std::uint32_t find(Py_hash_t hash, std::string_view text) const noexcept {
        if (by_hash_.empty())
            return NONE;
        const char* chars = chars_.data();
        for (std::size_t i = static_cast<std::size_t>(hash) & hash_mask_;; i = (i + 1) & hash_mask_) {
            const HashSlot& s = by_hash_[i];
            if (s.id1 == 0)
                return NONE;
            if (s.hash == hash && same_text({chars + s.offset, s.size}, text))
                return s.id1 - 1;
        }
    }
    std::uint32_t find(std::string_view text) const noexcept {
        // A few texts (a record's tag, a short Literal) are compared, not hashed:
        // a text of another length is passed over at once.
        if (spans_.size() <= FEW) {
            for (std::uint32_t id = 0; id < spans_.size(); ++id)
                if (same_text(this->text(id), text))
                    return id;
            return NONE;
        }
        const std::uint64_t h = text_key(text);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        const Span* spans = spans_.data();
        const char* chars = chars_.data();
        for (std::size_t i = h & key_mask_;; i = (i + 1) & key_mask_) {
            const KeySlot s = by_key_[i];
            if (s.id1 == 0)
                return NONE;
            if (s.tag == tag) {
                const Span span = spans[s.id1 - 1];
                if (same_text({chars + span.offset, span.size}, text))
                    return s.id1 - 1;
            }
        }
    }

    std::size_t size() const noexcept { return spans_.size(); }
    bool empty() const noexcept { return spans_.empty(); }
    Py_hash_t hash(std::uint32_t id) const noexcept { return hashes_[id]; }
    std::string_view text(std::uint32_t id) const noexcept {
        const Span span = spans_[id];
        return {chars_.data() + span.offset, span.size};
    }

private:
    static constexpr std::size_t FEW = 4;
    // Where each text lies in chars_.
    struct Span {
        std::size_t offset;
        std::size_t size;
    };
    // A slot by the interpreter's hash holds the whole hash and where its text
    // lies, read at once by a Python value's lookup, the common one; id1 is
    // the id plus one (0: a free slot).
    struct HashSlot {
        Py_hash_t hash;
        std::size_t offset;
        std::size_t size;
        std::uint32_t id1;
    };
    // A slot by text_key, eight bytes so that the table of many texts stays
    // in the nearest cache while a document's texts run through it: the id
    // plus one and the key's high half, which rules out nearly every other text.
    struct KeySlot {
        std::uint32_t id1;
        std::uint32_t tag;
    };
    void place(std::uint32_t id);
    void rebuild();

    std::string chars_;  // the texts one after another
    std::vector<Span> spans_;
    std::vector<Py_hash_t> hashes_;  // the interpreter's hash of each
    // At most half full by the interpreter's hash; a quarter by text_key, for
    // the long runs of input texts (at half, probing on past the first slot
    // cost a mispredicted branch about once in three texts).
    std::vector<HashSlot> by_hash_;
    std::vector<KeySlot> by_key_;
    std::size_t hash_mask_ = 0, key_mask_ = 0;
};

// The schema's exact ints within 64 bits (the int literals of a union, the
// int values of its tags), each given a dense id, found by a multiplicative
// hash of the value. Built once, then only read.
class IntIndex {
public:
    static constexpr std::uint32_t NONE = ~std::uint32_t{0};

    // The id of v, added when new.
    std::uint32_t insert(std::int64_t v);
    std::uint32_t find(std::int64_t v) const noexcept {
        if (slots_.empty())
            return NONE;
        for (std::size_t i = spread(v) & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t s = slots_[i];
            if (s == 0)
                return NONE;
            if (values_[s - 1] == v)
                return s - 1;
        }
    }
    bool contains(std::int64_t v) const noexcept { return find(v) != NONE; }
    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    // The values in the order they were added.
    auto begin() const noexcept { return values_.begin(); }
    auto end() const noexcept { return values_.end(); }

private:
    static std::size_t spread(std::int64_t v) noexcept {
        const std::uint64_t x = static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(x >> 32 ^ x);
    }
    void place(std::uint32_t id);
    void rebuild();

    std::vector<std::int64_t> values_;
    std::vector<std::uint32_t> slots_;  // an id plus one; 0: free
    std::size_t mask_ = 0;
};

struct LiteralIndex {
    IntIndex ints;
    TextIndex strs;
};

// The literal index of a union for a Python value: 1 member, 0 not a member,
// 2 undecided (a value that is not an exact int or str, or cannot be read).
// An exact int or str meets only literals of exactly its type, whose
// equality runs no user code, so the index decides as the members would.
int literal_fast_path(const LiteralIndex& index, PyObject* obj) noexcept;
// The same for a JSON value: a string is an exact str (with no lone
// surrogate), an integer within 64 bits signed an exact int; any other
// value is undecided.
inline int literal_fast_path(const LiteralIndex& index, const JsonValue& value) noexcept {
    switch (value.type()) {
        case json::Tape::String:
            return index.strs.find(value.text()) != TextIndex::NONE;
        case json::Tape::Int64:
            return index.ints.contains(value.as_int());
        default:
            return 2;
    }
}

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
        return settled(t.admits(), value) || ((t.checks & t.literals) != ValueTest::NONE && settles_rest(t, value));
    }

private:
    // A Python object or a JSON value, by the index and the checks.
    template <class Value>
    bool settles_rest(const ValueTest& t, const Value& value) const noexcept {
        if (t.literals != ValueTest::NONE && literal_fast_path(literal_sets[t.literals], value) == 1)
            return true;
        return t.checks != ValueTest::NONE && checks[t.checks].settle(value) == Settle::Yes;
    }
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

// Keyed by the address of a Dict node's pairs vector: whether the record's
// walk never calls user code for values made from JSON (settle.hpp), so that
// the members of a JSON object may meet its fields and pairs in any order and
// more than once, unseen.
using QuietRecordsTable = AddressTable<bool>;

struct FastTables {
    RecordKeyIndex record_keys;
    UnionTable unions;
    NativeChecksTable constrained;
    QuietRecordsTable json_quiet_records;
};

// Patterns of native checks come from the cache (or are compiled on the spot without one).
RecordKeys build_record_keys(const std::vector<Field>& fields, std::span<const PyRef> pool, RegexCache* patterns);
// build_record_keys with the settles flag and mask of the record.
RecordKeys build_record_keys(const node::Dict& record, std::span<const PyRef> pool, RegexCache* patterns);
// The facts of a Union node.
UnionFacts build_union_facts(const SchemaNode& union_node, std::span<const PyRef> pool);

}  // namespace kestrum::py
