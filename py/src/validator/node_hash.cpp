/*
 * Turns a schema's root and definitions into one 64-bit hash by writing a tagged byte stream into
 * a SipHash-1-3 style hasher. feed_node writes each node's kind and then what it holds, using
 * feed_child for nested nodes, feed_item for sequence items and feed_fields and feed_constraint
 * for their parts. Each nested step runs through stack::with_stack. Constants are hashed by their
 * index, never by their value. Lengths are written before lists, so the same children split
 * differently give different streams.
 */
#include "validator/node_hash.hpp"

#include <bit>
#include <cstdint>
#include <string_view>

#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

// Bytes are packed little-endian into tail_, and each full 8-byte word gets one round. finish pads
// the last partial word with the low byte of the total length in its top byte and then runs three
// rounds.
class SipHasher13 {
public:
    // Fixed little-endian byte order keeps the stream the same on every host: 0x0102 is written as
    // 02 01 followed by six zero bytes.
    void write_u64(std::uint64_t x) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(x >> (8 * i));
        write(bytes, 8);
    }
    void write_byte(unsigned char b) { write(&b, 1); }
    void write_text(std::string_view s) { write(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

    std::uint64_t finish() {
        // Example: after 11 bytes, tail_ holds the last 3 and b is (11 << 56) | tail_.
        std::uint64_t b = (length_ << 56) | tail_;
        v3_ ^= b;
        round();
        v0_ ^= b;
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // ntail_ counts the bytes in the current word, from 0 to 7. A write_u64 that starts mid-word
    // spans two words, so the order of every write affects the result.
    void write(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            tail_ |= std::uint64_t(p[i]) << (8 * ntail_);
            ++length_;
            if (++ntail_ == 8) {
                v3_ ^= tail_;
                round();
                v0_ ^= tail_;
                tail_ = 0;
                ntail_ = 0;
            }
        }
    }
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    // Keys 0 and 0.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    unsigned ntail_ = 0;
    std::uint64_t length_ = 0;
};

// Declared ahead because feed_child and feed_node call each other.
void feed_node(SipHasher13& h, const SchemaNode& n);

void feed_child(SipHasher13& h, const SchemaNode& n) {
    stack::with_stack([&] { feed_node(h, n); });
}

void feed_item(SipHasher13& h, const SequenceItem& it) {
    h.write_u64(static_cast<std::uint64_t>(it.tag()));
    switch (it.tag()) {
        case ItemTag::Empty:
            break;
        case ItemTag::One:
            feed_child(h, *it.get_if<item::One>()->node);
            break;
        case ItemTag::Concat:
        case ItemTag::Alt: {
            const auto& children =
                it.tag() == ItemTag::Concat ? it.get_if<item::Concat>()->children : it.get_if<item::Alt>()->children;
            // The child count keeps Concat[a, b] apart from a nesting that holds the same leaves.
            h.write_u64(children.size());
            for (const SequenceItem& c : children)
                stack::with_stack([&] { feed_item(h, c); });
            break;
        }
        case ItemTag::Star:
            stack::with_stack([&] { feed_item(h, *it.get_if<item::Star>()->child); });
            break;
    }
}

// Each name is followed by a 0xFF marker, then its node, then the required flag, so where one name
// ends is part of the stream.
void feed_fields(SipHasher13& h, const std::vector<Field>& fields) {
    h.write_u64(fields.size());
    for (const Field& f : fields) {
        h.write_text(f.name);
        h.write_byte(0xFF);
        feed_child(h, f.node);
        h.write_byte(f.required ? 1 : 0);
    }
}

// The tag always comes first. A regex adds its pattern text, a pool-backed constraint adds its
// pool index, and MinLen and MaxLen add their length. Any other tag adds nothing more.
void feed_constraint(SipHasher13& h, const Constraint& c) {
    h.write_u64(static_cast<std::uint64_t>(c.tag()));
    if (const auto* r = c.get_if<constraint::Regex>()) {
        h.write_text(r->pattern);
        h.write_byte(0xFF);
    } else if (auto index = c.pool_index()) {
        h.write_u64(*index);
    } else if (const auto* m = c.get_if<constraint::MinLen>()) {
        h.write_u64(m->length);
    } else if (const auto* m = c.get_if<constraint::MaxLen>()) {
        h.write_u64(m->length);
    }
}

void feed_node(SipHasher13& h, const SchemaNode& n) {
    // Writing the kind first keeps nodes of different kinds with equal payloads, such as a Literal
    // and a Ref that both hold index 3, apart.
    h.write_u64(static_cast<std::uint64_t>(n.kind()));
    switch (n.kind()) {
        case NodeKind::Literal:
            h.write_u64(n.as<node::Literal>().index);
            break;
        case NodeKind::Instance:
            h.write_u64(n.as<node::Instance>().cls);
            break;
        case NodeKind::Ref:
            h.write_u64(n.as<node::Ref>().index);
            break;
        case NodeKind::Placeholder:
            h.write_u64(n.as<node::Placeholder>().id);
            break;
        case NodeKind::Sequence: {
            const auto& s = n.as<node::Sequence>();
            // This flag separates a tuple from a list with the same item.
            h.write_u64(s.is_tuple ? 1 : 0);
            feed_item(h, s.item);
            break;
        }
        case NodeKind::Set:
            feed_child(h, *n.as<node::Set>().element);
            break;
        case NodeKind::FrozenSet:
            feed_child(h, *n.as<node::FrozenSet>().element);
            break;
        case NodeKind::Complement:
            feed_child(h, *n.as<node::Complement>().inner);
            break;
        case NodeKind::Dict: {
            const auto& d = n.as<node::Dict>();
            feed_fields(h, d.fields);
            h.write_u64(d.pairs.size());
            for (const Pair& p : d.pairs) {
                feed_child(h, p.key);
                feed_child(h, p.value);
            }
            break;
        }
        case NodeKind::Union:
        case NodeKind::Intersection: {
            const auto& members =
                n.kind() == NodeKind::Union ? n.as<node::Union>().members : n.as<node::Intersection>().members;
            // Members are fed in their stored order, so the same members in another order hash
            // differently.
            h.write_u64(members.size());
            for (const SchemaNode& m : members)
                feed_child(h, m);
            break;
        }
        case NodeKind::Object: {
            const auto& o = n.as<node::Object>();
            h.write_u64(o.cls);
            feed_fields(h, o.attributes);
            break;
        }
        case NodeKind::Constrained: {
            const auto& c = n.as<node::Constrained>();
            feed_child(h, *c.base);
            h.write_u64(c.constraints.size());
            for (const Constraint& k : c.constraints)
                feed_constraint(h, k);
            break;
        }
        default:
            // The scalar kinds carry nothing beyond their kind.
            break;
    }
}

}  // namespace

Py_hash_t validator_hash_of(const SchemaNode& root, const std::vector<SchemaNode>& definitions) {
    SipHasher13 h;
    feed_node(h, root);
    // Writing the count first separates the end of the root from the start of the first
    // definition.
    h.write_u64(definitions.size());
    for (const SchemaNode& d : definitions)
        feed_node(h, d);
    Py_hash_t hash = static_cast<Py_hash_t>(h.finish());
    // CPython treats a hash of -1 as an error, so that one value becomes -2.
    return hash == -1 ? -2 : hash;
}

}  // namespace kestrum::py
