#include "kestrum/schema.hpp"

#include <array>

#include "kestrum/stack.hpp"

namespace kestrum {

namespace {

// Destruction takes subtrees apart one node at a time from a work list, so a
// tree of any depth is freed without deep recursion. A node whose children have
// been taken out has nothing left to free and returns at once.
struct Dismantler {
    std::vector<SchemaNode> nodes;
    std::vector<SequenceItem> items;

    void take(SchemaNode& n) {
        std::visit(
            [&]<class T>(T& p) {
                if constexpr (requires { p.element; }) {
                    take_box(p.element);
                } else if constexpr (requires { p.inner; }) {
                    take_box(p.inner);
                } else if constexpr (requires { p.base; }) {
                    take_box(p.base);
                } else if constexpr (requires { p.members; }) {
                    for (auto& m : p.members)
                        nodes.push_back(std::move(m));
                    p.members.clear();
                } else if constexpr (requires { p.attributes; }) {
                    take_fields(p.attributes);
                } else if constexpr (requires { p.fields; }) {
                    take_fields(p.fields);
                    for (auto& pr : p.pairs) {
                        nodes.push_back(std::move(pr.key));
                        nodes.push_back(std::move(pr.value));
                    }
                    p.pairs.clear();
                } else if constexpr (requires { p.item; }) {
                    items.push_back(std::move(p.item));
                }
            },
            n.v);
    }

    void take(SequenceItem& it) {
        std::visit(
            [&]<class T>(T& p) {
                if constexpr (std::is_same_v<T, item::One>) {
                    take_box(p.node);
                } else if constexpr (std::is_same_v<T, item::Star>) {
                    if (p.child.get()) {
                        items.push_back(std::move(*p.child));
                        p.child.reset();
                    }
                } else if constexpr (requires { p.children; }) {
                    for (auto& c : p.children)
                        items.push_back(std::move(c));
                    p.children.clear();
                }
            },
            it.v);
    }

    void take_box(Box<SchemaNode>& b) {
        if (b.get()) {
            nodes.push_back(std::move(*b));
            b.reset();
        }
    }

    void take_fields(std::vector<Field>& fields) {
        for (auto& f : fields)
            nodes.push_back(std::move(f.node));
        fields.clear();
    }

    void run() {
        while (!nodes.empty() || !items.empty()) {
            if (!nodes.empty()) {
                SchemaNode n = std::move(nodes.back());
                nodes.pop_back();
                take(n);
            } else {
                SequenceItem it = std::move(items.back());
                items.pop_back();
                take(it);
            }
        }
    }
};

bool has_children(const SchemaNode& n) noexcept {
    switch (n.kind()) {
        case NodeKind::Sequence:
            return n.as<node::Sequence>().item.tag() != ItemTag::Empty;
        case NodeKind::Set:
            return n.as<node::Set>().element.get() != nullptr;
        case NodeKind::FrozenSet:
            return n.as<node::FrozenSet>().element.get() != nullptr;
        case NodeKind::Complement:
            return n.as<node::Complement>().inner.get() != nullptr;
        case NodeKind::Constrained:
            return n.as<node::Constrained>().base.get() != nullptr;
        case NodeKind::Dict: {
            const auto& d = n.as<node::Dict>();
            return !d.fields.empty() || !d.pairs.empty();
        }
        case NodeKind::Union:
            return !n.as<node::Union>().members.empty();
        case NodeKind::Intersection:
            return !n.as<node::Intersection>().members.empty();
        case NodeKind::Object:
            return !n.as<node::Object>().attributes.empty();
        default:
            return false;
    }
}

bool has_children(const SequenceItem& it) noexcept {
    switch (it.tag()) {
        case ItemTag::Empty:
            return false;
        case ItemTag::One:
            return it.get_if<item::One>()->node.get() != nullptr;
        case ItemTag::Concat:
            return !it.get_if<item::Concat>()->children.empty();
        case ItemTag::Alt:
            return !it.get_if<item::Alt>()->children.empty();
        case ItemTag::Star:
            return it.get_if<item::Star>()->child.get() != nullptr;
    }
    return false;
}

}  // namespace

// ---- SchemaNode and SequenceItem special members ---------------------------

SchemaNode::SchemaNode(const SchemaNode& other) : v(stack::with_stack([&] { return other.v; })) {}

SchemaNode& SchemaNode::operator=(const SchemaNode& other) {
    if (this != &other)
        *this = SchemaNode(other);
    return *this;
}

SchemaNode& SchemaNode::operator=(SchemaNode&& other) noexcept {
    if (this != &other) {
        SchemaNode old(std::move(*this));  // freed by the destructor, at any depth
        v = std::move(other.v);
    }
    return *this;
}

SchemaNode::~SchemaNode() {
    if (!has_children(*this))
        return;
    Dismantler d;
    d.take(*this);
    d.run();
}

SequenceItem::SequenceItem(const SequenceItem& other) : v(stack::with_stack([&] { return other.v; })) {}

SequenceItem& SequenceItem::operator=(const SequenceItem& other) {
    if (this != &other)
        *this = SequenceItem(other);
    return *this;
}

SequenceItem& SequenceItem::operator=(SequenceItem&& other) noexcept {
    if (this != &other) {
        SequenceItem old(std::move(*this));
        v = std::move(other.v);
    }
    return *this;
}

SequenceItem::~SequenceItem() {
    if (!has_children(*this))
        return;
    Dismantler d;
    d.take(*this);
    d.run();
}

std::optional<Index> Constraint::pool_index() const noexcept {
    return std::visit(
        [](const auto& c) -> std::optional<Index> {
            if constexpr (requires { c.bound; })
                return c.bound;
            else if constexpr (requires { c.divisor; })
                return c.divisor;
            else if constexpr (requires { c.callable; })
                return c.callable;
            else
                return std::nullopt;
        },
        v);
}

// ---- Views, builders and names ----------------------------------------------

std::optional<TupleShape> tuple_shape(const SequenceItem& it) noexcept {
    // The rest of Star(One(n)), or null for any other item.
    auto rest_of = [](const SequenceItem& star) -> const SchemaNode* {
        const auto* s = star.get_if<item::Star>();
        const auto* one = s ? s->child->get_if<item::One>() : nullptr;
        return one ? one->node.get() : nullptr;
    };
    switch (it.tag()) {
        case ItemTag::Empty:
            return TupleShape{};
        case ItemTag::One:
            return TupleShape{std::span<const SequenceItem>(&it, 1), nullptr};
        case ItemTag::Star:
            if (const SchemaNode* rest = rest_of(it))
                return TupleShape{{}, rest};
            return std::nullopt;
        case ItemTag::Alt:
            return std::nullopt;
        case ItemTag::Concat: {
            const auto& children = it.get_if<item::Concat>()->children;
            std::size_t ones = 0;
            while (ones < children.size() && children[ones].tag() == ItemTag::One)
                ++ones;
            std::span<const SequenceItem> fixed(children.data(), ones);
            if (ones == children.size())
                return TupleShape{fixed, nullptr};
            // Only a Star over a One, and only as the last child, gives a rest.
            if (ones + 1 == children.size())
                if (const SchemaNode* rest = rest_of(children[ones]))
                    return TupleShape{fixed, rest};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

SchemaNode mapping_node(SchemaNode key, SchemaNode value) {
    node::Dict d;
    d.pairs.push_back(Pair{std::move(key), std::move(value)});
    return SchemaNode(std::move(d));
}

SequenceItem repeat_item(SchemaNode n) {
    return SequenceItem(item::Star{SequenceItem(item::One{std::move(n)})});
}

namespace {

struct KindNames {
    std::string_view name;
    std::string_view code;
};

constexpr std::array<KindNames, NODE_KIND_COUNT> KIND_NAMES{{
    {"anything", "anything"},
    {"any", "any"},
    {"nothing", "no_match"},
    {"None", "none_type"},
    {"bool", "bool_type"},
    {"int", "int_type"},
    {"float", "float_type"},
    {"str", "string_type"},
    {"bytes", "bytes_type"},
    {"literal", "literal_error"},
    {"list", "list_type"},  // a tuple Sequence answers below
    {"set", "set_type"},
    {"frozenset", "frozen_set_type"},
    {"dict", "dict_type"},
    {"union", "union_error"},
    {"intersection", "intersection_error"},
    {"complement", "unexpected_match"},
    {"instance", "instance_type"},
    {"object", "instance_type"},
    {"", ""},  // Constrained answers for its base
    {"value", "recursion"},
    {"recursive value", "unresolved_recursion"},
}};

const KindNames& names_of(const SchemaNode& n) noexcept {
    const SchemaNode* p = &n;
    while (const auto* c = p->get_if<node::Constrained>())
        p = c->base.get();
    if (const auto* s = p->get_if<node::Sequence>(); s && s->is_tuple) {
        static constexpr KindNames TUPLE{"tuple", "tuple_type"};
        return TUPLE;
    }
    return KIND_NAMES[static_cast<std::size_t>(p->kind())];
}

}  // namespace

std::string_view kind_name(const SchemaNode& n) noexcept { return names_of(n).name; }
std::string_view error_code(const SchemaNode& n) noexcept { return names_of(n).code; }

}  // namespace kestrum
