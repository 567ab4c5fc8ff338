/*
 * Tests three operations on schema trees. Binding a placeholder id rewrites matching Placeholders
 * to Refs. The unguarded-occurrence check asks whether a Ref is reachable without passing through
 * a container. Importing moves pool indices through a remap table and shifts Refs by an offset.
 * The short builder functions make the case tables readable. The parameterized suites check each
 * node kind, that inputs stay unchanged, and that 200,000-level chains are handled. Those chains
 * are inspected here with loops, not recursion.
 */
#include "kestrum/recursion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kestrum/order.hpp"

using namespace kestrum;

namespace {

SchemaNode int_() { return node::Int{}; }
SchemaNode str_() { return node::Str{}; }
SchemaNode ref(Index i) { return node::Ref{i}; }
SchemaNode ph(Index id) { return node::Placeholder{id}; }
SchemaNode lit(Index i) { return node::Literal{i}; }
SchemaNode inst(Index i) { return node::Instance{i}; }
SchemaNode uni(std::vector<SchemaNode> m) { return node::Union{std::move(m)}; }
SchemaNode inter(std::vector<SchemaNode> m) { return node::Intersection{std::move(m)}; }
SchemaNode comp(SchemaNode n) { return node::Complement{std::move(n)}; }
SchemaNode set_of(SchemaNode n) { return node::Set{std::move(n)}; }
SchemaNode fset_of(SchemaNode n) { return node::FrozenSet{std::move(n)}; }
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SequenceItem star(SequenceItem i) { return item::Star{std::move(i)}; }
SequenceItem concat(std::vector<SequenceItem> c) { return item::Concat{std::move(c)}; }
SequenceItem alt(std::vector<SequenceItem> c) { return item::Alt{std::move(c)}; }
// A list is a non-tuple Sequence whose item comes from repeat_item; bottom expects that item to be
// a Star holding a One.
SchemaNode list_of(SchemaNode n) { return node::Sequence{false, repeat_item(std::move(n))}; }
SchemaNode seq(bool is_tuple, SequenceItem i) { return node::Sequence{is_tuple, std::move(i)}; }
SchemaNode dict(std::vector<Field> f, std::vector<Pair> p) { return node::Dict{std::move(f), std::move(p)}; }
SchemaNode obj(Index cls, std::vector<Field> a) { return node::Object{cls, std::move(a)}; }
SchemaNode constrained(SchemaNode base, std::vector<Constraint> c) {
    return node::Constrained{std::move(base), std::move(c)};
}

// Long chains of single children, built and inspected without recursion.
constexpr int DEEP = 200'000;

// Each pass moves the tree built so far into a new Complement, so the result is DEEP Complements
// over the leaf.
SchemaNode deep_complements(SchemaNode leaf) {
    for (int i = 0; i < DEEP; ++i)
        leaf = comp(std::move(leaf));
    return leaf;
}

SchemaNode deep_lists(SchemaNode leaf) {
    for (int i = 0; i < DEEP; ++i)
        leaf = list_of(std::move(leaf));
    return leaf;
}

// Follows Complements and list Sequences down to the first other node and
// counts the levels passed.
const SchemaNode& bottom(const SchemaNode& n, int& levels) {
    // A pointer walk keeps inspection of a 200,000-level chain from using one call frame per
    // level.
    const SchemaNode* p = &n;
    levels = 0;
    for (;;) {
        if (const auto* c = p->get_if<node::Complement>()) {
            p = c->inner.get();
        } else if (const auto* s = p->get_if<node::Sequence>()) {
            // A list Sequence counts as one level even though the walk passes through its Star and
            // its One to reach the element node.
            p = s->item.get_if<item::Star>()->child->get_if<item::One>()->node.get();
        } else {
            // The first node that is neither a Complement nor a Sequence ends the walk. For
            // deep_lists(ph(7)) after binding, this returns Ref(2) with levels equal to DEEP.
            return *p;
        }
        ++levels;
    }
}

}  // namespace

// ---- bind_placeholder ------------------------------------------------------

struct BindCase {
    // The name is printed by PrintTo and also becomes the generated test name's suffix.
    std::string name;
    SchemaNode input;
    SchemaNode expected;
};

// gtest calls PrintTo to show a parameter; printing only the name keeps failure output to one
// word.
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class BindPlaceholder : public testing::TestWithParam<BindCase> {};

// Every case binds id 7 to index 2.
TEST_P(BindPlaceholder, BindsEveryMentionOfTheId) {
    const BindCase& c = GetParam();
    // The copy lets the second check confirm that bind_placeholder builds a new tree and leaves
    // its argument unchanged.
    const SchemaNode before = c.input;
    EXPECT_TRUE(node_eq(bind_placeholder(c.input, 7, 2), c.expected));
    EXPECT_TRUE(node_eq(c.input, before)) << "the input was changed";
}

// Only a Placeholder with id 7 becomes Ref(2). Ref(7), Literal(7), Instance(7), an Object of class
// 7 and Ge{7} all keep 7, because those numbers are not placeholder ids. Placeholder 8 and the
// leaf kinds pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BindPlaceholder,
    testing::Values(BindCase{"placeholder", ph(7), ref(2)}, BindCase{"other_placeholder", ph(8), ph(8)},
                    BindCase{"union_of_both", uni({ph(7), ph(8)}), uni({ref(2), ph(8)})},
                    BindCase{"ref_keeps_index", ref(7), ref(7)},
                    BindCase{"literal_and_instance_are_not_ids", uni({lit(7), inst(7)}), uni({lit(7), inst(7)})},
                    BindCase{"leaves", inter({int_(), node::Nothing{}, node::Anything{}}),
                             inter({int_(), node::Nothing{}, node::Anything{}})},
                    BindCase{"list", list_of(ph(7)), list_of(ref(2))},
                    BindCase{"tuple_every_variant",
                             seq(true, concat({one(ph(7)), alt({item::Empty{}, one(ph(7))}), star(one(ph(8)))})),
                             seq(true, concat({one(ref(2)), alt({item::Empty{}, one(ref(2))}), star(one(ph(8)))}))},
                    BindCase{"set_frozenset_complement", uni({set_of(ph(7)), fset_of(ph(7)), comp(ph(7))}),
                             uni({set_of(ref(2)), fset_of(ref(2)), comp(ref(2))})},
                    BindCase{"dict_fields_and_pairs",
                             dict({{"b", ph(7), false}, {"a", int_(), true}}, {{ph(7), str_()}, {str_(), ph(7)}}),
                             dict({{"b", ref(2), false}, {"a", int_(), true}}, {{ref(2), str_()}, {str_(), ref(2)}})},
                    BindCase{"object_keeps_class", obj(7, {{"x", ph(7), true}}), obj(7, {{"x", ref(2), true}})},
                    BindCase{"constrained_keeps_constraints",
                             constrained(ph(7), {constraint::Ge{7}, constraint::Regex{"a+"}}),
                             constrained(ref(2), {constraint::Ge{7}, constraint::Regex{"a+"}})}),
    [](const auto& info) { return info.param.name; });

TEST(BindPlaceholderParts, ItemAndMembers) {
    // The item and member-list forms apply the same binding. Placeholder 1 keeps its id, and the
    // list keeps its length and order.
    EXPECT_TRUE(item_eq(bind_placeholder_item(star(one(ph(7))), 7, 2), star(one(ref(2)))));
    std::vector<SchemaNode> bound = bind_placeholder_members({ph(7), comp(ph(7)), ph(1)}, 7, 2);
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_TRUE(node_eq(bound[0], ref(2)));
    EXPECT_TRUE(node_eq(bound[1], comp(ref(2))));
    EXPECT_TRUE(node_eq(bound[2], ph(1)));
}

// ---- occurs_unguarded ------------------------------------------------------

struct OccursCase {
    std::string name;
    SchemaNode node;
    bool expected;
};

void PrintTo(const OccursCase& c, std::ostream* os) { *os << c.name; }

class OccursUnguarded : public testing::TestWithParam<OccursCase> {};

// Every case asks about Ref(3) with guarded false, as recursive does.
TEST_P(OccursUnguarded, ReachesTheRefOnlyWithoutAContainer) {
    const OccursCase& c = GetParam();
    // Starting with guarded true means a container has already been passed, so no case may report
    // an occurrence.
    EXPECT_EQ(occurs_unguarded(c.node, 3, false), c.expected);
    // A call that starts guarded never answers true.
    EXPECT_FALSE(occurs_unguarded(c.node, 3, true));
}

// In each case Ref(3) is reached through Unions, Intersections, Complements and Constrained only.
// The last case shows that a guarded member does not hide an unguarded sibling.
INSTANTIATE_TEST_SUITE_P(
    NotContractive, OccursUnguarded,
    testing::Values(OccursCase{"ref_itself", ref(3), true}, OccursCase{"in_union", uni({int_(), ref(3)}), true},
                    OccursCase{"in_intersection", inter({int_(), ref(3)}), true},
                    OccursCase{"in_complement", comp(ref(3)), true},
                    OccursCase{"under_constrained", constrained(ref(3), {constraint::MinLen{1}}), true},
                    OccursCase{"through_all_four", comp(uni({int_(), inter({constrained(ref(3), {})})})), true},
                    OccursCase{"after_a_guarded_member", uni({list_of(ref(3)), ref(3)}), true}),
    [](const auto& info) { return info.param.name; });

// Here Ref(3) sits only below a Sequence, Set, FrozenSet, Dict or Object, or is absent. Ref(4) and
// Ref(2) are not followed into their definitions. The number 3 inside Literal, Instance,
// Placeholder or an Object class is not a Ref, and an empty Union has no members to reach.
INSTANTIATE_TEST_SUITE_P(
    Contractive, OccursUnguarded,
    testing::Values(OccursCase{"list_of_itself", list_of(ref(3)), false},
                    OccursCase{"tuple_element", seq(true, concat({one(int_()), alt({one(ref(3))})})), false},
                    OccursCase{"set_guards_union", set_of(uni({ref(3), int_()})), false},
                    OccursCase{"frozenset", fset_of(ref(3)), false},
                    OccursCase{"dict_field", dict({{"a", ref(3), true}}, {}), false},
                    OccursCase{"dict_pair_key", dict({}, {{ref(3), int_()}}), false},
                    OccursCase{"object_attribute", obj(0, {{"a", ref(3), true}}), false},
                    OccursCase{"other_definition_not_followed", uni({ref(4), comp(ref(2))}), false},
                    OccursCase{"indices_that_are_not_refs", uni({lit(3), inst(3), ph(3), obj(3, {})}), false},
                    OccursCase{"empty_union", uni({}), false}),
    [](const auto& info) { return info.param.name; });

TEST(OccursUnguardedItem, TakesElementNodesWithTheGivenFlag) {
    EXPECT_TRUE(occurs_unguarded_item(one(ref(3)), 3, false));
    // Star, Alt and Concat do not guard by themselves. The element node inside One is checked with
    // the flag given, so the Ref under the Union is found.
    EXPECT_TRUE(occurs_unguarded_item(star(alt({item::Empty{}, concat({one(uni({ref(3)}))})})), 3, false));
    EXPECT_FALSE(occurs_unguarded_item(star(one(ref(3))), 3, true));
    // The list around Ref(3) guards it, and Ref(4) is a different definition.
    EXPECT_FALSE(occurs_unguarded_item(concat({one(list_of(ref(3))), one(ref(4))}), 3, false));
    // Empty contains no nodes, so the answer is false.
    EXPECT_FALSE(occurs_unguarded_item(item::Empty{}, 3, false));
}

// ---- import_node -----------------------------------------------------------

struct ImportCase {
    std::string name;
    SchemaNode input;
    SchemaNode expected;
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class ImportNode : public testing::TestWithParam<ImportCase> {};

// Pool index i maps to REMAP[i] for i below 4; any higher index is kept.
const std::vector<Index> REMAP{5, 6, 7, 9};

// Every case imports with remap [5, 6, 7, 9] and offset 4.
TEST_P(ImportNode, TranslatesPoolIndicesAndShiftsRefs) {
    const ImportCase& c = GetParam();
    const SchemaNode before = c.input;
    EXPECT_TRUE(node_eq(import_node(c.input, REMAP, 4), c.expected));
    EXPECT_TRUE(node_eq(c.input, before)) << "the input was changed";
}

// Worked mappings: Literal 3 becomes REMAP[3] = 9; Literal 4 is past the table and stays 4; the
// Object class 0 becomes 5; Ref(0) plus offset 4 becomes Ref(4). Among constraints, Ge, Gt, Le,
// Lt, MultipleOf and Predicate values are remapped. MinLen, MaxLen and Regex keep their values.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImportNode,
    testing::Values(ImportCase{"literal", lit(3), lit(9)}, ImportCase{"index_past_remap_kept", lit(4), lit(4)},
                    ImportCase{"instance", inst(1), inst(6)},
                    ImportCase{"object", obj(0, {{"a", lit(2), false}}), obj(5, {{"a", lit(7), false}})},
                    ImportCase{"ref_shifted", ref(0), ref(4)}, ImportCase{"placeholder_kept", ph(1), ph(1)},
                    ImportCase{"leaves", uni({node::Any{}, node::Bytes{}}), uni({node::Any{}, node::Bytes{}})},
                    ImportCase{
                        "constraints",
                        constrained(lit(0), {constraint::Ge{0}, constraint::Gt{1}, constraint::Le{2}, constraint::Lt{3},
                                             constraint::MinLen{3}, constraint::MaxLen{1}, constraint::MultipleOf{1},
                                             constraint::Predicate{2}, constraint::Regex{"[0-3]"}}),
                        constrained(lit(5), {constraint::Ge{5}, constraint::Gt{6}, constraint::Le{7}, constraint::Lt{9},
                                             constraint::MinLen{3}, constraint::MaxLen{1}, constraint::MultipleOf{6},
                                             constraint::Predicate{7}, constraint::Regex{"[0-3]"}})},
                    ImportCase{"containers",
                               inter({seq(true, concat({one(lit(1)), star(one(ref(1)))})), set_of(inst(0)),
                                      fset_of(ref(2)), comp(lit(2))}),
                               inter({seq(true, concat({one(lit(6)), star(one(ref(5)))})), set_of(inst(5)),
                                      fset_of(ref(6)), comp(lit(7))})},
                    ImportCase{"dict", dict({{"k", lit(0), true}}, {{lit(1), ref(0)}}),
                               dict({{"k", lit(5), true}}, {{lit(6), ref(4)}})}),
    [](const auto& info) { return info.param.name; });

TEST(ImportNodeRemap, ShortRemapKeepsIndicesPastItsEnd) {
    // With the two-entry table {5, 6}, Literal 3 is past its end and kept, while Literal 1 maps to
    // 6.
    EXPECT_TRUE(node_eq(import_node(lit(3), std::vector<Index>{5, 6}, 0), lit(3)));
    EXPECT_TRUE(node_eq(import_node(lit(1), std::vector<Index>{5, 6}, 0), lit(6)));
    // MinLen 3 is a length, not a pool index, so it stays 3 even though REMAP[3] is 9.
    EXPECT_TRUE(node_eq(import_node(constrained(int_(), {constraint::MinLen{3}}), REMAP, 0),
                        constrained(int_(), {constraint::MinLen{3}})));
}

TEST(ImportNodeParts, ItemAndPairs) {
    // The offset 1 shifts Ref(0) to Ref(1), while Literal 0 still maps through the table to 5.
    EXPECT_TRUE(item_eq(import_item(alt({one(lit(0)), one(ref(0))}), REMAP, 1), alt({one(lit(5)), one(ref(1))})));
    // The offset 10 shifts Ref(2) to Ref(12). Instance 3 maps to 9 and Literal 2 to 7, and the Str
    // key has no index to change.
    std::vector<Pair> pairs = import_pairs({{str_(), lit(2)}, {inst(3), ref(2)}}, REMAP, 10);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(node_eq(pairs[0].key, str_()));
    EXPECT_TRUE(node_eq(pairs[0].value, lit(7)));
    EXPECT_TRUE(node_eq(pairs[1].key, inst(9)));
    EXPECT_TRUE(node_eq(pairs[1].value, ref(12)));
}

// ---- Deep trees --------------------------------------------------------------

TEST(RecursionDeep, BindsThroughDeepComplementsAndLists) {
    int levels = 0;
    // This passes 200,000 Complements over a placeholder. bottom confirms that every level
    // survived the rewrite and that the leaf was bound.
    SchemaNode complements = bind_placeholder(deep_complements(ph(7)), 7, 2);
    EXPECT_TRUE(node_eq(bottom(complements, levels), ref(2)));
    EXPECT_EQ(levels, DEEP);

    // The same check runs through 200,000 nested list Sequences, each holding a Star and a One.
    SchemaNode lists = bind_placeholder(deep_lists(ph(7)), 7, 2);
    EXPECT_TRUE(node_eq(bottom(lists, levels), ref(2)));
    EXPECT_EQ(levels, DEEP);
}

TEST(RecursionDeep, ImportsThroughDeepComplementsAndLists) {
    int levels = 0;
    // The remap applies at the bottom of the chain: Literal 3 becomes 9.
    SchemaNode complements = import_node(deep_complements(lit(3)), REMAP, 4);
    EXPECT_TRUE(node_eq(bottom(complements, levels), lit(9)));
    EXPECT_EQ(levels, DEEP);

    // Ref(1) plus offset 4 becomes Ref(5) under every list level.
    SchemaNode lists = import_node(deep_lists(ref(1)), REMAP, 4);
    EXPECT_TRUE(node_eq(bottom(lists, levels), ref(5)));
    EXPECT_EQ(levels, DEEP);
}

TEST(RecursionDeep, FindsARefUnderDeepComplementsButNotUnderALongListChain) {
    // Complements never guard, so the Ref is found at full depth. Ref(4) does not match 3. In the
    // list chain, the outermost Sequence already guards.
    EXPECT_TRUE(occurs_unguarded(deep_complements(ref(3)), 3, false));
    EXPECT_FALSE(occurs_unguarded(deep_complements(ref(4)), 3, false));
    EXPECT_FALSE(occurs_unguarded(deep_lists(ref(3)), 3, false));
}

TEST(RecursionDeep, DeepStarChainInAnItem) {
    // The chain is built in the item tree instead of the node tree. Each Star wraps the previous
    // item.
    SequenceItem it = one(ph(7));
    for (int i = 0; i < DEEP; ++i)
        it = star(std::move(it));
    SequenceItem bound = bind_placeholder_item(it, 7, 2);
    const SequenceItem* p = &bound;
    int levels = 0;
    // The same pointer walk as bottom, counting Star levels down to the One.
    while (const auto* s = p->get_if<item::Star>()) {
        p = s->child.get();
        ++levels;
    }
    EXPECT_EQ(levels, DEEP);
    ASSERT_NE(p->get_if<item::One>(), nullptr);
    EXPECT_TRUE(node_eq(*p->get_if<item::One>()->node, ref(2)));
    // Star does not guard, so the bound Ref(2) is reachable unguarded from the top of the chain.
    EXPECT_TRUE(occurs_unguarded_item(bound, 2, false));
}
