#include "check/json/load_guide.hpp"

#include <map>
#include <utility>

#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

// Refs that lead to other refs without a value in between.
constexpr std::uint8_t MAX_HOPS = 16;

class PlanBuilder {
public:
    PlanBuilder(std::span<const SchemaNode> definitions, const FastTables& tables, std::deque<LoadPlan>& plans)
        : definitions_(definitions), tables_(tables), plans_(plans), walk_(&plans.emplace_back()) {}

    // The plan of node past the Refs that lead to it, made with the plans it
    // leads to when first met.
    const LoadPlan* plan_of(const SchemaNode* node) {
        std::uint8_t hops = 0;
        for (; node->kind() == NodeKind::Ref; ++hops) {
            const std::uint64_t i = node->as<node::Ref>().index;
            if (hops == MAX_HOPS || i >= definitions_.size())
                return walk_;
            node = &definitions_[i];
        }
        auto [it, fresh] = made_.try_emplace(std::pair{node, hops}, nullptr);
        if (!fresh)
            return it->second;
        // Placed before its items are planned: a recursive schema leads back to it.
        LoadPlan* plan = &plans_.emplace_back();
        plan->refs = hops;
        it->second = plan;
        stack::with_stack([&] { fill(*node, *plan); });
        return plan;
    }

private:
    void fill(const SchemaNode& node, LoadPlan& plan) {
        switch (node.kind()) {
            case NodeKind::Anything:
            case NodeKind::Any:
                plan.kind = LoadPlan::Kind::Free;
                return;
            case NodeKind::Sequence: {
                const auto& seq = node.as<node::Sequence>();
                if (seq.is_tuple || !(plan.shape = tuple_shape(seq.item)))
                    return;
                plan.kind = LoadPlan::Kind::List;
                for (std::size_t i = 0; i < plan.shape->prefix_size(); ++i)
                    plan.prefix.push_back(plan_of(&plan.shape->prefix(i)));
                if (plan.shape->rest)
                    plan.rest = plan_of(plan.shape->rest);
                return;
            }
            case NodeKind::Dict: {
                const auto& dict = node.as<node::Dict>();
                if (dict.pairs.size() > 1 || dict.fields.size() > 64)
                    return;
                if (!dict.fields.empty()) {
                    const RecordKeys* keys = tables_.record_keys.find(address_key(&dict.fields));
                    if (!keys || !keys->table_decides())
                        return;
                    plan.names = &keys->table;
                    for (std::size_t i = 0; i < dict.fields.size(); ++i)
                        if (dict.fields[i].required)
                            plan.required |= std::uint64_t{1} << i;
                }
                plan.dict = &dict;
                plan.kind = LoadPlan::Kind::Record;
                for (const Field& f : dict.fields)
                    plan.fields.push_back(plan_of(&f.node));
                // Other keys, made from JSON, are exact strs: admitted when the key node takes every str.
                if (!dict.pairs.empty() && (node_cells(dict.pairs[0].key, tables_) & CELL_STR))
                    plan.other = plan_of(&dict.pairs[0].value);
                return;
            }
            default:
                plan.cells = node_cells(node, tables_);
                plan.literals = literal_index_of(&node, tables_);
                if (plan.cells || plan.literals)
                    plan.kind = LoadPlan::Kind::Cells;
                return;
        }
    }

    std::span<const SchemaNode> definitions_;
    const FastTables& tables_;
    std::deque<LoadPlan>& plans_;
    // By node and the Refs on the way to it.
    std::map<std::pair<const SchemaNode*, std::uint8_t>, const LoadPlan*> made_;
    const LoadPlan* walk_;
};

}  // namespace

LoadPlans::LoadPlans(const SchemaNode& root, std::span<const SchemaNode> definitions, const FastTables& tables) {
    PlanBuilder builder(definitions, tables, plans_);
    root_ = builder.plan_of(&root);
}

}  // namespace kestrum::py
