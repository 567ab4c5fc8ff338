// The records a check collects, as the walk keeps them until the check ends.
// A remembered walk (RefMemo) that is met again reports the same records
// under the path where it is met: the list holds them once, shared by every
// place that reports them, so that a failure deep in a recursive value costs
// its ancestors one entry each instead of a copy of everything below them.
// The records are laid out flat, with their texts, only when the check ends;
// the repeats of one shared walk at one path (two members of an intersection
// that recurse into the same value, say) are reported once, where they first
// appear.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "check/walk/json_node.hpp"
#include "kestrum/error_record.hpp"
#include "pyref.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

using Path = std::vector<PathSegment>;

// A record as the walk keeps it until the check ends. Its value text is made
// only then, and only for the records that reach the error: a failing union
// drops the records of all but one member, and repr() of a large or deeply
// nested value is the dearest part of a record.
struct WalkRecord {
    ErrorRecord record;                     // value empty while a pending value is held
    PyRef pending;                          // a Python value whose text is still to be made
    std::optional<JsonValue> pending_json;  // or a JSON value (its document lives for the check)
};

class RecordGroup;

// The records of one list, in the order the walk appended them. Each entry is
// a record, or a group of records shared with other lists, under a path: the
// records' paths continue that path.
class Errors {
public:
    void push_back(WalkRecord record) { entries_.emplace_back(std::move(record)); }
    // The group's records, under path.
    void push_group(std::shared_ptr<const RecordGroup> group, const Path& path);
    // Other's entries after these, in their order.
    void append(Errors&& other);

    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept { entries_.clear(); }
    // A mark for group_from: the entries appended so far.
    std::size_t mark() const noexcept { return entries_.size(); }
    // The most path segments that any record of the list holds.
    std::size_t deepest() const noexcept;

    // The entries appended since mark, taken out as a group: their paths lose
    // the first base segments, which they all share (the path at which the walk
    // that appended them began); null when there were none.
    std::shared_ptr<const RecordGroup> group_from(std::size_t mark, std::size_t base);

    // The records laid out in order, each repeat of a group at a path it was
    // already reported at left out, with their value texts made, into out;
    // false when a look at pending signals on clock stopped it.
    bool finish(std::vector<ErrorRecord>& out, SignalClock& clock);

private:
    struct Shared {
        std::shared_ptr<const RecordGroup> group;
        Path path;
    };
    using Entry = std::variant<WalkRecord, Shared>;
    friend class RecordGroup;
    class Finisher;

    std::vector<Entry> entries_;
};

// Records shared by several lists, with paths below the place they are
// reported at (a failure at the bottom of many levels is kept with a path of
// one segment at each level, not with a copy of every level above it). Never
// changed once made.
class RecordGroup {
public:
    RecordGroup(Errors records, std::size_t deepest) : records_(std::move(records)), deepest_(deepest) {}
    const Errors& records() const noexcept { return records_; }
    // The most path segments below its place that any of its records holds.
    std::size_t deepest() const noexcept { return deepest_; }

private:
    Errors records_;
    std::size_t deepest_;
};

}  // namespace kestrum::py
