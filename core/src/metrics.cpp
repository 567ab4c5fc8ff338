#include "kestrum/metrics.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace kestrum {

namespace {

struct Measure {
    std::uint64_t count = 0;
    std::uint64_t depth = 0;
};

// A position still to be visited: a node or an item, and the depth of the
// levels above it.
struct Work {
    const SchemaNode* node;
    const SequenceItem* item;
    std::uint64_t above;
};

// The measures of the piece whose node owns storage, if pieces has one.
const NodeMeasures* measured_piece(std::span<const MeasuredPiece> pieces, const void* storage) noexcept {
    if (storage == nullptr)
        return nullptr;
    auto it = std::ranges::lower_bound(pieces, storage, std::less<>{}, &MeasuredPiece::storage);
    return it != pieces.end() && it->storage == storage ? &it->measures : nullptr;
}

// Every level adds its own share to the depth of the path leading to it, so
// the depth of a tree is the largest such sum over its positions, and a plain
// work list in any visiting order gives it. The schema validator measures trees
// far deeper than its limit before it rejects them: nothing here recurses.
Measure measure(const SchemaNode* root_node, const SequenceItem* root_item,
                std::span<const MeasuredPiece> pieces = {}) {
    Measure m;
    std::vector<Work> pending;
    Work cur{root_node, root_item, 0};
    for (;;) {
        std::uint64_t depth = cur.above;
        // The first child is visited next without a trip through the list, so
        // chains of single children never allocate.
        Work next{nullptr, nullptr, 0};
        auto visit_node = [&](const SchemaNode& c) {
            if (next.node == nullptr && next.item == nullptr)
                next = Work{&c, nullptr, depth};
            else
                pending.push_back(Work{&c, nullptr, depth});
        };
        auto visit_item = [&](const SequenceItem& c) {
            if (next.node == nullptr && next.item == nullptr)
                next = Work{nullptr, &c, depth};
            else
                pending.push_back(Work{nullptr, &c, depth});
        };

        if (cur.item != nullptr) {
            const SequenceItem& it = *cur.item;
            // Items add no count; Concat, Alt and Star are a level each, One is not.
            switch (it.tag()) {
                case ItemTag::Empty:
                    break;
                case ItemTag::One:
                    visit_node(*it.get_if<item::One>()->node);
                    break;
                case ItemTag::Concat:
                    depth += 1;
                    for (const auto& c : it.get_if<item::Concat>()->children)
                        visit_item(c);
                    break;
                case ItemTag::Alt:
                    depth += 1;
                    for (const auto& c : it.get_if<item::Alt>()->children)
                        visit_item(c);
                    break;
                case ItemTag::Star:
                    depth += 1;
                    visit_item(*it.get_if<item::Star>()->child);
                    break;
            }
        } else if (const NodeMeasures* known =
                       pieces.empty() ? nullptr : measured_piece(pieces, node_storage(*cur.node))) {
            m.count += known->count;
            depth += known->depth;
        } else {
            const SchemaNode& n = *cur.node;
            depth += 1;
            m.count += 1;
            switch (n.kind()) {
                case NodeKind::Sequence:
                    visit_item(n.as<node::Sequence>().item);
                    break;
                case NodeKind::Set:
                    visit_node(*n.as<node::Set>().element);
                    break;
                case NodeKind::FrozenSet:
                    visit_node(*n.as<node::FrozenSet>().element);
                    break;
                case NodeKind::Complement:
                    visit_node(*n.as<node::Complement>().inner);
                    break;
                case NodeKind::Dict: {
                    const auto& d = n.as<node::Dict>();
                    for (const auto& f : d.fields)
                        visit_node(f.node);
                    for (const auto& p : d.pairs) {
                        visit_node(p.key);
                        visit_node(p.value);
                    }
                    break;
                }
                case NodeKind::Union:
                    for (const auto& c : n.as<node::Union>().members)
                        visit_node(c);
                    break;
                case NodeKind::Intersection:
                    for (const auto& c : n.as<node::Intersection>().members)
                        visit_node(c);
                    break;
                case NodeKind::Object:
                    for (const auto& f : n.as<node::Object>().attributes)
                        visit_node(f.node);
                    break;
                case NodeKind::Constrained: {
                    const auto& c = n.as<node::Constrained>();
                    m.count += c.constraints.size();
                    visit_node(*c.base);
                    break;
                }
                default:
                    // Anything, Any, Nothing, the scalar kinds, Literal, Instance,
                    // Ref and Placeholder: no child node.
                    break;
            }
        }
        m.depth = std::max(m.depth, depth);

        if (next.node != nullptr || next.item != nullptr) {
            cur = next;
        } else if (!pending.empty()) {
            cur = pending.back();
            pending.pop_back();
        } else {
            return m;
        }
    }
}

}  // namespace

NodeMeasures node_measures(const SchemaNode& node) {
    const Measure m = measure(&node, nullptr);
    return {m.count, m.depth};
}

NodeMeasures node_measures(const SchemaNode& node, std::span<const MeasuredPiece> pieces) {
    const Measure m = measure(&node, nullptr, pieces);
    return {m.count, m.depth};
}

namespace {

const void* item_storage(const SequenceItem& it) noexcept {
    switch (it.tag()) {
        case ItemTag::Empty:
            return nullptr;
        case ItemTag::One:
            return it.get_if<item::One>()->node.get();
        case ItemTag::Concat:
            return it.get_if<item::Concat>()->children.data();
        case ItemTag::Alt:
            return it.get_if<item::Alt>()->children.data();
        case ItemTag::Star:
            return it.get_if<item::Star>()->child.get();
    }
    return nullptr;
}

}  // namespace

const void* node_storage(const SchemaNode& n) noexcept {
    switch (n.kind()) {
        case NodeKind::Sequence:
            return item_storage(n.as<node::Sequence>().item);
        case NodeKind::Set:
            return n.as<node::Set>().element.get();
        case NodeKind::FrozenSet:
            return n.as<node::FrozenSet>().element.get();
        case NodeKind::Complement:
            return n.as<node::Complement>().inner.get();
        case NodeKind::Dict: {
            const auto& d = n.as<node::Dict>();
            return d.fields.empty() ? static_cast<const void*>(d.pairs.data()) : d.fields.data();
        }
        case NodeKind::Union:
            return n.as<node::Union>().members.data();
        case NodeKind::Intersection:
            return n.as<node::Intersection>().members.data();
        case NodeKind::Object:
            return n.as<node::Object>().attributes.data();
        case NodeKind::Constrained:
            return n.as<node::Constrained>().base.get();
        default:
            return nullptr;
    }
}

std::uint64_t node_count(const SchemaNode& node) { return measure(&node, nullptr).count; }

std::uint64_t item_node_count(const SequenceItem& item) { return measure(nullptr, &item).count; }

std::uint64_t node_depth(const SchemaNode& node) { return measure(&node, nullptr).depth; }

std::uint64_t item_depth(const SequenceItem& item) { return measure(nullptr, &item).depth; }

}  // namespace kestrum
