#include "check/precompute/precompute.hpp"

#include <algorithm>

#include "check/fast/cells.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

// The one element node of a list node of any length (list[T]), else null.
const SchemaNode* list_element(const SchemaNode& node) noexcept {
    const auto* seq = node.get_if<node::Sequence>();
    if (!seq || seq->is_tuple)
        return nullptr;
    std::optional<TupleShape> shape = tuple_shape(seq->item);
    return shape && shape->prefix_size() == 0 ? shape->rest : nullptr;
}

// The index of a union made only of in-range literals; false when some member
// is not one, and the union then gets no entry.
bool build_literal_index(const std::vector<SchemaNode>& members, const std::vector<PyRef>& pool, LiteralIndex& out) {
    for (const SchemaNode& m : members) {
        const auto* lit = m.get_if<node::Literal>();
        if (!lit || lit->index >= pool.size())
            return false;
        PyObject* value = pool[lit->index].get();
        if (Py_IS_TYPE(value, &PyLong_Type)) {
            long v = PyLong_AsLong(value);
            if (v == -1 && PyErr_Occurred())
                PyErr_Clear();  // beyond 64 bits: left to the member tests
            else
                out.ints.insert(static_cast<std::int64_t>(v));
        } else if (Py_IS_TYPE(value, &PyUnicode_Type)) {
            Py_ssize_t size = 0;
            if (const char* data = PyUnicode_AsUTF8AndSize(value, &size))
                out.strs.insert(std::string(data, static_cast<std::size_t>(size)), PyObject_Hash(value));
            else
                PyErr_Clear();  // lone surrogates: left to the member tests
        }
    }
    return true;
}

// An instance test against a class whose metaclass is exactly type reads no
// hook of the user's (no __instancecheck__, no __subclasshook__).
bool instance_test_is_plain(Index cls, const std::vector<PyRef>& pool) noexcept {
    return cls < pool.size() && PyType_CheckExact(pool[cls].get());
}

bool constraint_runs_user_code(const Constraint& c, const std::vector<PyRef>& pool) noexcept {
    if (c.tag() == ConstraintTag::Predicate)
        return true;
    std::optional<Index> i = c.pool_index();
    return i && (*i >= pool.size() || !plain_builtin(pool[*i].get()));
}

}  // namespace

void StrLiteralSet::insert(std::string text, Py_hash_t hash) {
    if (contains(hash, text))
        return;
    texts_.push_back(std::move(text));
    hashes_.push_back(hash);
    // At most half full, so every probe ends at a free slot soon.
    if (texts_.size() * 2 > slots_.size())
        rebuild();
    else
        place(texts_.size() - 1);
}

void StrLiteralSet::place(std::size_t t) {
    std::size_t i = static_cast<std::size_t>(hashes_[t]) & mask_;
    while (slots_[i].offset != FREE)
        i = (i + 1) & mask_;
    slots_[i] = Slot{hashes_[t], chars_.size(), texts_[t].size()};
    chars_ += texts_[t];
}

void StrLiteralSet::rebuild() {
    std::size_t size = 8;
    while (size < texts_.size() * 2)
        size *= 2;
    slots_.assign(size, Slot{0, FREE, 0});
    mask_ = size - 1;
    chars_.clear();
    for (std::size_t t = 0; t < texts_.size(); ++t)
        place(t);
}

bool FieldNameTable::build(const std::vector<Field>& fields) {
    std::size_t size = 8;
    while (size < fields.size() * 2)
        size *= 2;
    slots_.assign(size, Slot{0, NONE, {}});
    mask_ = size - 1;
    for (std::uint64_t pos = 0; pos < fields.size(); ++pos) {
        const std::string& name = fields[pos].name;
        PyRef s = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        Py_hash_t hash = s ? str_data_hash(s.get()) : -1;
        if (hash == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            slots_.clear();
            return false;
        }
        std::size_t i = static_cast<std::size_t>(hash) & mask_;
        // A repeated name takes over its earlier slot: the last field wins.
        while (slots_[i].position != NONE && !(slots_[i].hash == hash && slots_[i].name == name))
            i = (i + 1) & mask_;
        slots_[i] = Slot{hash, pos, name};
    }
    return true;
}

RecordKeys build_record_keys(const std::vector<Field>& fields, std::span<const PyRef> pool) {
    RecordKeys keys;
    keys.table.build(fields);
    keys.field_tests.reserve(fields.size());
    keys.element_tests.reserve(fields.size());
    for (const Field& f : fields) {
        keys.field_tests.emplace_back(cells_of(f.node, pool).admits);
        const SchemaNode* element = list_element(f.node);
        keys.element_tests.push_back(element ? CellTest(cells_of(*element, pool).admits) : CellTest());
    }
    keys.positions.reserve(fields.size());
    for (std::uint64_t i = 0; i < fields.size(); ++i) {
        auto [it, fresh] = keys.positions.try_emplace(fields[i].name, i);
        if (!fresh) {
            it->second = i;
            keys.repeated_names = true;
        }
        if (fields[i].required)
            ++keys.required;
    }
    return keys;
}

namespace {

// Whether a type test alone decides every value for n: it admits a whole cell
// or more, and rejects at once every value outside what it admits.
bool decided_by_type(const SchemaNode& n, const std::vector<PyRef>& pool) noexcept {
    const NodeCells cells = cells_of(n, pool);
    return cells.admits != 0 && cells.admits == cells.possible;
}

bool record_settles(const node::Dict& record, const std::vector<PyRef>& pool) {
    if (record.fields.empty() || record.fields.size() > 64 || !record.pairs.empty())
        return false;
    return std::ranges::all_of(record.fields, [&](const Field& f) {
        if (decided_by_type(f.node, pool))
            return true;
        if (const SchemaNode* element = list_element(f.node))
            return decided_by_type(*element, pool);
        const auto* nested = f.node.get_if<node::Dict>();
        return nested && stack::with_stack([&] { return record_settles(*nested, pool); });
    });
}

}  // namespace

RecordKeys build_record_keys(const node::Dict& record, const std::vector<PyRef>& pool) {
    RecordKeys keys = build_record_keys(record.fields, pool);
    keys.settles = !keys.repeated_names && keys.table.usable() && record_settles(record, pool);
    if (keys.settles)
        for (std::size_t i = 0; i < record.fields.size(); ++i)
            if (record.fields[i].required)
                keys.required_mask |= std::uint64_t{1} << i;
    return keys;
}

void fill_precompute_item(const SequenceItem& it, const std::vector<PyRef>& pool, Precompute& out) {
    const SequenceItem* p = &it;
    while (const auto* star = p->get_if<item::Star>())
        p = star->child.get();
    switch (p->tag()) {
        case ItemTag::Empty:
        case ItemTag::Star:
            return;
        case ItemTag::One:
            fill_precompute(*p->get_if<item::One>()->node, pool, out);
            return;
        case ItemTag::Concat:
            for (const SequenceItem& c : p->get_if<item::Concat>()->children)
                fill_precompute_item(c, pool, out);
            return;
        case ItemTag::Alt:
            for (const SequenceItem& c : p->get_if<item::Alt>()->children)
                fill_precompute_item(c, pool, out);
            return;
    }
}

void fill_precompute(const SchemaNode& n, const std::vector<PyRef>& pool, Precompute& out) {
    stack::with_stack([&] {
        switch (n.kind()) {
            case NodeKind::Sequence:
                fill_precompute_item(n.as<node::Sequence>().item, pool, out);
                break;
            case NodeKind::Set:
                fill_precompute(*n.as<node::Set>().element, pool, out);
                break;
            case NodeKind::FrozenSet:
                fill_precompute(*n.as<node::FrozenSet>().element, pool, out);
                break;
            case NodeKind::Complement:
                fill_precompute(*n.as<node::Complement>().inner, pool, out);
                break;
            case NodeKind::Dict: {
                const auto& d = n.as<node::Dict>();
                if (!d.fields.empty()) {
                    std::uint64_t key = address_key(&d.fields);
                    if (!out.record_keys.contains(key))
                        out.record_keys.try_emplace(key, build_record_keys(d, pool));
                }
                for (const Field& f : d.fields)
                    fill_precompute(f.node, pool, out);
                for (const Pair& p : d.pairs) {
                    fill_precompute(p.key, pool, out);
                    fill_precompute(p.value, pool, out);
                }
                break;
            }
            case NodeKind::Union: {
                const auto& members = n.as<node::Union>().members;
                UnionFacts facts;
                facts.admits = cells_of(n, pool).admits;
                if (LiteralIndex index; build_literal_index(members, pool, index))
                    facts.literals = std::move(index);
                out.unions.try_emplace(address_key(&members), std::move(facts));
                for (const SchemaNode& m : members)
                    fill_precompute(m, pool, out);
                break;
            }
            case NodeKind::Intersection:
                for (const SchemaNode& m : n.as<node::Intersection>().members)
                    fill_precompute(m, pool, out);
                break;
            case NodeKind::Object: {
                const auto& o = n.as<node::Object>();
                if (!instance_test_is_plain(o.cls, pool))
                    out.json_walk_runs_user_code = true;
                for (const Field& f : o.attributes)
                    fill_precompute(f.node, pool, out);
                break;
            }
            case NodeKind::Literal: {
                // Only a value of the literal's exact type is compared with it,
                // and JSON builds no container but list and dict.
                const Index i = n.as<node::Literal>().index;
                PyObject* value = i < pool.size() ? pool[i].get() : nullptr;
                if (!value || PyList_CheckExact(value) || PyDict_CheckExact(value))
                    out.json_walk_runs_user_code = true;
                break;
            }
            case NodeKind::Instance:
                if (!instance_test_is_plain(n.as<node::Instance>().cls, pool))
                    out.json_walk_runs_user_code = true;
                break;
            case NodeKind::Constrained: {
                const auto& c = n.as<node::Constrained>();
                fill_precompute(*c.base, pool, out);
                for (const Constraint& k : c.constraints) {
                    if (constraint_runs_user_code(k, pool))
                        out.json_walk_runs_user_code = true;
                    const auto* re = k.get_if<constraint::Regex>();
                    if (!re || out.regexes.contains(std::string_view(re->pattern)))
                        continue;
                    if (auto compiled = compile_constraint_pattern(re->pattern))
                        out.regexes.emplace(re->pattern, std::move(compiled));
                }
                break;
            }
            default:
                break;
        }
    });
}

Precompute build_precompute(const std::vector<PyRef>& pool, const std::vector<SchemaNode>& definitions,
                            const SchemaNode& root) {
    Precompute out;
    fill_precompute(root, pool, out);
    for (const SchemaNode& d : definitions)
        fill_precompute(d, pool, out);
    return out;
}

const Precompute& empty_precompute() noexcept {
    static const Precompute EMPTY;
    return EMPTY;
}

}  // namespace kestrum::py
