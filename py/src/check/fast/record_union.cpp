#include "check/fast/record_union.hpp"

#include "check/fast/dict_cursor.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

std::uint64_t hash_bit(Py_hash_t h) noexcept { return std::uint64_t{1} << (static_cast<std::uint64_t>(h) & 63); }

// The literal set of the required field named name in d, if it has one.
std::optional<LiteralIndex> tag_values(const node::Dict& d, const std::string& name, std::span<const PyRef> pool) {
    for (const Field& f : d.fields) {
        if (f.name != name)
            continue;
        LiteralIndex index;
        if (!f.required || !literal_set(f.node, pool, index))
            return std::nullopt;
        return index;
    }
    return std::nullopt;
}

// The first name of the first member that every member has as a tag.
void find_tag(const std::vector<SchemaNode>& members, std::span<const PyRef> pool, RecordUnion& u) {
    for (const Field& candidate : members.front().as<node::Dict>().fields) {
        std::vector<LiteralIndex> values;
        for (const SchemaNode& m : members) {
            std::optional<LiteralIndex> v = tag_values(m.as<node::Dict>(), candidate.name, pool);
            if (!v)
                break;
            values.push_back(std::move(*v));
        }
        if (values.size() != members.size())
            continue;
        std::optional<Py_hash_t> h = text_hash(candidate.name);
        if (!h)
            return;
        u.tagged = true;
        u.tag = candidate.name;
        u.tag_hash = *h;
        for (std::uint32_t i = 0; i < values.size(); ++i) {
            // A loud member is walked whatever the tag says.
            if (!u.members[i].quiet)
                continue;
            for (std::int64_t v : values[i].ints) {
                const std::uint32_t id = u.int_tags.insert(v);
                u.int_members.resize(u.int_tags.size());
                u.int_members[id].push_back(i);
            }
            const TextIndex& strs = values[i].strs;
            for (std::uint32_t t = 0; t < strs.size(); ++t) {
                const std::uint32_t id = u.str_tags.insert(strs.text(t), strs.hash(t));
                u.str_members.resize(u.str_tags.size());
                u.str_members[id].push_back(i);
            }
        }
        return;
    }
}

}  // namespace

std::optional<RecordUnion> record_union(const std::vector<SchemaNode>& members, std::span<const PyRef> pool) {
    if (members.size() < 2)
        return std::nullopt;
    RecordUnion u;
    u.members.reserve(members.size());
    const NeverCalls never_calls(pool, NeverCalls::From::Python);
    for (std::uint32_t i = 0; i < members.size(); ++i) {
        const auto* d = members[i].get_if<node::Dict>();
        if (!d)
            return std::nullopt;
        RecordUnion::Member m;
        m.closed = d->pairs.empty();
        m.quiet = never_calls(members[i]);
        std::vector<std::string_view> names;
        for (const Field& f : d->fields) {
            for (std::string_view seen : names)
                if (seen == f.name)
                    return std::nullopt;  // a repeated name: its fields are counted apart
            names.push_back(f.name);
            if (!f.required)
                continue;
            std::optional<Py_hash_t> h = text_hash(f.name);
            if (!h)
                return std::nullopt;
            m.required_bits |= hash_bit(*h);
            ++m.required;
        }
        m.names = static_cast<std::uint32_t>(names.size());
        if (!m.quiet)
            u.loud.push_back(i);
        u.members.push_back(m);
    }
    find_tag(members, pool, u);
    return u;
}

bool MemberFilter::read(const RecordUnion& u, PyObject* value, SignalClock& clock) noexcept {
    if (!PyDict_Check(value))
        return false;
    bool tag_unread = false;  // a key that may be the tag but whose text is not at hand
    bool tag_found = false;
    const std::vector<std::uint32_t>* picked = nullptr;
    // One key: false once it settles which members are left (the tag's).
    const auto read_on = [&](PyObject* k, PyObject* v) noexcept {
        ++size_;
        if (!PyUnicode_Check(k)) {
            all_exact_str_ = false;
            return true;
        }
        all_exact_str_ = all_exact_str_ && PyUnicode_CheckExact(k);
        const Py_hash_t h = known_str_hash(k);
        bits_ |= hash_bit(h);
        if (!u.tagged || h != u.tag_hash)
            return true;
        if (!PyUnicode_IS_COMPACT_ASCII(k)) {
            tag_unread = true;
            return true;
        }
        if (ascii_text(k) != u.tag)
            return true;
        // The tag's members: a literal meets only a value of exactly its type.
        if (Py_IS_TYPE(v, &PyUnicode_Type) && PyUnicode_IS_COMPACT_ASCII(v)) {
            picked = u.str_tag(known_str_hash(v), ascii_text(v));
        } else if (Py_IS_TYPE(v, &PyLong_Type)) {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow == 0 && !(n == -1 && PyErr_Occurred())) {
                picked = u.int_tag(n);
            } else {
                PyErr_Clear();
                tag_unread = true;  // beyond 64 bits: the tables hold none, the members decide
            }
        } else if (PyUnicode_Check(v)) {
            tag_unread = true;  // a text not at hand in place: the members decide
        }
        tag_found = !tag_unread;
        return false;
    };
    DictCursor cursor(value);
    DictCursor::Step step;
    // A chunk of keys a hold of the lock; between two, the clock counts them and may look.
    for (;;) {
        bool paused = false;
        {
            DictCursor::Hold hold(cursor);
            PyObject *k, *v;
            while ((step = hold.next(k, v)) == DictCursor::Item && read_on(k, v)) {
                if ((size_ & (SignalClock::CHUNK - 1)) == 0) [[unlikely]] {
                    hold.pause();
                    paused = true;
                    break;
                }
            }
        }
        if (!paused)
            break;
        if (!clock.tick(SignalClock::CHUNK))
            return false;
    }
    if (tag_found) {
        tag_members_ = picked;
        tag_none_ = picked == nullptr;
        return true;
    }
    // A dict that changed under the read tells nothing: every member is walked.
    if (step == DictCursor::Changed || (step == DictCursor::Item && tag_unread)) {
        bits_ = ~std::uint64_t{0};
        size_ = ~std::uint64_t{0};
        all_exact_str_ = false;
        return true;
    }
    // Every key read and no tag among them: a tagged union's quiet members all
    // reject the value.
    if (u.tagged && !tag_unread)
        tag_none_ = true;
    return true;
}

namespace {

bool ascii(std::string_view text) noexcept {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The interpreter's hash of the str of an ASCII text (whose one-byte form is
// its UTF-8); nothing for any other text.
std::optional<Py_hash_t> ascii_hash(std::string_view text) noexcept {
    if (!ascii(text))
        return std::nullopt;
    return Py_HashBuffer(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace

bool MemberFilter::read(const RecordUnion& u, const JsonValue& value, SignalClock& clock) noexcept {
    if (value.type() != json::Tape::Object)
        return false;
    const json::JsonMembers members = value.members();
    // Counted a chunk of members at a time, with a look where one falls due.
    std::size_t read = 0;
    const auto counted = [&]() noexcept {
        return (++read & (SignalClock::CHUNK - 1)) != 0 || clock.tick(SignalClock::CHUNK);
    };
    if (u.tagged) {
        std::optional<JsonValue> tag;
        for (JsonMember m : members) {
            if (!counted()) [[unlikely]]
                return false;
            if (same_text(m.key.text(), u.tag))
                tag = m.value;
        }
        if (!tag) {
            tag_none_ = true;
            return true;
        }
        switch (tag->type()) {
            case json::Tape::String:
                tag_members_ = u.str_tag(tag->text());
                tag_none_ = tag_members_ == nullptr;
                return true;
            case json::Tape::Int64:
                tag_members_ = u.int_tag(tag->as_int());
                tag_none_ = tag_members_ == nullptr;
                return true;
            case json::Tape::Uint64:
            case json::Tape::BigInt:
                break;  // the tables hold no int beyond 64 bits: the keys say what they can
            default:
                // A literal meets only an int or a str of exactly its type.
                tag_none_ = true;
                return true;
        }
    }
    // A key may repeat: the size is no bound on what a closed record holds.
    all_exact_str_ = false;
    for (JsonMember m : members) {
        if (!counted()) [[unlikely]]
            return false;
        ++size_;
        const std::optional<Py_hash_t> h = ascii_hash(m.key.text());
        bits_ |= h ? hash_bit(*h) : ~std::uint64_t{0};
    }
    return true;
}

}  // namespace kestrum::py
