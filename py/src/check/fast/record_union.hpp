// The quick route of a union whose members are all records: which members a
// dict can belong to, read off its keys in one pass, so that a union of many
// records walks only those. A member is passed over only when its walk would
// reject the value calling no user code (a quiet member: no node of it can
// call any); the others are walked whatever the value, in their order.
// - Tagged: every member has a required field of one name whose node is a
//   literal set; the tag's value picks the members from a table at once, and
//   a missing or unknown tag picks none.
// - Otherwise each member's required names (a 64-bit filter of their hashes)
//   and size rule it out: a required name missing, fewer keys than it
//   requires, more keys than a closed record has names.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/fast/tables.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

struct RecordUnion {
    struct Member {
        std::uint64_t required_bits = 0;  // a bit per required name's hash
        std::uint32_t required = 0;       // required names
        std::uint32_t names = 0;          // field names
        bool closed = false;              // no pairs: every key must name a field
        bool quiet = false;               // its walk never calls user code
    };
    std::vector<Member> members;
    // The members walked whatever the value, in order.
    std::vector<std::uint32_t> loud;

    bool tagged = false;
    std::string tag;
    Py_hash_t tag_hash = 0;
    // The quiet members that each tag value admits, in order, by the id of
    // the value in its index.
    IntIndex int_tags;
    TextIndex str_tags;
    std::vector<std::vector<std::uint32_t>> int_members, str_members;

    const std::vector<std::uint32_t>* int_tag(std::int64_t v) const noexcept {
        const std::uint32_t id = int_tags.find(v);
        return id == IntIndex::NONE ? nullptr : &int_members[id];
    }
    // A Python str by the hash it carries, a JSON string by its text alone.
    const std::vector<std::uint32_t>* str_tag(Py_hash_t hash, std::string_view text) const noexcept {
        const std::uint32_t id = str_tags.find(hash, text);
        return id == TextIndex::NONE ? nullptr : &str_members[id];
    }
    const std::vector<std::uint32_t>* str_tag(std::string_view text) const noexcept {
        const std::uint32_t id = str_tags.find(text);
        return id == TextIndex::NONE ? nullptr : &str_members[id];
    }
};

// The record route of a union, when its members are all records of distinct
// field names; nothing otherwise.
std::optional<RecordUnion> record_union(const std::vector<SchemaNode>& members, std::span<const PyRef> pool);

// What one value's keys say about the members of a union of records.
class MemberFilter {
public:
    // Reads value's keys: false when value is not a dict (then no member
    // admits it, and none calls user code to say so), or when a look at
    // pending signals between two chunks of keys stopped the check. A tagged
    // union reads only up to its tag: a member that the first tag rules out
    // rejects the value whatever follows.
    bool read(const RecordUnion& u, PyObject* value, SignalClock& clock) noexcept;
    // The same for a JSON value: its object's keys, a repeated key by its last
    // occurrence (as the JSON record rule reads it). A tagged union finds its
    // tag by its text, and hashes the keys only when the tag leaves the
    // members undecided.
    bool read(const RecordUnion& u, const JsonValue& value, SignalClock& clock) noexcept;

    // Calls walk(i) for each member worth walking, in member order, until one
    // answers true; whether one did.
    template <class Walk>
    bool any(const RecordUnion& u, Walk&& walk) const {
        if (tag_members_ || tag_none_) {
            // Two ordered lists merged: the tag's members and the loud ones.
            static const std::vector<std::uint32_t> NO_MEMBERS;
            const std::vector<std::uint32_t>& a = tag_members_ ? *tag_members_ : NO_MEMBERS;
            const std::vector<std::uint32_t>& b = u.loud;
            std::size_t i = 0, j = 0;
            while (i < a.size() || j < b.size()) {
                std::uint32_t next;
                if (j == b.size() || (i < a.size() && a[i] < b[j]))
                    next = a[i++];
                else
                    next = b[j++];
                if (walk(next))
                    return true;
            }
            return false;
        }
        for (std::uint32_t m = 0; m < u.members.size(); ++m)
            if ((!u.members[m].quiet || may_hold(u.members[m])) && walk(m))
                return true;
        return false;
    }

private:
    bool may_hold(const RecordUnion::Member& m) const noexcept {
        return (bits_ & m.required_bits) == m.required_bits && size_ >= m.required &&
               !(m.closed && all_exact_str_ && size_ > m.names);
    }

    std::uint64_t bits_ = 0;
    std::uint64_t size_ = 0;
    bool all_exact_str_ = true;
    // Tagged: the members the tag picks (null with tag_none_: it picks none).
    const std::vector<std::uint32_t>* tag_members_ = nullptr;
    bool tag_none_ = false;
};

}  // namespace kestrum::py
