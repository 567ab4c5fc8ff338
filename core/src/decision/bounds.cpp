// Whether the bounds and lengths of refinements leave no value: a length test
// over MinLen/MaxLen, and a fold of Ge/Gt/Le/Lt into the tightest lower and
// upper bound that the oracle can prove, compared at the end. Both run on the
// question's budget: a unit per constraint read and per comparison asked.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "empty_question.hpp"
#include "kestrum/emptiness.hpp"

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
// changes a bound. Every compare is charged to the question's budget; once it
// runs out the fold proves nothing.
class BoundFold {
public:
    BoundFold(Oracle& oracle, std::uint32_t& budget) : oracle_(oracle), budget_(budget) {}

    // False when the budget ran out.
    bool add(const Constraint& c) {
        switch (c.tag()) {
            case ConstraintTag::Ge:
                return lower(c.get_if<constraint::Ge>()->bound, false);
            case ConstraintTag::Gt:
                return lower(c.get_if<constraint::Gt>()->bound, true);
            case ConstraintTag::Le:
                return upper(c.get_if<constraint::Le>()->bound, false);
            case ConstraintTag::Lt:
                return upper(c.get_if<constraint::Lt>()->bound, true);
            default:
                return true;
        }
    }

    // The comparison of the folded bounds, when both exist: Greater, or Equal
    // with an exclusive side, leaves no value. Undecided when the budget runs
    // out before the comparison.
    enum class Outcome { Open, NoValue, Range, Undecided };
    Outcome outcome() {
        if (!lower_.present || !upper_.present)
            return Outcome::Open;
        std::optional<Comparison> c = decision::charged_compare(oracle_, budget_, lower_.index, upper_.index);
        if (!c)
            return Outcome::Undecided;
        switch (*c) {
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
    bool lower(Index x, bool exclusive) { return tighten(lower_, x, exclusive, Comparison::Greater); }
    bool upper(Index x, bool exclusive) { return tighten(upper_, x, exclusive, Comparison::Less); }

    // `tighter` is how x compares with a kept bound that it replaces: above a
    // lower bound, below an upper one.
    bool tighten(Bound& bound, Index x, bool exclusive, Comparison tighter) {
        if (!bound.present) {
            bound = Bound{x, exclusive, true};
            return true;
        }
        std::optional<Comparison> c = decision::charged_compare(oracle_, budget_, x, bound.index);
        if (!c)
            return false;
        if (*c == tighter)
            bound = Bound{x, exclusive, true};
        else if (*c == Comparison::Equal && exclusive)
            bound.exclusive = true;
        return true;
    }

    Oracle& oracle_;
    std::uint32_t& budget_;
    Bound lower_;
    Bound upper_;
};

// Reads every constraint considered into the length test and then into the
// bound fold, each reading charged to the budget: a refinement with many
// constraints costs what it takes to look at them. `each` calls its argument on
// the constraints in order until that answers false, and answers whether it
// reached the end.
template <class EachConstraint>
BoundFold::Outcome fold_bounds(EachConstraint&& each, BoundFold& fold, std::uint32_t& budget) {
    LengthTest lengths;
    bool read = each([&](const Constraint& c) {
        if (!decision::charge(budget))
            return false;
        lengths.add(c);
        return true;
    });
    if (!read)
        return BoundFold::Outcome::Undecided;
    if (lengths.no_value())
        return BoundFold::Outcome::NoValue;
    read = each([&](const Constraint& c) { return decision::charge(budget) && fold.add(c); });
    if (!read)
        return BoundFold::Outcome::Undecided;
    return fold.outcome();
}

}  // namespace

bool constraints_unsatisfiable(std::span<const Constraint> constraints, Oracle& oracle, bool base_is_int,
                               std::uint32_t& budget) {
    if (constraints.empty())
        return false;
    auto each = [&](auto&& visit) {
        for (const Constraint& c : constraints) {
            if (!visit(c))
                return false;
        }
        return true;
    };
    BoundFold fold(oracle, budget);
    switch (fold_bounds(each, fold, budget)) {
        case BoundFold::Outcome::NoValue:
            return true;
        case BoundFold::Outcome::Open:
        case BoundFold::Outcome::Undecided:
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

bool intersection_bounds_conflict(std::span<const SchemaNode> members, Oracle& oracle, std::uint32_t& budget) {
    return decision::intersection_bounds_conflict(decision::MemberView(members), oracle, budget);
}

namespace decision {

// Every constraint of every member applies to the same value, so the members'
// own constraints are pooled; their bases (and constraints nested inside the
// bases) play no part. No integer-range question here.
bool intersection_bounds_conflict(MemberView members, Oracle& oracle, std::uint32_t& budget) {
    auto each = [&](auto&& visit) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (const auto* c = members[i].get_if<node::Constrained>()) {
                for (const Constraint& k : c->constraints) {
                    if (!visit(k))
                        return false;
                }
            }
        }
        return true;
    };
    BoundFold fold(oracle, budget);
    return fold_bounds(each, fold, budget) == BoundFold::Outcome::NoValue;
}

}  // namespace decision

}  // namespace kestrum
