/*
 * Checks node_count and node_depth, their item forms item_node_count and item_depth, node_storage,
 * and node_measures with precomputed pieces. The expected values fix the rules: each schema node
 * and each constraint adds one to the count, while sequence items add none. Each node level adds
 * one to the depth, and so does each item layer other than Empty, which adds nothing, and One,
 * which adds no level of its own. node_measures can take MeasuredPiece entries, each keyed by the
 * storage address a node owns, and uses their measures in place of walking that subtree. Chains a
 * million levels deep and unions of 200,000 members must be measured exactly.
 */
#include "kestrum/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kestrum;

namespace {

// Thin builders for the item alternatives, so cases read as nested calls; each moves its argument
// in.
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SequenceItem star(SequenceItem c) { return item::Star{std::move(c)}; }
SequenceItem concat(std::vector<SequenceItem> c) { return item::Concat{std::move(c)}; }
SequenceItem alt(std::vector<SequenceItem> c) { return item::Alt{std::move(c)}; }

// By the expected metrics, repeat_item(n) is a Star over One(n). That is why list[int] is 3 deep
// (Sequence, Star, Int) but only 2 nodes.
SchemaNode list_of(SchemaNode n) { return node::Sequence{false, repeat_item(std::move(n))}; }
// Only the is_tuple flag differs from list_of, and the item is taken as given, so a Concat
// supplies the positions.
SchemaNode tuple_of(SequenceItem it) { return node::Sequence{true, std::move(it)}; }

// Vectors built by moving: an initializer list would copy the deep subtree at
// every level.
template <class T, class... A>
std::vector<T> moved(A&&... xs) {
    std::vector<T> v;
    (v.push_back(T(std::forward<A>(xs))), ...);
    return v;
}

// One row of a node table: a name shown by SCOPED_TRACE on failure, the tree, and its expected
// count and depth.
struct NodeCase {
    const char* name;
    SchemaNode node;
    std::uint64_t count;
    std::uint64_t depth;
};

// Counts here are of schema nodes only, so an item tree without any One has count 0.
struct ItemCase {
    const char* name;
    SequenceItem item;
    std::uint64_t count;
    std::uint64_t depth;
};

}  // namespace

TEST(Metrics, NodesAsTheCompilerBuildsThem) {
    std::vector<NodeCase> cases;
    cases.push_back({"int", node::Int{}, 1, 1});
    cases.push_back({"list[int]", list_of(node::Int{}), 2, 3});
    // Concat is 1 plus its deepest child (One is 1), so 2, and the Sequence makes 3; the count is
    // Sequence, Int and Str.
    cases.push_back({"tuple[int, str]", tuple_of(concat({one(node::Int{}), one(node::Str{})})), 3, 3});
    // An empty Concat still adds a level but no node: 1 node, 2 levels.
    cases.push_back({"tuple[()]", tuple_of(concat({})), 1, 2});
    // mapping_node builds a Dict with no fields and one pair; the key and value sit one level
    // below the Dict, so 3 nodes over 2 levels.
    cases.push_back({"dict[str, int]", mapping_node(node::Str{}, node::Int{}), 3, 2});
    cases.push_back({"record with one int field", node::Dict{{Field{"a", node::Int{}, true}}, {}}, 2, 2});
    // Constraints add to the count but not to the depth: Constrained, Int and two constraints make
    // 4 nodes over 2 levels.
    cases.push_back(
        {"int with ge and le", node::Constrained{node::Int{}, {constraint::Ge{0}, constraint::Le{1}}}, 4, 2});
    cases.push_back({"union()", node::Union{}, 1, 1});
    // Each list wrap adds one node and two levels: outer Sequence 1, Star 1, inner list[int] 3, so
    // 5 deep and 3 nodes.
    cases.push_back({"list[list[int]]", list_of(list_of(node::Int{})), 3, 5});
    // Concat[One(Str), Star(One(Int))]: the Star branch is 2 deep, Concat 3, Sequence 4.
    cases.push_back({"tuple[str, *int]", tuple_of(concat({one(node::Str{}), star(one(node::Int{}))})), 3, 4});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node_count(c.node), c.count);
        EXPECT_EQ(node_depth(c.node), c.depth);
    }
}

// Every leaf kind and each slot a child can sit in: set element, complement inner, field node,
// pair key and value, members, object attributes, constrained base and constraints, sequence item.
TEST(Metrics, EveryKindAndChildSlot) {
    std::vector<NodeCase> cases;
    for (SchemaNode leaf : {SchemaNode(node::Anything{}), SchemaNode(node::Nothing{}), SchemaNode(node::Literal{3}),
                            SchemaNode(node::Instance{3}), SchemaNode(node::Ref{0}), SchemaNode(node::Placeholder{1})})
        cases.push_back({"leaf", std::move(leaf), 1, 1});
    cases.push_back({"set", node::Set{node::Int{}}, 2, 2});
    cases.push_back({"frozenset of set", node::FrozenSet{node::Set{node::Int{}}}, 3, 3});
    cases.push_back({"complement", node::Complement{list_of(node::Int{})}, 3, 4});
    cases.push_back({"empty dict", node::Dict{}, 1, 1});
    // The depth comes from the pair key, not the field: Dict, Set, Set, Int is 4 levels. The count
    // is Dict, the field's Int, three key nodes and the Str value, 6.
    cases.push_back({"deepest in a pair key",
                     node::Dict{{Field{"a", node::Int{}, true}},
                                {Pair{node::Set{SchemaNode(node::Set{node::Int{}})}, node::Str{}}}},
                     6, 4});
    // The deepest member is last, so the maximum must be taken over all members: 1 + 3 levels; the
    // count is 1 + 1 + 1 + 2.
    cases.push_back(
        {"deepest member last", node::Intersection{{node::Int{}, node::Str{}, list_of(node::Int{})}}, 5, 4});
    cases.push_back({"object without attributes", node::Object{1, {}}, 1, 1});
    // Attributes count like fields: Object, Int, Set and its Int make 4, and the Set branch gives
    // depth 3.
    cases.push_back({"object attributes",
                     node::Object{1, {Field{"x", node::Int{}, true}, Field{"y", node::Set{node::Int{}}, false}}}, 4,
                     3});
    cases.push_back({"constrained without constraints", node::Constrained{node::Int{}, {}}, 2, 2});
    // Two Constrained layers, the Int and three constraints count as 6; the depth follows only the
    // base chain, 3.
    cases.push_back({"constrained over constrained",
                     node::Constrained{node::Constrained{node::Int{}, {constraint::MinLen{1}}},
                                       {constraint::Regex{"a"}, constraint::MaxLen{3}}},
                     6, 3});
    // Empty contributes no node and no level, leaving the Sequence alone at 1 and 1.
    cases.push_back({"list of Empty", node::Sequence{false, item::Empty{}}, 1, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node_count(c.node), c.count);
        EXPECT_EQ(node_depth(c.node), c.depth);
    }
}

// Star(Empty) is 1 deep with no nodes, and One(Int) is 1 deep only because the Int is.
TEST(Metrics, Items) {
    std::vector<ItemCase> cases;
    cases.push_back({"Empty", item::Empty{}, 0, 0});
    cases.push_back({"Star(Empty)", star(item::Empty{}), 0, 1});
    cases.push_back({"One(Int)", one(node::Int{}), 1, 1});
    cases.push_back({"Concat[]", concat({}), 0, 1});
    cases.push_back({"Alt[]", alt({}), 0, 1});
    cases.push_back({"Star(One(Int))", star(one(node::Int{})), 1, 2});
    cases.push_back({"Star(Star(Empty))", star(star(item::Empty{})), 0, 2});
    // Alt is 1 plus its deepest child: Concat is 2 and One(list[int]) is 3, so 4. The count is
    // Int, Str, the Sequence and its Int.
    cases.push_back({"Alt of Concat and One",
                     alt({concat({one(node::Int{}), one(node::Str{})}), one(list_of(node::Int{}))}), 4, 4});
    // The deep child comes first here and the Str after it, so the maximum is not simply the last
    // child's.
    cases.push_back({"Concat deepest first", concat({star(star(one(node::Int{}))), one(node::Str{})}), 2, 4});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item_node_count(c.item), c.count);
        EXPECT_EQ(item_depth(c.item), c.depth);
        // As the contents of a list, one node and one level more.
        SchemaNode list = node::Sequence{false, c.item};
        EXPECT_EQ(node_count(list), c.count + 1);
        EXPECT_EQ(node_depth(list), c.depth + 1);
    }
}

// Members alternate list[int] (2 nodes, 3 levels) at even i and a Literal at odd i. That gives 1 +
// 100,000 × 2 + 100,000 = 1 + WIDTH/2 + WIDTH nodes, and a depth of 1 + 3.
TEST(Metrics, WideTrees) {
    constexpr std::uint64_t WIDTH = 200'000;
    node::Union u;
    for (std::uint64_t i = 0; i < WIDTH; ++i)
        u.members.push_back(i % 2 ? SchemaNode(node::Literal{i}) : list_of(node::Int{}));
    const SchemaNode n = std::move(u);
    EXPECT_EQ(node_count(n), 1 + WIDTH / 2 + WIDTH);
    EXPECT_EQ(node_depth(n), 4u);

    // Bulk constraints: the Constrained and the Int plus one per constraint, WIDTH + 2.
    std::vector<Constraint> many(WIDTH, Constraint(constraint::MinLen{1}));
    EXPECT_EQ(node_count(node::Constrained{node::Int{}, std::move(many)}), WIDTH + 2);
}

// Nodes holding children out of line report a non-null address from node_storage; leaves, an empty
// Dict and an empty Union report null. A move keeps the address, which lets a measured piece be
// found again after its subtree is moved into a parent.
TEST(Metrics, StorageMovesWithTheNode) {
    std::vector<SchemaNode> nodes;
    nodes.push_back(list_of(node::Int{}));
    nodes.push_back(node::Dict{{}, {Pair{node::Str{}, node::Int{}}}});
    nodes.push_back(node::Constrained{node::Int{}, {}});
    nodes.push_back(tuple_of(concat({one(node::Int{})})));
    for (SchemaNode& n : nodes) {
        const void* storage = node_storage(n);
        ASSERT_NE(storage, nullptr);
        SchemaNode moved_to = std::move(n);
        EXPECT_EQ(node_storage(moved_to), storage);
        EXPECT_NE(node_storage(SchemaNode(moved_to)), storage);  // a copy owns storage of its own
    }
    for (const SchemaNode& leaf :
         {SchemaNode(node::Int{}), SchemaNode(node::Literal{1}), SchemaNode(node::Dict{}), SchemaNode(node::Union{})})
        EXPECT_EQ(node_storage(leaf), nullptr);
}

TEST(Metrics, MeasuredPiecesAreTakenAsGiven) {
    // The pieces are found wherever they lie and are not entered, so made-up
    // measures show through; a subtree that is no piece is walked.
    SchemaNode a = list_of(node::Int{});
    SchemaNode b = node::Set{node::Str{}};
    SchemaNode c = node::Set{node::Str{}};
    // a is said to be 10 nodes over 7 levels and b 20 over 1, numbers no walk would give. c has
    // the same shape as b but owns other storage, so it matches no piece and is walked.
    std::vector<MeasuredPiece> pieces{{node_storage(a), {10, 7}}, {node_storage(b), {20, 1}}};
    // Pieces are sorted by storage address before every call here that passes several.
    std::ranges::sort(pieces, std::less<>{}, &MeasuredPiece::storage);
    const SchemaNode n = node::Union{moved<SchemaNode>(node::Complement{std::move(b)}, std::move(a), std::move(c))};
    const NodeMeasures m = node_measures(n, pieces);
    // Union 1, Complement 1, then b's 20 and a's 10 as given, and c walked as Set and Str for 2.
    // The depth is the Union over a's claimed 7; the Complement branch is only 2.
    EXPECT_EQ(m.count, 1 + 1 + 20 + 10 + 2);
    EXPECT_EQ(m.depth, 1 + 7);
    // A piece passed on as it is: the node is the piece.
    const MeasuredPiece self[] = {{node_storage(n), {5, 3}}};
    EXPECT_EQ(node_measures(n, self).count, 5u);
}

// Two in three fields are list[int], recorded as pieces with their own true measures. The Str
// fields own no storage and are left out, so the walk mixes pieces with walked subtrees and must
// still match the full measure.
TEST(Metrics, ManyMeasuredPieces) {
    constexpr std::uint64_t WIDTH = 10'000;
    node::Dict d;
    std::vector<MeasuredPiece> pieces;
    for (std::uint64_t i = 0; i < WIDTH; ++i) {
        SchemaNode field = i % 3 ? list_of(node::Int{}) : SchemaNode(node::Str{});
        if (const void* storage = node_storage(field))
            pieces.push_back({storage, node_measures(field)});
        d.fields.push_back(Field{"f", std::move(field), true});
    }
    std::ranges::sort(pieces, std::less<>{}, &MeasuredPiece::storage);
    const SchemaNode n = std::move(d);
    const NodeMeasures whole = node_measures(n);
    const NodeMeasures m = node_measures(n, pieces);
    EXPECT_EQ(m.count, whole.count);
    EXPECT_EQ(m.depth, whole.depth);
}

// Chains far deeper than the schema limits are measured exactly, without
// overflowing the stack, so that they can be rejected with their true size.
struct DeepCase {
    // What one wrap adds per level; the Int at the bottom supplies the leading 1 in both totals.
    const char* name;
    std::uint64_t count_per_level;
    std::uint64_t depth_per_level;
};

class DeepMetrics : public ::testing::TestWithParam<DeepCase> {};

// One level of the shape over n.
SchemaNode wrap(const std::string& shape, SchemaNode n) {
    if (shape == "complement")
        return node::Complement{std::move(n)};
    if (shape == "set")
        return node::Set{std::move(n)};
    if (shape == "union")
        return node::Union{moved<SchemaNode>(std::move(n), node::NoneType{})};
    if (shape == "list")
        return list_of(std::move(n));
    // The deep child is the second position, after a Str, so at each level the walk must go past
    // an earlier sibling.
    if (shape == "tuple")
        return tuple_of(concat(moved<SequenceItem>(one(node::Str{}), one(std::move(n)))));
    if (shape == "record")
        return node::Dict{moved<Field>(Field{"k", std::move(n), true}), {}};
    if (shape == "mapping")
        return mapping_node(node::Str{}, std::move(n));
    if (shape == "object")
        return node::Object{0, moved<Field>(Field{"k", std::move(n), true})};
    // Any shape not named above, "constrained" included, lands here: one Constrained with a
    // MinLen, two nodes but one level.
    return node::Constrained{std::move(n), {constraint::MinLen{1}}};
}

TEST_P(DeepMetrics, MeasuresAtAnyDepth) {
    constexpr std::uint64_t DEPTH = 1'000'000;
    const std::string shape = GetParam().name;
    SchemaNode n = node::Int{};
    for (std::uint64_t i = 0; i < DEPTH; ++i)
        n = wrap(shape, std::move(n));
    // With list, for instance, the depth reaches 1 + 1,000,000 × 2.
    EXPECT_EQ(node_count(n), 1 + DEPTH * GetParam().count_per_level);
    EXPECT_EQ(node_depth(n), 1 + DEPTH * GetParam().depth_per_level);
}

// As the compiler measures: each level once it is built, from the measures of
// the level below, taken when that was built and moved in since.
TEST_P(DeepMetrics, MeasuredLevelByLevel) {
    // Only 300 levels, since each step also runs a full node_measures walk, making the work grow
    // with the square of the depth.
    constexpr std::uint64_t DEPTH = 300;
    const std::string shape = GetParam().name;
    SchemaNode n = node::Int{};
    NodeMeasures below = node_measures(n);
    for (std::uint64_t i = 0; i < DEPTH; ++i) {
        // Read before the move: this is the address the new level will hold, so the last measures
        // can be offered as the piece for that child. At the first step the Int owns none, so the
        // level is measured whole.
        const void* storage = node_storage(n);
        n = wrap(shape, std::move(n));
        const MeasuredPiece pieces[] = {{storage, below}};
        below = storage ? node_measures(n, pieces) : node_measures(n);
        const NodeMeasures whole = node_measures(n);
        ASSERT_EQ(below.count, whole.count);
        ASSERT_EQ(below.depth, whole.depth);
    }
    EXPECT_EQ(below.count, 1 + DEPTH * GetParam().count_per_level);
    EXPECT_EQ(below.depth, 1 + DEPTH * GetParam().depth_per_level);
}

// Union adds the NoneType, mapping the Str key, tuple the Str position, and constrained its
// MinLen. List and tuple add two levels through their Star or Concat layer.
INSTANTIATE_TEST_SUITE_P(Shapes, DeepMetrics,
                         ::testing::Values(DeepCase{"complement", 1, 1}, DeepCase{"set", 1, 1}, DeepCase{"union", 2, 1},
                                           DeepCase{"list", 1, 2}, DeepCase{"tuple", 2, 2}, DeepCase{"record", 1, 1},
                                           DeepCase{"mapping", 2, 1}, DeepCase{"object", 1, 1},
                                           DeepCase{"constrained", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Layers alternate Alt(Empty, it) and Star(it), and neither holds a node. The count stays at the
// Int's 1, while each layer adds a level over One(Int)'s 1.
TEST(DeepMetrics, NestedItems) {
    constexpr std::uint64_t DEPTH = 1'000'000;
    SequenceItem it = one(node::Int{});
    for (std::uint64_t i = 0; i < DEPTH; ++i)
        it = i % 2 ? star(std::move(it)) : alt(moved<SequenceItem>(item::Empty{}, std::move(it)));
    EXPECT_EQ(item_node_count(it), 1u);
    EXPECT_EQ(item_depth(it), DEPTH + 1);
}
