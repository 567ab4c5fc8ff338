#include "kestrum/schema.hpp"

#include <array>
#include <type_traits>

#include "kestrum/stack.hpp"

namespace kestrum {

namespace {

// Whether a node or an item still holds a subtree (one level is looked at).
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

bool has_children(const SchemaNode& n) noexcept {
    switch (n.kind()) {
        case NodeKind::Sequence:
            return has_children(n.as<node::Sequence>().item);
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

// Moves `from` into `to`, whose old content must hold no subtree: replacing it
// then frees nothing that could recurse.
void move_into(SchemaNode& to, SchemaNode& from) noexcept { to.v = std::move(from.v); }
void move_into(SequenceItem& to, SequenceItem& from) noexcept { to.v = std::move(from.v); }

// Destruction takes a tree apart one child at a time, with neither recursion nor
// allocation, so that a tree of any depth is freed on a bounded stack even when
// memory has run out. A node that still holds several subtrees waits on a chain
// while one of them is taken apart, and the chain is threaded through the very
// slot that subtree was taken from (pointer reversal); when the subtree is gone
// the node is taken off the chain and the slot, now empty, dropped. Nodes wait
// on one chain and items on another, each linked through slots of its own type;
// a node or item with a single child is dropped as soon as the child is out, and
// that is also how the walk passes from nodes to items (Sequence) and back (One).
// Every move goes into a slot that holds no subtree, so nothing is freed
// recursively on the way.
class Dismantler {
public:
    explicit Dismantler(SchemaNode& root) noexcept { move_into(nodes_.current, root); }
    explicit Dismantler(SequenceItem& root) noexcept : on_item_(true) { move_into(items_.current, root); }

    void run() noexcept {
        for (;;) {
            if (on_item_ ? step_item() : step_node())
                continue;
            if (!resume())
                return;
        }
    }

private:
    // The node or item being taken apart, the head of the chain of those that
    // wait, and the length of that chain; one side for nodes, one for items.
    template <class T>
    struct Side {
        T current;
        T chain;
        std::size_t waiting = 0;
    };

    template <class T>
    Side<T>& side() noexcept {
        if constexpr (std::is_same_v<T, SchemaNode>)
            return nodes_;
        else
            return items_;
    }

    Side<SchemaNode> nodes_;
    Side<SequenceItem> items_;
    bool on_item_ = false;

    // Takes one child out of the current node; false when it holds none.
    bool step_node() noexcept {
        SchemaNode& n = nodes_.current;
        switch (n.kind()) {
            case NodeKind::Sequence:
                move_into(items_.current, n.as<node::Sequence>().item);
                on_item_ = true;
                return true;
            case NodeKind::Set:
                return descend_only(n.as<node::Set>().element);
            case NodeKind::FrozenSet:
                return descend_only(n.as<node::FrozenSet>().element);
            case NodeKind::Complement:
                return descend_only(n.as<node::Complement>().inner);
            case NodeKind::Constrained:
                return descend_only(n.as<node::Constrained>().base);
            case NodeKind::Union:
                return descend_last(n.as<node::Union>().members);
            case NodeKind::Intersection:
                return descend_last(n.as<node::Intersection>().members);
            case NodeKind::Dict: {
                auto& pairs = n.as<node::Dict>().pairs;
                while (!pairs.empty()) {
                    Pair& p = pairs.back();
                    if (has_children(p.key) && !has_children(p.value)) {
                        // The link always goes into the value slot.
                        SchemaNode key(std::move(p.key));
                        move_into(p.key, p.value);
                        move_into(p.value, key);
                    }
                    if (has_children(p.value)) {
                        set_aside(p.value);
                        return true;
                    }
                    pairs.pop_back();
                }
                return descend_field(n.as<node::Dict>().fields);
            }
            case NodeKind::Object:
                return descend_field(n.as<node::Object>().attributes);
            default:
                return false;
        }
    }

    bool step_item() noexcept {
        SequenceItem& it = items_.current;
        switch (it.tag()) {
            case ItemTag::One: {
                Box<SchemaNode>& child = it.get_if<item::One>()->node;
                if (!child.get())
                    return false;
                move_into(nodes_.current, *child);
                child.reset();
                on_item_ = false;
                return true;
            }
            case ItemTag::Star:
                return descend_only(it.get_if<item::Star>()->child);
            case ItemTag::Concat:
                return descend_last(it.get_if<item::Concat>()->children);
            case ItemTag::Alt:
                return descend_last(it.get_if<item::Alt>()->children);
            case ItemTag::Empty:
                return false;
        }
        return false;
    }

    // The only child of the current node becomes the current node.
    template <class T>
    bool descend_only(Box<T>& child) noexcept {
        if (!child.get())
            return false;
        T inner(std::move(*child));
        child.reset();
        move_into(side<T>().current, inner);
        return true;
    }

    // Drops the trailing children that hold no subtree, then goes into the last
    // one: straight when it is the only one left, else leaving the current node
    // on its chain.
    template <class T>
    bool descend_last(std::vector<T>& children) noexcept {
        while (!children.empty() && !has_children(children.back()))
            children.pop_back();
        if (children.empty())
            return false;
        if (children.size() == 1) {
            T only(std::move(children.back()));
            move_into(side<T>().current, only);
            return true;
        }
        set_aside(children.back());
        return true;
    }

    bool descend_field(std::vector<Field>& fields) noexcept {
        while (!fields.empty() && !has_children(fields.back().node))
            fields.pop_back();
        if (fields.empty())
            return false;
        set_aside(fields.back().node);
        return true;
    }

    // The subtree in slot becomes current; the current node or item goes on its
    // chain, linked to the chain's earlier head through slot.
    template <class T>
    void set_aside(T& slot) noexcept {
        T child(std::move(slot));
        move_into(slot, side<T>().chain);
        move_into(side<T>().chain, side<T>().current);
        move_into(side<T>().current, child);
        ++side<T>().waiting;
    }

    // Takes the head of a chain back as the current node or item, with the
    // chain's earlier head taken back out of its link slot.
    bool resume() noexcept {
        if (nodes_.waiting > 0)
            take_back<SchemaNode>();
        else if (items_.waiting > 0)
            take_back<SequenceItem>();
        else
            return false;
        return true;
    }

    template <class T>
    void take_back() noexcept {
        Side<T>& s = side<T>();
        --s.waiting;
        on_item_ = std::is_same_v<T, SequenceItem>;
        move_into(s.current, s.chain);
        move_into(s.chain, link_slot(s.current));
    }

    // Where set_aside put the link of a node or item taken back: the slot of the
    // child it was left for, which is still its last one that holds a subtree.
    static SchemaNode& link_slot(SchemaNode& n) noexcept {
        switch (n.kind()) {
            case NodeKind::Union:
                return n.as<node::Union>().members.back();
            case NodeKind::Intersection:
                return n.as<node::Intersection>().members.back();
            case NodeKind::Object:
                return n.as<node::Object>().attributes.back().node;
            default: {
                auto& d = n.as<node::Dict>();
                return d.pairs.empty() ? d.fields.back().node : d.pairs.back().value;
            }
        }
    }

    static SequenceItem& link_slot(SequenceItem& it) noexcept {
        if (auto* c = it.get_if<item::Concat>())
            return c->children.back();
        return it.get_if<item::Alt>()->children.back();
    }
};

}  // namespace

// ---- SchemaNode and SequenceItem special members ---------------------------

namespace {

template <class T>
T& copy_assign(T& to, const T& from) {
    if (&to != &from)
        to = T(from);
    return to;
}

template <class T>
T& move_assign(T& to, T& from) noexcept {
    if (&to != &from) {
        T old(std::move(to));  // freed by the destructor, at any depth
        to.v = std::move(from.v);
    }
    return to;
}

template <class T>
void destroy(T& tree) noexcept {
    if (has_children(tree))
        Dismantler(tree).run();
}

}  // namespace

SchemaNode::SchemaNode(const SchemaNode& other) : OneOf(stack::with_stack([&] { return other.v; })) {}
SchemaNode& SchemaNode::operator=(const SchemaNode& other) { return copy_assign(*this, other); }
SchemaNode& SchemaNode::operator=(SchemaNode&& other) noexcept { return move_assign(*this, other); }
SchemaNode::~SchemaNode() { destroy(*this); }

SequenceItem::SequenceItem(const SequenceItem& other) : OneOf(stack::with_stack([&] { return other.v; })) {}
SequenceItem& SequenceItem::operator=(const SequenceItem& other) { return copy_assign(*this, other); }
SequenceItem& SequenceItem::operator=(SequenceItem&& other) noexcept { return move_assign(*this, other); }
SequenceItem::~SequenceItem() { destroy(*this); }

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

SequenceItem repeat_item(SchemaNode n) { return SequenceItem(item::Star{SequenceItem(item::One{std::move(n)})}); }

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
