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
// to the walk. Each node met gets a plan once per load, which links to the
// plans of its items and fields as they are met, so that the build follows
// pointers rather than looking nodes up.
#pragma once

#include <Python.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/fast/quick_routes.hpp"
#include "check/fast/settle.hpp"
#include "check/fast/tables.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// The schema a load checks against.
struct LoadSchema {
    const SchemaNode& root;
    std::span<const SchemaNode> definitions;
    const FastTables& tables;
};

class LoadGuide {
public:
    // How one node decides a value.
    struct Plan {
        enum class Kind : std::uint8_t {
            Free,    // every value is a member (Any, Anything)
            Cells,   // a scalar by its cell, or an exact int or str by a literal index
            List,    // a list whose items follow the shape
            Record,  // a dict whose members follow fields, or the one pair
            Walk,    // left to the walk
        };
        Kind kind = Kind::Walk;
        CellMask cells = 0;
        const LiteralIndex* literals = nullptr;
        // List.
        std::optional<TupleShape> shape;
        std::vector<Plan*> prefix;  // met so far; null until met
        Plan* rest = nullptr;
        // Record.
        const node::Dict* dict = nullptr;
        const FieldNameTable* names = nullptr;  // null: no fields
        std::uint64_t required = 0;
        std::vector<Plan*> fields;
        // The key last met at each place and the field it named: a document's
        // records repeat their keys, which the build hands out as the same strs.
        std::vector<std::pair<PyRef, std::uint64_t>> last_keys;
        const SchemaNode* other = nullptr;  // the pair's value node, when other keys are admitted
        Plan* other_plan = nullptr;
    };

    explicit LoadGuide(const LoadSchema& schema) : schema_(schema) {}

    // Whether every value seen so far was settled.
    bool settled() const noexcept { return settled_; }
    // Gives up: the document is left to the walk; null, for the caller to hand on.
    std::nullptr_t unsettle() noexcept {
        settled_ = false;
        return nullptr;
    }

    // The plan of the document's root; null when the guide has nothing to do.
    const Plan* root() { return follow(plan_of(&schema_.root)); }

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
    // The plan of the item at position i of a list the plan admitted.
    const Plan* item(Plan& plan, std::size_t i) {
        if (i < plan.prefix.size()) {
            if (!plan.prefix[i])
                plan.prefix[i] = plan_of(&plan.shape->prefix(i));
            return follow(plan.prefix[i]);
        }
        if (!plan.rest)
            plan.rest = plan_of(plan.shape->rest);
        return follow(plan.rest);
    }

    // The members of one object: each key either names a field (its value
    // then follows the field's node) or, in a record with one pair whose key
    // node admits every str, is another key (its value then follows the
    // pair's value node). Every required field must be there.
    class Record {
    public:
        Record(LoadGuide& guide, Plan& plan) noexcept : guide_(guide), plan_(plan) {
            if (plan.kind != Plan::Kind::Record)
                guide.settled_ = false;
        }

        // The plan of the value of the member at `place`, whose key has the
        // text `text` and was made into the str `key`; null when it needs none
        // or the guide gave up.
        const Plan* member(std::string_view text, PyObject* key, std::size_t place) {
            if (!guide_.settled_)
                return nullptr;
            if (plan_.names) {
                const auto& fields = plan_.dict->fields;
                std::uint64_t field;
                if (place < fields.size() && plan_.last_keys[place].first.get() == key) {
                    field = plan_.last_keys[place].second;
                } else {
                    field = key_field(*plan_.dict, *plan_.names, key, text, place);
                    if (place < fields.size())
                        plan_.last_keys[place] = {PyRef::borrow(key), field};
                }
                if (field != FieldNameTable::NONE) {
                    seen_ |= std::uint64_t{1} << field;
                    Plan*& p = plan_.fields[field];
                    if (!p)
                        p = guide_.plan_of(&fields[field].node);
                    return guide_.follow(p);
                }
            }
            if (!plan_.other)
                return guide_.unsettle();
            if (!plan_.other_plan)
                plan_.other_plan = guide_.plan_of(plan_.other);
            return guide_.follow(plan_.other_plan);
        }

        // After the last member.
        void close() noexcept {
            if ((seen_ & plan_.required) != plan_.required)
                guide_.settled_ = false;
        }

    private:
        LoadGuide& guide_;
        Plan& plan_;
        std::uint64_t seen_ = 0;
    };

private:
    // Refs that lead to other refs without a value in between.
    static constexpr int MAX_HOPS = 16;

    // What the build does with a plan: null when it has nothing to hold the
    // value to (a free node, or the guide gave up).
    Plan* follow(Plan* plan) noexcept {
        if (!settled_ || plan->kind == Plan::Kind::Free)
            return nullptr;
        if (plan->kind == Plan::Kind::Walk)
            return unsettle();
        return plan;
    }

    Plan* plan_of(const SchemaNode* node) {
        for (int hops = 0; node->kind() == NodeKind::Ref; ++hops) {
            const std::uint64_t i = node->as<node::Ref>().index;
            if (hops == MAX_HOPS || i >= schema_.definitions.size())
                return &walk_plan_;
            node = &schema_.definitions[i];
        }
        auto [it, fresh] = plans_.try_emplace(node, nullptr);
        if (fresh)
            it->second = &plans_made_.emplace_back(make_plan(*node));
        return it->second;
    }

    Plan make_plan(const SchemaNode& node) const {
        Plan plan;
        switch (node.kind()) {
            case NodeKind::Anything:
            case NodeKind::Any:
                plan.kind = Plan::Kind::Free;
                return plan;
            case NodeKind::Sequence: {
                const auto& seq = node.as<node::Sequence>();
                if (seq.is_tuple || !(plan.shape = tuple_shape(seq.item)))
                    return plan;
                plan.kind = Plan::Kind::List;
                plan.prefix.assign(plan.shape->prefix_size(), nullptr);
                return plan;
            }
            case NodeKind::Dict: {
                const auto& dict = node.as<node::Dict>();
                if (dict.pairs.size() > 1 || dict.fields.size() > 64)
                    return plan;
                if (!dict.fields.empty()) {
                    const RecordKeys* keys = schema_.tables.record_keys.find(address_key(&dict.fields));
                    if (!keys || !keys->table_decides())
                        return plan;
                    plan.names = &keys->table;
                    for (std::size_t i = 0; i < dict.fields.size(); ++i)
                        if (dict.fields[i].required)
                            plan.required |= std::uint64_t{1} << i;
                    plan.fields.assign(dict.fields.size(), nullptr);
                    plan.last_keys.resize(dict.fields.size(), {PyRef(), FieldNameTable::NONE});
                }
                // Other keys, made from JSON, are exact strs: admitted when the key node takes every str.
                if (!dict.pairs.empty() && (node_cells(dict.pairs[0].key, schema_.tables) & CELL_STR))
                    plan.other = &dict.pairs[0].value;
                plan.dict = &dict;
                plan.kind = Plan::Kind::Record;
                return plan;
            }
            default:
                plan.cells = node_cells(node, schema_.tables);
                plan.literals = literal_index_of(&node, schema_.tables);
                if (plan.cells || plan.literals)
                    plan.kind = Plan::Kind::Cells;
                return plan;
        }
    }

    const LoadSchema& schema_;
    bool settled_ = true;
    std::unordered_map<const SchemaNode*, Plan*> plans_;
    std::deque<Plan> plans_made_;
    Plan walk_plan_;
};

}  // namespace kestrum::py
