// What a load learns of the schema while it builds a document's objects: a
// value whose node decides it by its type alone (settle.hpp), level by level
// down through lists and records, is a member, and the exact walk over it
// would say so without running any code of the user's. When the whole
// document is such a value, load needs no check after the build; anywhere
// else the guide gives up (the document is left unsettled, and the exact walk
// decides as before, running whatever user code it runs, in its order).
//
// The rules followed are the membership rules of the node kinds, read
// conservatively: a value is only called settled when its node's rule
// plainly admits it; anything else (constraints, literals outside a literal
// union, classes, unions of containers, recursion through a union) is left
// to the walk. The plans of the nodes a load can meet, linked to the plans of
// their items and fields, are made once per validator with its precompute
// (LoadPlans, immutable, no Python object); a load only follows them
// (LoadGuide).
//
// The walk expands every Ref it meets on the way down to a value, and fails a
// value reached past MAX_REF_NESTING expansions live at once. Each plan holds
// the Refs on the way to it from the plan that links to it, and a load adds
// them up from the root down, leaving to the walk any value past the limit:
// the guide keeps the count of the value whose plan came last, which a list
// or a record reads as it begins, for its items.
#pragma once

#include <Python.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "check/fast/quick_routes.hpp"
#include "check/fast/ref_nesting.hpp"
#include "check/fast/settle.hpp"
#include "check/fast/tables.hpp"
#include "kestrum/schema.hpp"

namespace kestrum::py {

// How one node decides a value.
struct LoadPlan {
    enum class Kind : std::uint8_t {
        Free,    // every value is a member (Any, Anything)
        Cells,   // a scalar by its cell, or an exact int or str by a literal index
        List,    // a list whose items follow the shape
        Record,  // a dict whose members follow fields, or the one pair
        Walk,    // left to the walk
    };
    Kind kind = Kind::Walk;
    CellMask cells = 0;
    // The Refs on the way to this plan from the one that links to it (a chain
    // of Refs counts each): as many expansions more that the walk has live at
    // the value. A node reached past different numbers of Refs has a plan for each.
    std::uint8_t refs = 0;
    const LiteralIndex* literals = nullptr;
    // List.
    std::optional<TupleShape> shape;
    std::vector<const LoadPlan*> prefix;
    const LoadPlan* rest = nullptr;
    // Record.
    const node::Dict* dict = nullptr;
    const FieldNameTable* names = nullptr;  // null: no fields
    std::uint64_t required = 0;
    std::vector<const LoadPlan*> fields;
    const LoadPlan* other = nullptr;  // the pair's value, when other keys are admitted
};

// The plans of a validator, from its root down. Never changed once made.
class LoadPlans {
public:
    LoadPlans() = default;
    // The plans of root and all it leads to. The tables must be complete
    // (the plans point into them) and outlive the plans. Throws std::bad_alloc.
    LoadPlans(const SchemaNode& root, std::span<const SchemaNode> definitions, const FastTables& tables);
    // Moved, never copied: the plans point to each other.
    LoadPlans(LoadPlans&&) = default;
    LoadPlans& operator=(LoadPlans&&) = default;

    const LoadPlan* root() const noexcept { return root_; }

private:
    std::deque<LoadPlan> plans_;
    const LoadPlan* root_ = nullptr;
};

// One load's following of the plans.
class LoadGuide {
public:
    using Plan = LoadPlan;

    explicit LoadGuide(const LoadPlans& plans) noexcept : plans_(plans) {}

    // Whether every value seen so far was settled.
    bool settled() const noexcept { return settled_; }

    // The plan of the document's root; null when the guide has nothing to do.
    const Plan* root() noexcept { return plans_.root() ? follow(plans_.root(), 0) : unsettle(); }

    // The Ref expansions live at the value whose plan came last: a list reads
    // them as its items begin (a record keeps them itself).
    std::uint32_t live() const noexcept { return live_; }

    // A scalar of the given cell (what the tape says the value is) made into `value`.
    void scalar(const Plan& plan, CellMask cell, PyObject* value) noexcept {
        if (plan.kind == Plan::Kind::Cells &&
            ((cell & plan.cells) || (plan.literals && literal_fast_path(*plan.literals, value) == 1)))
            return;
        settled_ = false;
    }

    // A list of n items: whether the plan admits its length (else the guide gives up).
    bool list(const Plan& plan, std::size_t n) noexcept {
        if (plan.kind == Plan::Kind::List && plan.shape->fits_length(n))
            return true;
        settled_ = false;
        return false;
    }
    // The plan of the item at position i of a list the plan admitted, `live`
    // expansions at the list.
    const Plan* item(const Plan& plan, std::uint32_t live, std::size_t i) noexcept {
        return follow(i < plan.prefix.size() ? plan.prefix[i] : plan.rest, live);
    }

    // The members of one object: each key either names a field (its value
    // then follows the field's node) or, in a record with one pair whose key
    // node admits every str, is another key (its value then follows the
    // pair's value node). Every required field must be there.
    class Record {
    public:
        // Made as the object begins, its plan the last one followed.
        Record(LoadGuide& guide, const Plan& plan) noexcept : guide_(guide), plan_(plan), live_(guide.live_) {
            if (plan.kind != Plan::Kind::Record)
                guide.settled_ = false;
        }

        // The plan of the value of the member at `place`, whose key has the
        // text `text`; null when it needs none or the guide gave up.
        const Plan* member(std::string_view text, std::size_t place) noexcept {
            if (!guide_.settled_)
                return nullptr;
            if (plan_.names) {
                const std::uint64_t field = json_key_field(plan_.dict->fields, *plan_.names, text, place);
                if (field != FieldNameTable::NONE) {
                    seen_ |= std::uint64_t{1} << field;
                    return guide_.follow(plan_.fields[field], live_);
                }
            }
            if (!plan_.other)
                return guide_.unsettle();
            return guide_.follow(plan_.other, live_);
        }

        // After the last member.
        void close() noexcept {
            if ((seen_ & plan_.required) != plan_.required)
                guide_.settled_ = false;
        }

    private:
        LoadGuide& guide_;
        const Plan& plan_;
        const std::uint32_t live_;
        std::uint64_t seen_ = 0;
    };

private:
    // Gives up: the document is left to the walk; null, for the caller to hand on.
    std::nullptr_t unsettle() noexcept {
        settled_ = false;
        return nullptr;
    }
    // What the build does with a plan linked from a value with `live`
    // expansions: null when it has nothing to hold the value to (a free node,
    // or the guide gave up). A value past the limit is the walk's to fail,
    // free or not.
    const Plan* follow(const Plan* plan, std::uint32_t live) noexcept {
        if (!settled_)
            return nullptr;
        live += plan->refs;
        if (live > MAX_REF_NESTING)
            return unsettle();
        if (plan->kind == Plan::Kind::Free)
            return nullptr;
        if (plan->kind == Plan::Kind::Walk)
            return unsettle();
        live_ = live;
        return plan;
    }

    const LoadPlans& plans_;
    std::uint32_t live_ = 0;
    bool settled_ = true;
};

}  // namespace kestrum::py
