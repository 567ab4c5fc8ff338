// The schema graph: an owned tree of SchemaNode values of 22 kinds. Sequence
// contents are SequenceItem expressions, record keys are Fields, the other keys
// of a dict are key/value Pairs, refinements are Constraints. The graph holds no
// Python object: constants are named by their index in a validator's constants
// pool, recursive bodies by their index in its definitions.
//
// Nodes are values: a node owns its children, copying copies the subtree, and
// copies and destruction are safe at any depth.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrum {

using Index = std::uint64_t;

// Declaration order is the rank of the kind: the first key of the order of nodes.
enum class NodeKind : std::uint8_t {
    Anything,
    Any,
    Nothing,
    NoneType,
    Bool,
    Int,
    Float,
    Str,
    Bytes,
    Literal,
    Sequence,
    Set,
    FrozenSet,
    Dict,
    Union,
    Intersection,
    Complement,
    Instance,
    Object,
    Constrained,
    Ref,
    Placeholder,
};
inline constexpr std::size_t NODE_KIND_COUNT = 22;

// An owning pointer with value semantics: copying copies the pointee. Only a
// moved-from Box is empty, and then it may only be destroyed or assigned to.
template <class T>
class Box {
public:
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Box>)
    Box(U&& value) : p_(std::make_unique<T>(std::forward<U>(value))) {}
    Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other)
            p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() noexcept { return *p_; }
    const T& operator*() const noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }
    T* get() noexcept { return p_.get(); }
    const T* get() const noexcept { return p_.get(); }
    // Frees the pointee; the Box is empty afterwards.
    void reset() noexcept { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};

struct SchemaNode;
struct SequenceItem;
struct Field;
struct Pair;

// Whether T is one of the alternatives of a variant, decided without asking
// whether the variant is constructible (which would recurse through the tree).
template <class T, class V>
inline constexpr bool is_alternative_of = false;
template <class T, class... A>
inline constexpr bool is_alternative_of<T, std::variant<A...>> = (std::is_same_v<T, A> || ...);

// One of several alternatives, with typed access: what SequenceItem,
// Constraint and SchemaNode are made of. The index of the variant is the
// item's tag, the constraint's tag or the node's kind.
template <class... A>
struct OneOf {
    using Variant = std::variant<A...>;
    Variant v;

    template <class T>
        requires is_alternative_of<std::remove_cvref_t<T>, Variant>
    OneOf(T&& alt) : v(std::forward<T>(alt)) {}

    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&v);
    }
    template <class T>
    T* get_if() noexcept {
        return std::get_if<T>(&v);
    }

protected:
    // For the deep copies of SequenceItem and SchemaNode.
    explicit OneOf(Variant&& value) noexcept : v(std::move(value)) {}
};

// ---- Sequence items: a regular expression over element nodes ---------------

namespace item {
struct Empty {};
struct One {
    Box<SchemaNode> node;
};
struct Concat {
    std::vector<SequenceItem> children;
};
struct Alt {
    std::vector<SequenceItem> children;
};
struct Star {
    Box<SequenceItem> child;
};
}  // namespace item

enum class ItemTag : std::uint8_t { Empty, One, Concat, Alt, Star };

struct SequenceItem : OneOf<item::Empty, item::One, item::Concat, item::Alt, item::Star> {
    using OneOf::OneOf;
    SequenceItem() : OneOf(item::Empty{}) {}
    // Copies and destruction safe at any depth (schema.cpp), as for SchemaNode.
    SequenceItem(const SequenceItem& other);
    SequenceItem(SequenceItem&& other) noexcept = default;
    SequenceItem& operator=(const SequenceItem& other);
    SequenceItem& operator=(SequenceItem&& other) noexcept;
    ~SequenceItem();

    ItemTag tag() const noexcept { return static_cast<ItemTag>(v.index()); }
};

// ---- Constraints: refinements of a Constrained node -------------------------

namespace constraint {
struct Ge {
    Index bound;
};
struct Gt {
    Index bound;
};
struct Le {
    Index bound;
};
struct Lt {
    Index bound;
};
struct MinLen {
    std::uint64_t length;
};
struct MaxLen {
    std::uint64_t length;
};
struct MultipleOf {
    Index divisor;
};
struct Predicate {
    Index callable;
};
struct Regex {
    std::string pattern;
};
}  // namespace constraint

enum class ConstraintTag : std::uint8_t { Ge, Gt, Le, Lt, MinLen, MaxLen, MultipleOf, Predicate, Regex };

struct Constraint : OneOf<constraint::Ge, constraint::Gt, constraint::Le, constraint::Lt, constraint::MinLen,
                          constraint::MaxLen, constraint::MultipleOf, constraint::Predicate, constraint::Regex> {
    using OneOf::OneOf;

    ConstraintTag tag() const noexcept { return static_cast<ConstraintTag>(v.index()); }
    // The pool index of Ge, Gt, Le, Lt, MultipleOf and Predicate; none otherwise.
    std::optional<Index> pool_index() const noexcept;
};

// ---- Node payloads, one per kind -------------------------------------------

namespace node {
struct Anything {};
struct Any {};
struct Nothing {};
struct NoneType {};
struct Bool {};
struct Int {};
struct Float {};
struct Str {};
struct Bytes {};
struct Literal {
    Index index;
};
struct Sequence {
    bool is_tuple;
    SequenceItem item;
};
struct Set {
    Box<SchemaNode> element;
};
struct FrozenSet {
    Box<SchemaNode> element;
};
struct Dict {
    std::vector<Field> fields;
    std::vector<Pair> pairs;
};
struct Union {
    std::vector<SchemaNode> members;
};
struct Intersection {
    std::vector<SchemaNode> members;
};
struct Complement {
    Box<SchemaNode> inner;
};
struct Instance {
    Index cls;
};
struct Object {
    Index cls;
    std::vector<Field> attributes;
};
struct Constrained {
    Box<SchemaNode> base;
    std::vector<Constraint> constraints;
};
struct Ref {
    Index index;
};
struct Placeholder {
    Index id;
};
}  // namespace node

// Alternatives in the order of NodeKind: the index of the variant is the kind.
struct SchemaNode : OneOf<node::Anything, node::Any, node::Nothing, node::NoneType, node::Bool, node::Int, node::Float,
                          node::Str, node::Bytes, node::Literal, node::Sequence, node::Set, node::FrozenSet, node::Dict,
                          node::Union, node::Intersection, node::Complement, node::Instance, node::Object,
                          node::Constrained, node::Ref, node::Placeholder> {
    using OneOf::OneOf;
    SchemaNode() : OneOf(node::Anything{}) {}
    // A copy is made on a stack deep enough for the subtree, and destruction
    // takes the tree apart without recursion (schema.cpp).
    SchemaNode(const SchemaNode& other);
    SchemaNode(SchemaNode&& other) noexcept = default;
    SchemaNode& operator=(const SchemaNode& other);
    SchemaNode& operator=(SchemaNode&& other) noexcept;
    ~SchemaNode();

    NodeKind kind() const noexcept { return static_cast<NodeKind>(v.index()); }
    template <class T>
    const T& as() const {
        return std::get<T>(v);
    }
    template <class T>
    T& as() {
        return std::get<T>(v);
    }
};

static_assert(std::variant_size_v<SchemaNode::Variant> == NODE_KIND_COUNT);

// A declared record key, or a named attribute of an Object.
struct Field {
    std::string name;
    SchemaNode node;
    bool required;
};

// One element of a Dict's pairs: a key node and its value node.
struct Pair {
    SchemaNode key;
    SchemaNode value;
};

// ---- The TupleShape view ---------------------------------------------------

// A sequence item seen as fixed leading positions and an optional repeated
// rest. Borrows from the item it was taken from and allocates nothing, so a
// check can take it for every list it meets.
struct TupleShape {
    std::span<const SequenceItem> fixed;  // the One items of the leading positions, in order
    const SchemaNode* rest = nullptr;

    std::size_t prefix_size() const noexcept { return fixed.size(); }
    // The node of leading position i, for i below prefix_size().
    const SchemaNode& prefix(std::size_t i) const noexcept { return *fixed[i].get_if<item::One>()->node; }
    // The node that position i must match: a leading node, else the rest;
    // null past the leading positions of a shape without a rest.
    const SchemaNode* at(std::uint64_t i) const noexcept { return i < fixed.size() ? &prefix(i) : rest; }
    // Whether a sequence of n elements has a length that fits the shape.
    bool fits_length(std::uint64_t n) const noexcept { return rest ? n >= fixed.size() : n == fixed.size(); }
};

std::optional<TupleShape> tuple_shape(const SequenceItem& item) noexcept;

// dict[key, value]: no fields and the one pair.
SchemaNode mapping_node(SchemaNode key, SchemaNode value);

// Any number of elements of node: Star(One(node)).
SequenceItem repeat_item(SchemaNode node);

// The name of a node's kind ("int", "list", "None", ...) and the code of a
// value of the wrong type ("int_type", ...); a Constrained node answers for its base.
std::string_view kind_name(const SchemaNode& node) noexcept;
std::string_view error_code(const SchemaNode& node) noexcept;

}  // namespace kestrum
