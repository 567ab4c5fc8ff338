// Whether the bounds and lengths of refinements leave no value: a length test
// over MinLen/MaxLen, and a fold of Ge/Gt/Le/Lt into the tightest lower and
// upper bound that the oracle can prove, compared at the end.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "kestrum/emptiness.hpp"
#include "node_classes.hpp"

namespace kestrum {

namespace {

class LengthTest {
public:
    void add(const Constraint& c) {
        if (const auto* m = c.get_if<constraint::MinLen>()) {
            has_min_ = true;
            largest_min_ = std::max(largest_min_, m->length);
        } else if (const auto* m = c.get_if<constraint::MaxLen>()) {
            has_max_ = true;
            smallest_max_ = std::min(smallest_max_, m->length);
        }
    }
    bool no_value() const { return has_min_ && has_max_ && largest_min_ > smallest_max_; }

private:
    bool has_min_ = false;
    bool has_max_ = false;
    std::uint64_t largest_min_ = 0;
    std::uint64_t smallest_max_ = std::numeric_limits<std::uint64_t>::max();
};

struct Bound {
    Index index = 0;
    bool exclusive = false;
    bool present = false;
};

// A bound is replaced only when the oracle proves the new one tighter; an
// equal exclusive bound makes the kept one exclusive. Incomparable never
// changes a bound.
class BoundFold {
public:
    explicit BoundFold(Oracle& oracle) : oracle_(oracle) {}

    void add(const Constraint& c) {
        switch (c.tag()) {
        case ConstraintTag::Ge:
            lower(c.get_if<constraint::Ge>()->bound, false);
            break;
        case ConstraintTag::Gt:
            lower(c.get_if<constraint::Gt>()->bound, true);
            break;
        case ConstraintTag::Le:
            upper(c.get_if<constraint::Le>()->bound, false);
            break;
        case ConstraintTag::Lt:
            upper(c.get_if<constraint::Lt>()->bound, true);
            break;
        default:
            break;
        }
    }

    // The comparison of the folded bounds, when both exist: Greater, or Equal
    // with an exclusive side, leaves no value.
    enum class Outcome { Open, NoValue, Range };
    Outcome outcome() const {
        if (!lower_.present || !upper_.present)
            return Outcome::Open;
        switch (oracle_.compare(lower_.index, upper_.index)) {
        case Comparison::Greater:
            return Outcome::NoValue;
        case Comparison::Equal:
            return lower_.exclusive || upper_.exclusive ? Outcome::NoValue : Outcome::Open;
        default:
            return Outcome::Range;
        }
    }

    const Bound& lower_bound() const { return lower_; }
    const Bound& upper_bound() const { return upper_; }

private:
    void lower(Index x, bool exclusive) {
        if (!lower_.present) {
            lower_ = Bound{x, exclusive, true};
            return;
        }
        Comparison c = oracle_.compare(x, lower_.index);
        if (c == Comparison::Greater)
            lower_ = Bound{x, exclusive, true};
        else if (c == Comparison::Equal && exclusive)
            lower_.exclusive = true;
    }

    void upper(Index x, bool exclusive) {
        if (!upper_.present) {
            upper_ = Bound{x, exclusive, true};
            return;
        }
        Comparison c = oracle_.compare(x, upper_.index);
        if (c == Comparison::Less)
            upper_ = Bound{x, exclusive, true};
        else if (c == Comparison::Equal && exclusive)
            upper_.exclusive = true;
    }

    Oracle& oracle_;
    Bound lower_;
    Bound upper_;
};

}  // namespace

bool constraints_unsatisfiable(std::span<const Constraint> constraints, Oracle& oracle, bool base_is_int) {
    LengthTest lengths;
    for (const Constraint& c : constraints)
        lengths.add(c);
    if (lengths.no_value())
        return true;
    if (constraints.empty())
        return false;
    BoundFold fold(oracle);
    for (const Constraint& c : constraints)
        fold.add(c);
    switch (fold.outcome()) {
    case BoundFold::Outcome::NoValue:
        return true;
    case BoundFold::Outcome::Open:
        return false;
    case BoundFold::Outcome::Range:
        break;
    }
    // Less or Incomparable: the bounds may still admit no integer between them.
    if (!base_is_int)
        return false;
    const Bound& lo = fold.lower_bound();
    const Bound& hi = fold.upper_bound();
    return oracle.int_range_empty(lo.index, lo.exclusive, hi.index, hi.exclusive) == Verdict::Yes;
}

bool intersection_bounds_conflict(std::span<const SchemaNode> members, Oracle& oracle) {
    return decision::intersection_bounds_conflict(decision::MemberView(members), oracle);
}

namespace decision {

// Every constraint of every member applies to the same value, so the members'
// own constraints are pooled; their bases (and constraints nested inside the
// bases) play no part. No integer-range question here.
bool intersection_bounds_conflict(MemberView members, Oracle& oracle) {
    LengthTest lengths;
    bool any = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (const auto* c = members[i].get_if<node::Constrained>()) {
            for (const Constraint& k : c->constraints) {
                lengths.add(k);
                any = true;
            }
        }
    }
    if (!any)
        return false;
    if (lengths.no_value())
        return true;
    BoundFold fold(oracle);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (const auto* c = members[i].get_if<node::Constrained>()) {
            for (const Constraint& k : c->constraints)
                fold.add(k);
        }
    }
    return fold.outcome() == BoundFold::Outcome::NoValue;
}

}  // namespace decision

}  // namespace kestrum
