/*
 * Builds the lookup tables that the quick routes read: hashed sets of literal ints and strs, a
 * field-name table for records, per-field and per-list-element value tests, and the facts kept for
 * a union. A literal set feeds literal_fast_path, which answers 1 for a member, 0 for a non-member
 * and 2 when the exact walk must decide. TextIndex and IntIndex are open-addressed tables with
 * linear probing, kept at most half full by rebuilding at a doubled power-of-two size. For a dict
 * record, build_record_keys first fills the name table and field tests, then decides whether the
 * whole record settles, and only then adds element tests and the required mask.
 */
#include "check/fast/tables.hpp"

#include <algorithm>

#include "check/fast/record_union.hpp"

#include "kestrum/stack.hpp"

namespace kestrum::py {

std::optional<Py_hash_t> text_hash(std::string_view text) noexcept {
    PyRef s = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // A failed str creation and a -1 hash both end here as -1, so any pending error is cleared and
    // no hash is given.
    const Py_hash_t h = s ? str_data_hash(s.get()) : -1;
    if (h == -1) {
        PyErr_Clear();
        return std::nullopt;
    }
    return h;
}

const SchemaNode* list_element(const SchemaNode& node) noexcept {
    const auto* seq = node.get_if<node::Sequence>();
    // Only a list shape counts: a tuple, or a sequence with a fixed prefix before its repeated
    // element, gives no element.
    if (!seq || seq->is_tuple)
        return nullptr;
    std::optional<TupleShape> shape = tuple_shape(seq->item);
    return shape && shape->prefix_size() == 0 ? shape->rest : nullptr;
}

namespace {

// The index of a union made only of in-range literals; false when some member
// is not one, and the union then gets no entry.
bool build_literal_index(const std::vector<SchemaNode>& members, std::span<const PyRef> pool, LiteralIndex& out) {
    for (const SchemaNode& m : members) {
        const auto* lit = m.get_if<node::Literal>();
        if (!lit || lit->index >= pool.size())
            return false;
        PyObject* value = pool[lit->index].get();
        // Exact-type tests: a bool, float or bytes literal is passed over here, so literal_set
        // then finds the counts short of the member count.
        if (Py_IS_TYPE(value, &PyLong_Type)) {
            long v = PyLong_AsLong(value);
            if (v == -1 && PyErr_Occurred())
                PyErr_Clear();  // beyond 64 bits: left to the member tests
            else
                out.ints.insert(static_cast<std::int64_t>(v));
        } else if (Py_IS_TYPE(value, &PyUnicode_Type)) {
            Py_ssize_t size = 0;
            if (const char* data = PyUnicode_AsUTF8AndSize(value, &size))
                out.strs.insert({data, static_cast<std::size_t>(size)}, str_data_hash(value));
            else
                PyErr_Clear();  // lone surrogates: left to the member tests
        }
    }
    return true;
}

}  // namespace

bool literal_set(const SchemaNode& node, std::span<const PyRef> pool, LiteralIndex& out) {
    if (const auto* u = node.get_if<node::Union>()) {
        if (!build_literal_index(u->members, pool, out))
            return false;
        // The counts fall short when a literal was skipped or repeated. For example, a union of
        // the literals 1 and 1 leaves ints.size() at 1 against 2 members, and gets no set.
        return out.ints.size() + out.strs.size() == u->members.size();
    }
    if (!node.get_if<node::Literal>())
        return false;
    // A lone literal is wrapped in a one-member list so it goes through the same builder and count
    // check.
    std::vector<SchemaNode> one;
    one.push_back(node);
    return build_literal_index(one, pool, out) && out.ints.size() + out.strs.size() == 1;
}

int literal_fast_path(const LiteralIndex& index, PyObject* obj) noexcept {
    if (Py_IS_TYPE(obj, &PyLong_Type)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        // A value beyond long long cannot match any stored int, but the answer is still left to
        // the walk.
        if (overflow != 0)
            return 2;
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return 2;
        }
        return index.ints.contains(static_cast<std::int64_t>(v)) ? 1 : 0;
    }
    if (Py_IS_TYPE(obj, &PyUnicode_Type)) {
        const std::optional<std::string_view> text = str_utf8(obj);
        if (!text)
            return 2;
        // No str literal is stored, so an exact str matches nothing.
        if (index.strs.empty())
            return 0;
        // An exact str's hash is cached in it and never fails.
        return index.strs.find(known_str_hash(obj), *text) != TextIndex::NONE;
    }
    return 2;
}

std::uint32_t TextIndex::insert(std::string_view text, Py_hash_t hash) {
    // Repeats return the first id, so ids stay dense and each text is stored once.
    if (const std::uint32_t known = find(hash, text); known != NONE)
        return known;
    const auto id = static_cast<std::uint32_t>(spans_.size());
    spans_.push_back({chars_.size(), text.size()});
    chars_ += text;
    hashes_.push_back(hash);
    // The first insert finds by_hash_ empty (1*2 > 0) and builds 8 slots; the fifth gives 5*2 = 10
    // > 8 and rebuilds to 16.
    if (spans_.size() * 2 > by_hash_.size())
        rebuild();
    else
        place(id);
    return id;
}

void TextIndex::place(std::uint32_t id) {
    const Span span = spans_[id];
    // An id is stored as id + 1 so that 0 marks a free slot; probing wraps through the mask, which
    // works because the size is a power of two.
    std::size_t i = static_cast<std::size_t>(hashes_[id]) & hash_mask_;
    while (by_hash_[i].id1 != 0)
        i = (i + 1) & hash_mask_;
    by_hash_[i] = HashSlot{hashes_[id], span.offset, span.size, id + 1};
    const std::uint64_t key = text_key(text(id));
    std::size_t k = key & key_mask_;
    while (by_key_[k].id1 != 0)
        k = (k + 1) & key_mask_;
    // The key table has twice the slots and keeps the high 32 bits of text_key as a tag.
    by_key_[k] = KeySlot{id + 1, static_cast<std::uint32_t>(key >> 32)};
}

void TextIndex::rebuild() {
    std::size_t size = 8;
    // Smallest power of two, at least 8, holding twice the entries; every id is placed again under
    // the new masks.
    while (size < spans_.size() * 2)
        size *= 2;
    by_hash_.assign(size, HashSlot{0, 0, 0, 0});
    by_key_.assign(2 * size, KeySlot{0, 0});
    hash_mask_ = size - 1;
    key_mask_ = 2 * size - 1;
    for (std::uint32_t id = 0; id < spans_.size(); ++id)
        place(id);
}

std::uint32_t IntIndex::insert(std::int64_t v) {
    if (const std::uint32_t known = find(v); known != NONE)
        return known;
    const auto id = static_cast<std::uint32_t>(values_.size());
    values_.push_back(v);
    if (values_.size() * 2 > slots_.size())
        rebuild();
    else
        place(id);
    return id;
}

void IntIndex::place(std::uint32_t id) {
    // Same scheme as TextIndex: slot values are id + 1, and 0 is free.
    std::size_t i = spread(values_[id]) & mask_;
    while (slots_[i] != 0)
        i = (i + 1) & mask_;
    slots_[i] = id + 1;
}

void IntIndex::rebuild() {
    std::size_t size = 8;
    while (size < values_.size() * 2)
        size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::uint32_t id = 0; id < values_.size(); ++id)
        place(id);
}

bool FieldNameTable::build(const std::vector<Field>& fields) {
    fields_ = fields.data();
    count_ = fields.size();
    // State is reset first, so building again from another field list keeps nothing from the last
    // one.
    slots_ = {};
    key_slots_ = {};
    repeated_ = false;
    // Positions are stored as uint32 with FREE as the empty mark, so a list this long gets no
    // table; repeats are still found by sorting the names.
    if (fields.size() >= FREE) {
        std::vector<std::string_view> names(fields.size());
        std::ranges::transform(fields, names.begin(), [](const Field& f) { return std::string_view(f.name); });
        std::ranges::sort(names);
        repeated_ = std::ranges::adjacent_find(names) != names.end();
        return false;
    }
    std::size_t size = 8;
    while (size < fields.size() * 2)
        size *= 2;
    mask_ = size - 1;
    key_slots_.assign(size, Slot{FREE, 0});
    for (std::uint32_t pos = 0; pos < fields.size(); ++pos)
        repeated_ |= place(key_slots_, text_key(fields[pos].name), pos);
    slots_.assign(size, Slot{FREE, 0});
    for (std::uint32_t pos = 0; pos < fields.size(); ++pos) {
        const std::optional<Py_hash_t> hashed = text_hash(fields[pos].name);
        if (!hashed) {
            // Without every Python hash the hash table is dropped, but key_slots_ stays built.
            slots_ = {};
            return false;
        }
        place(slots_, static_cast<std::uint64_t>(*hashed), pos);
    }
    return true;
}

bool FieldNameTable::place(std::vector<Slot>& slots, std::uint64_t hash, std::uint32_t pos) {
    const std::string& name = fields_[pos].name;
    const std::uint32_t tag = hash_tag(hash);
    std::size_t i = hash & mask_;
    // A probe stops at a free slot or at the same name; the tag spares most string compares.
    while (slots[i].position != FREE && !(slots[i].tag == tag && fields_[slots[i].position].name == name))
        i = (i + 1) & mask_;
    // A repeated name takes over its earlier slot: the last field wins.
    const bool there = slots[i].position != FREE;
    slots[i] = Slot{pos, tag};
    return there;
}

std::uint64_t FieldNameTable::find_by_names(std::string_view text) const noexcept {
    // The scan runs from the last field so that a repeated name finds the last one, the same rule
    // place keeps.
    for (std::size_t pos = count_; pos-- > 0;)
        if (fields_[pos].name == text)
            return pos;
    return NONE;
}

namespace {

// What settles one value of a field's or list element's node, its native
// checks and literal set kept in keys.
ValueTest value_test(RecordKeys& keys, const SchemaNode* node, std::span<const PyRef> pool, RegexCache* patterns) {
    ValueTest t;
    // With no node, t stays default-built.
    if (!node)
        return t;
    static_cast<CellTest&>(t) = CellTest(cells_of(*node, pool).admits);
    if (const auto* c = node->get_if<node::Constrained>()) {
        if (std::optional<NativeChecks> checks = native_checks(*c, pool, patterns);
            checks && keys.checks.size() < ValueTest::NONE) {
            t.checks = static_cast<std::uint16_t>(keys.checks.size());
            keys.checks.push_back(*checks);
        }
    }
    if (LiteralIndex index; keys.literal_sets.size() < ValueTest::NONE && literal_set(*node, pool, index)) {
        t.literals = static_cast<std::uint16_t>(keys.literal_sets.size());
        keys.literal_sets.push_back(std::move(index));
    }
    return t;
}

}  // namespace

RecordKeys build_record_keys(const std::vector<Field>& fields, std::span<const PyRef> pool, RegexCache* patterns) {
    RecordKeys keys;
    keys.table.build(fields);
    keys.field_tests.reserve(fields.size());
    for (const Field& f : fields)
        keys.field_tests.push_back(value_test(keys, &f.node, pool, patterns));
    for (const Field& f : fields)
        if (f.required)
            ++keys.required;
    return keys;
}

namespace {

// Whether a type test alone decides every value for n (it admits a whole cell
// or more, and rejects at once every value outside what it admits), or n is a
// constrained node whose constraints are checked natively, or a literal set.
bool decided_by_type(const SchemaNode& n, std::span<const PyRef> pool, RegexCache* patterns) {
    // A constrained node is decided only when all its constraints have native checks.
    if (const auto* c = n.get_if<node::Constrained>())
        return native_checks(*c, pool, patterns).has_value();
    if (LiteralIndex index; literal_set(n, pool, index))
        return true;
    const NodeCells cells = cells_of(n, pool);
    // For an Int leaf, cells_of gives admits and possible both CELL_INT, so the type test decides.
    // A literal has admits 0 and is caught only by literal_set above.
    return cells.admits != 0 && cells.admits == cells.possible;
}

bool record_settles(const node::Dict& record, std::span<const PyRef> pool, RegexCache* patterns) {
    // A record with extra key/value pairs is never settled, and at most 64 fields fit the bits of
    // required_mask.
    if (record.fields.empty() || record.fields.size() > 64 || !record.pairs.empty())
        return false;
    return std::ranges::all_of(record.fields, [&](const Field& f) {
        if (decided_by_type(f.node, pool, patterns))
            return true;
        if (const SchemaNode* element = list_element(f.node))
            return decided_by_type(*element, pool, patterns);
        const auto* nested = f.node.get_if<node::Dict>();
        // Nested records recurse under with_stack, and each nested record must settle in its own
        // right.
        return nested && stack::with_stack([&] { return record_settles(*nested, pool, patterns); });
    });
}

}  // namespace

RecordKeys build_record_keys(const node::Dict& record, std::span<const PyRef> pool, RegexCache* patterns) {
    RecordKeys keys = build_record_keys(record.fields, pool, patterns);
    // Element tests and the mask are built only for a record that settles.
    keys.settles = keys.table_decides() && record_settles(record, pool, patterns);
    if (!keys.settles)
        return keys;
    keys.element_tests.reserve(record.fields.size());
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        // A field that is not a list gets a null element and so a default-built test.
        keys.element_tests.push_back(value_test(keys, list_element(record.fields[i].node), pool, patterns));
        if (record.fields[i].required)
            keys.required_mask |= std::uint64_t{1} << i;
    }
    return keys;
}

UnionFacts build_union_facts(const SchemaNode& union_node, std::span<const PyRef> pool) {
    UnionFacts facts;
    facts.admits = cells_of(union_node, pool).admits;
    const auto& members = union_node.as<node::Union>().members;
    // Set only when every member is an in-range literal. Unlike literal_set, this keeps the index
    // even when some literal was skipped.
    if (LiteralIndex index; build_literal_index(members, pool, index))
        facts.literals = std::make_unique<const LiteralIndex>(std::move(index));
    if (std::optional<RecordUnion> records = record_union(members, pool))
        facts.records = std::make_shared<const RecordUnion>(std::move(*records));
    return facts;
}

}  // namespace kestrum::py
