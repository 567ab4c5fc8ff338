#include "check/walk/error_list.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "errors/value_text.hpp"
#include "kestrum/stack.hpp"
#include "text_hash.hpp"

namespace kestrum::py {

namespace {

// The text of the value a record holds back until the check ends.
std::string pending_text(const WalkRecord& r) {
    if (r.pending)
        return safe_repr(r.pending.get());
    PyRef obj = json_value_to_python(*r.pending_json);
    if (!obj) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    return safe_repr(obj.get());
}

}  // namespace

void Errors::push_group(std::shared_ptr<const RecordGroup> group, const Path& path) {
    entries_.emplace_back(Shared{std::move(group), path});
}

void Errors::append(Errors&& other) {
    if (entries_.empty()) {
        entries_ = std::move(other.entries_);
        return;
    }
    entries_.reserve(entries_.size() + other.entries_.size());
    for (Entry& e : other.entries_)
        entries_.push_back(std::move(e));
    other.entries_.clear();
}

std::size_t Errors::deepest() const noexcept {
    std::size_t d = 0;
    for (const Entry& e : entries_) {
        if (const auto* r = std::get_if<WalkRecord>(&e))
            d = std::max(d, r->record.path.size());
        else if (const auto* s = std::get_if<Shared>(&e))
            d = std::max(d, s->path.size() + s->group->deepest());
    }
    return d;
}

std::shared_ptr<const RecordGroup> Errors::group_from(std::size_t mark, std::size_t base) {
    if (mark >= entries_.size())
        return nullptr;
    Errors taken;
    taken.entries_.reserve(entries_.size() - mark);
    for (std::size_t i = mark; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        Path& path =
            std::holds_alternative<WalkRecord>(e) ? std::get<WalkRecord>(e).record.path : std::get<Shared>(e).path;
        // A new vector: the old one keeps its room for the whole path.
        path = Path(std::make_move_iterator(path.begin() + static_cast<std::ptrdiff_t>(std::min(base, path.size()))),
                    std::make_move_iterator(path.end()));
        taken.entries_.push_back(std::move(e));
    }
    entries_.resize(mark);
    const std::size_t deepest = taken.deepest();
    return std::make_shared<const RecordGroup>(std::move(taken), deepest);
}

// Lays a list out: its own records moved, a group's copied under the path it
// is reported at, once for each distinct group and path. The paths met are
// named by numbers, each a step from the one it extends (a trie), so that
// telling whether a group was reported at a path takes one lookup per step
// of its place rather than a look at the whole path.
class Errors::Finisher {
public:
    Finisher(std::vector<ErrorRecord>& out, SignalClock& clock) : out_(out), clock_(clock) {}

    bool list(Errors& errors) {
        for (Entry& e : errors.entries_) {
            if (auto* r = std::get_if<WalkRecord>(&e)) {
                if (!emit(std::move(*r)))
                    return false;
            } else if (Shared& s = std::get<Shared>(e); !under(s.path, [&] { return group(*s.group); })) {
                return false;
            }
        }
        return true;
    }

private:
    using PathId = std::uint32_t;
    static constexpr PathId ROOT = 0;

    struct Step {
        PathId from;
        const PathSegment* segment;  // into a record list, which outlives the finisher
    };
    struct StepHash {
        std::size_t operator()(const Step& s) const noexcept {
            const PathSegment& seg = *s.segment;
            const std::uint64_t part = std::holds_alternative<PathSegment::Key>(seg.v)
                                           ? TextHash{}(std::get<PathSegment::Key>(seg.v).text)
                                           : std::get<PathSegment::Index>(seg.v).position * 0x9E3779B97F4A7C15ull;
            return static_cast<std::size_t>((part ^ s.from) * 0xC2B2AE3D27D4EB4Full);
        }
    };
    struct StepEq {
        bool operator()(const Step& a, const Step& b) const noexcept {
            return a.from == b.from && *a.segment == *b.segment;
        }
    };
    struct Place {
        const RecordGroup* group;
        PathId path;
        bool operator==(const Place&) const = default;
    };
    struct PlaceHash {
        std::size_t operator()(const Place& p) const noexcept {
            return std::hash<const void*>{}(p.group) ^ (static_cast<std::size_t>(p.path) * 0x9E3779B97F4A7C15ull);
        }
    };

    // f() with the segments of place added to the current path.
    template <class F>
    bool under(const Path& place, F&& f) {
        const std::size_t depth = path_.size();
        for (const PathSegment& seg : place) {
            auto [it, fresh] = steps_.try_emplace(Step{ids_.back(), &seg}, next_id_);
            if (fresh)
                ++next_id_;
            ids_.push_back(it->second);
            path_.push_back(seg);
        }
        const bool ok = f();
        path_.resize(depth);
        ids_.resize(depth + 1);
        return ok;
    }

    // The group's records under the current path, unless they were reported there already.
    bool group(const RecordGroup& g) {
        if (!seen_.insert(Place{&g, ids_.back()}).second)
            return true;
        for (const Entry& e : g.records().entries_) {
            if (const auto* r = std::get_if<WalkRecord>(&e)) {
                WalkRecord copy{ErrorRecord{{}, r->record.expected, r->record.value, r->record.code}, r->pending,
                                r->pending_json};
                Path& path = copy.record.path;
                path.reserve(path_.size() + r->record.path.size());
                path.insert(path.end(), path_.begin(), path_.end());
                path.insert(path.end(), r->record.path.begin(), r->record.path.end());
                if (!emit(std::move(copy)))
                    return false;
                continue;
            }
            const Shared& s = std::get<Shared>(e);
            // Groups nest as the expansions that made them did: at most the
            // nesting limit deep, but each level of it costs a frame here.
            if (!stack::with_stack([&] { return under(s.path, [&] { return group(*s.group); }); }))
                return false;
        }
        return true;
    }

    bool emit(WalkRecord r) {
        // A repr costs about what a step of the walk does.
        if (!clock_.tick(SignalClock::WALK_STEP)) [[unlikely]]
            return false;
        if (r.pending || r.pending_json)
            r.record.value = pending_text(r);
        out_.push_back(std::move(r.record));
        return true;
    }

    std::vector<ErrorRecord>& out_;
    SignalClock& clock_;
    Path path_;                      // where the records at hand are reported
    std::vector<PathId> ids_{ROOT};  // the number of path_ and of each path it extends
    PathId next_id_ = ROOT + 1;
    std::unordered_map<Step, PathId, StepHash, StepEq> steps_;
    std::unordered_set<Place, PlaceHash> seen_;
};

bool Errors::finish(std::vector<ErrorRecord>& out, SignalClock& clock) {
    out.reserve(entries_.size());
    return Finisher(out, clock).list(*this);
}

}  // namespace kestrum::py
