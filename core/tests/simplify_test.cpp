/*
 * Tests simplify_node, the rewrite that brings a schema tree to a normal form, along with
 * finish_union, finish_intersection, negate, negate_all and simplify_item. Table cases each give
 * an input and its expected output, and every case also checks that the input is unchanged and
 * that a second pass changes nothing. Other tests check that member order does not matter, that
 * chains of 200'000 levels work, and that a union of 100'000 members simplifies within five
 * seconds. A last test checks 20'000 random trees against a small model of values. The model and
 * normal_form_fault together state what a simplified tree must admit and how it must be shaped.
 */
#include "kestrum/simplify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrum/emptiness.hpp"
#include "kestrum/order.hpp"
#include "kestrum/rebuild.hpp"

using namespace kestrum;

namespace {

// One-line builders for each node kind so the case tables read like the trees they build. Some
// names end in an underscore where the plain word is a keyword.
SchemaNode anything() { return node::Anything{}; }
SchemaNode any_() { return node::Any{}; }
SchemaNode nothing() { return node::Nothing{}; }
SchemaNode none() { return node::NoneType{}; }
SchemaNode bool_() { return node::Bool{}; }
SchemaNode int_() { return node::Int{}; }
SchemaNode float_() { return node::Float{}; }
SchemaNode str_() { return node::Str{}; }
SchemaNode bytes_() { return node::Bytes{}; }
SchemaNode lit(Index i) { return node::Literal{i}; }
SchemaNode inst(Index c) { return node::Instance{c}; }
SchemaNode ref(Index i) { return node::Ref{i}; }
SchemaNode uni(std::vector<SchemaNode> m) { return node::Union{std::move(m)}; }
SchemaNode inter(std::vector<SchemaNode> m) { return node::Intersection{std::move(m)}; }
SchemaNode comp(SchemaNode n) { return node::Complement{std::move(n)}; }
SchemaNode set_of(SchemaNode n) { return node::Set{std::move(n)}; }
SchemaNode refine(SchemaNode base, std::vector<Constraint> cs) {
    return node::Constrained{std::move(base), std::move(cs)};
}
// list_of and tuple_of differ only in the Sequence flag; both hold a Star over One of the element,
// a rest of any length.
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SchemaNode list_of(SchemaNode n) { return node::Sequence{false, repeat_item(std::move(n))}; }
SchemaNode tuple_of(SchemaNode n) { return node::Sequence{true, repeat_item(std::move(n))}; }
SchemaNode dict(std::vector<Field> f, std::vector<Pair> p) { return node::Dict{std::move(f), std::move(p)}; }

Constraint ge(Index b) { return constraint::Ge{b}; }
Constraint le(Index b) { return constraint::Le{b}; }
Constraint min_len(std::uint64_t n) { return constraint::MinLen{n}; }
Constraint regex(std::string p) { return constraint::Regex{std::move(p)}; }

// Far deeper than the thread stack could take if each level cost the simplifier a frame.
constexpr int DEEP = 200'000;

}  // namespace

// ---- The rewrite, case by case ----------------------------------------------

struct SimplifyCase {
    std::string name;
    SchemaNode input;
    SchemaNode want;
};

// Lets gtest name a failing case instead of dumping its trees.
void PrintTo(const SimplifyCase& c, std::ostream* os) { *os << c.name; }

class Simplify : public testing::TestWithParam<SimplifyCase> {};

// Besides the expected form, each case checks against a copy taken first that simplify_node left
// its argument as it was. It also checks that simplifying the result again changes nothing.
TEST_P(Simplify, GivesTheReducedForm) {
    const SimplifyCase& c = GetParam();
    const SchemaNode before = c.input;
    SchemaNode got = simplify_node(c.input);
    EXPECT_TRUE(node_eq(got, c.want));
    EXPECT_TRUE(node_eq(c.input, before)) << "the input was changed";
    EXPECT_TRUE(node_eq(simplify_node(got), got)) << "not idempotent";
}

// Unions are flattened, deduplicated and sorted by cmp_node; Nothing drops out and Anything
// absorbs. The union becomes Anything when its cell kinds and complements cover every cell, or
// when a member sits beside its own complement. Any, literals and refinements cover no cell.
// Complements of refined Int and Bool classes stay, because those classes overlap, while list and
// dict classes are disjoint.
INSTANTIATE_TEST_SUITE_P(
    Unions, Simplify,
    testing::Values(
        SimplifyCase{"sorted_by_kind", uni({str_(), int_()}), uni({int_(), str_()})},
        SimplifyCase{"duplicate", uni({int_(), int_()}), int_()}, SimplifyCase{"no_members", uni({}), nothing()},
        SimplifyCase{"nothing_dropped", uni({int_(), nothing()}), int_()},
        SimplifyCase{"anything_absorbs", uni({int_(), anything()}), anything()},
        SimplifyCase{"nested_spliced_and_sorted", uni({int_(), uni({str_(), bytes_()})}),
                     uni({int_(), str_(), bytes_()})},
        SimplifyCase{"duplicates_across_nesting", uni({lit(2), uni({lit(1), lit(2)}), lit(1)}), uni({lit(1), lit(2)})},
        // The complement becomes Intersection[~Int, ~Str], mask 0x69; with 0x06 and 0x10 every cell is covered.
        SimplifyCase{"cells_cover_everything", uni({int_(), str_(), comp(uni({int_(), str_()}))}), anything()},
        // Cell 6 (every other value) is missing.
        SimplifyCase{"cells_short_of_everything", uni({bytes_(), str_(), float_(), int_(), bool_(), none()}),
                     uni({none(), bool_(), int_(), float_(), str_(), bytes_()})},
        SimplifyCase{"member_beside_its_complement", uni({inst(3), comp(inst(3))}), anything()},
        SimplifyCase{"any_is_opaque", uni({comp(any_()), any_()}), uni({any_(), comp(any_())})},
        SimplifyCase{"complements_of_two_cells", uni({comp(int_()), comp(str_())}), anything()},
        SimplifyCase{"complements_of_disjoint_classes",
                     uni({comp(list_of(int_())), comp(dict({}, {{str_(), int_()}}))}), anything()},
        SimplifyCase{"complements_of_bool_and_int_classes",
                     uni({comp(refine(int_(), {ge(0)})), comp(refine(bool_(), {le(1)}))}),
                     uni({comp(refine(bool_(), {le(1)})), comp(refine(int_(), {ge(0)}))})},
        SimplifyCase{"non_atomic_members_add_no_cells", uni({comp(int_()), lit(0), refine(int_(), {ge(0)})}),
                     uni({lit(0), comp(int_()), refine(int_(), {ge(0)})})}),
    [](const auto& info) { return info.param.name; });

// Intersections mirror the unions: no members gives Anything, Anything drops and Nothing absorbs.
// Disjoint cells or disjoint kind classes, such as list against tuple or str against bytes, give
// Nothing. Bool beside Int stays, since Int's cells take in Bool's.
INSTANTIATE_TEST_SUITE_P(
    Intersections, Simplify,
    testing::Values(SimplifyCase{"no_members", inter({}), anything()},
                    SimplifyCase{"anything_dropped", inter({anything(), int_()}), int_()},
                    SimplifyCase{"nothing_absorbs", inter({lit(0), nothing(), int_()}), nothing()},
                    SimplifyCase{"disjoint_cells", inter({int_(), str_()}), nothing()},
                    SimplifyCase{"bool_within_int_stays", inter({int_(), bool_()}), inter({bool_(), int_()})},
                    SimplifyCase{"list_and_tuple", inter({list_of(int_()), tuple_of(int_())}), nothing()},
                    SimplifyCase{"disjoint_refined_classes",
                                 inter({refine(str_(), {min_len(1)}), refine(bytes_(), {min_len(1)})}), nothing()},
                    SimplifyCase{"member_beside_its_complement", inter({comp(inst(3)), inst(3)}), nothing()},
                    SimplifyCase{"any_is_opaque", inter({any_(), comp(any_())}), inter({any_(), comp(any_())})},
                    SimplifyCase{"nested_spliced", inter({lit(2), inter({inst(1), lit(0)})}),
                                 inter({lit(0), lit(2), inst(1)})},
                    // Bounds are not weighed: that is for the emptiness decision.
                    SimplifyCase{"bounds_not_weighed", inter({refine(int_(), {le(3)}), refine(int_(), {ge(5)})}),
                                 inter({refine(int_(), {ge(5)}), refine(int_(), {le(3)})})}),
    [](const auto& info) { return info.param.name; });

// Complements are pushed inward through unions and intersections, and double complements cancel. A
// complement over a list, a refinement, Any or a Ref stays, though the list's element is still
// simplified.
INSTANTIATE_TEST_SUITE_P(
    Complements, Simplify,
    testing::Values(
        SimplifyCase{"double", comp(comp(int_())), int_()}, SimplifyCase{"of_anything", comp(anything()), nothing()},
        SimplifyCase{"of_nothing", comp(nothing()), anything()},
        SimplifyCase{"through_a_union", comp(uni({str_(), int_()})), inter({comp(int_()), comp(str_())})},
        SimplifyCase{"of_an_empty_intersection", comp(inter({int_(), str_()})), anything()},
        SimplifyCase{"through_an_intersection", comp(inter({lit(1), comp(inst(0))})), uni({comp(lit(1)), inst(0)})},
        SimplifyCase{"cancelled_inside_a_union", comp(uni({comp(lit(0)), comp(lit(1))})), inter({lit(0), lit(1)})},
        SimplifyCase{"three_deep", comp(comp(comp(uni({int_(), lit(4)})))), inter({comp(int_()), comp(lit(4))})},
        SimplifyCase{"containers_not_entered", comp(list_of(comp(comp(int_())))), comp(list_of(int_()))},
        SimplifyCase{"refinement_not_entered", comp(refine(int_(), {ge(0)})), comp(refine(int_(), {ge(0)}))},
        SimplifyCase{"any_kept", comp(any_()), comp(any_())}, SimplifyCase{"ref_kept", comp(ref(2)), comp(ref(2))}),
    [](const auto& info) { return info.param.name; });

// Nested refinements merge into one over the innermost base, with constraints sorted by
// cmp_constraint and duplicates dropped. A refinement left with no constraints gives way to its
// base. Nothing under a refinement is kept rather than absorbed.
INSTANTIATE_TEST_SUITE_P(
    Refinements, Simplify,
    testing::Values(
        SimplifyCase{"nested_merged_sorted_deduplicated", refine(refine(int_(), {le(10), ge(0)}), {ge(0)}),
                     refine(int_(), {ge(0), le(10)})},
        SimplifyCase{"no_constraints", refine(int_(), {}), int_()},
        SimplifyCase{"no_constraints_at_any_level", refine(refine(uni({int_()}), {}), {}), int_()},
        SimplifyCase{"one_constraint_kept", refine(str_(), {regex("a+")}), refine(str_(), {regex("a+")})},
        SimplifyCase{"single_level_sorted", refine(str_(), {regex("a+"), min_len(2), regex("a"), min_len(2)}),
                     refine(str_(), {min_len(2), regex("a"), regex("a+")})},
        SimplifyCase{"three_levels", refine(refine(refine(str_(), {regex("b")}), {min_len(1)}), {regex("a"), ge(7)}),
                     refine(str_(), {ge(7), min_len(1), regex("a"), regex("b")})},
        // The base becomes a refinement only once simplified, and is merged then.
        SimplifyCase{"base_simplifies_to_a_refinement", refine(uni({refine(int_(), {ge(1)}), nothing()}), {le(2)}),
                     refine(int_(), {ge(1), le(2)})},
        SimplifyCase{"base_simplified", refine(uni({str_(), int_()}), {ge(0)}), refine(uni({int_(), str_()}), {ge(0)})},
        SimplifyCase{"empty_base_not_absorbed", refine(nothing(), {min_len(1)}), refine(nothing(), {min_len(1)})}),
    [](const auto& info) { return info.param.name; });

// Simplification reaches into list, tuple, set and frozenset elements, record fields and pairs in
// their given order, and object attributes. Sequence items keep their Alt, Empty and Star
// structure even where an Alt repeats a branch. Refs are sorted and deduplicated but not followed,
// and a Placeholder stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Containers, Simplify,
    testing::Values(
        SimplifyCase{"list_element", list_of(uni({str_(), int_(), str_()})), list_of(uni({int_(), str_()}))},
        SimplifyCase{"tuple_items_keep_their_shape",
                     node::Sequence{true, item::Concat{{item::Alt{{one(int_()), one(int_())}}, item::Empty{},
                                                        item::Star{item::Star{one(comp(comp(str_())))}}}}},
                     node::Sequence{true, item::Concat{{item::Alt{{one(int_()), one(int_())}}, item::Empty{},
                                                        item::Star{item::Star{one(str_())}}}}}},
        SimplifyCase{"set_element", set_of(inter({anything(), str_()})), set_of(str_())},
        SimplifyCase{"frozenset_element", node::FrozenSet{comp(comp(bytes_()))}, node::FrozenSet{bytes_()}},
        SimplifyCase{"record_fields_and_pairs_in_order",
                     dict({{"b", uni({int_()}), false}, {"a", comp(anything()), true}}, {{uni({str_()}), inter({})}}),
                     dict({{"b", int_(), false}, {"a", nothing(), true}}, {{str_(), anything()}})},
        SimplifyCase{"object_attributes", node::Object{5, {{"x", uni({bytes_(), none()}), true}}},
                     node::Object{5, {{"x", uni({none(), bytes_()}), true}}}},
        SimplifyCase{"ref_not_followed", uni({ref(1), ref(0), ref(1)}), uni({ref(0), ref(1)})},
        SimplifyCase{"placeholder_kept", node::Placeholder{9}, node::Placeholder{9}}),
    [](const auto& info) { return info.param.name; });

// ---- The finishers and negate on their own -----------------------------------

TEST(FinishUnion, TakesMembersInAnyOrder) {
    // The finishers sort and deduplicate for themselves: literal 2 given twice and out of order
    // comes back once, after 0.
    EXPECT_TRUE(node_eq(finish_union({lit(2), lit(0), lit(2)}), uni({lit(0), lit(2)})));
    EXPECT_TRUE(node_eq(finish_intersection({inst(1), lit(0), inst(1)}), inter({lit(0), inst(1)})));
    // Complement(Nothing) covers every cell by itself.
    EXPECT_TRUE(node_eq(finish_union({comp(lit(0)), comp(nothing())}), anything()));
}

// A single member is returned in place of a lattice node. No members gives the identity: Nothing
// for a union, Anything for an intersection.
TEST(FinishUnion, OneMemberIsReturnedAsItIs) {
    EXPECT_TRUE(node_eq(finish_union({list_of(int_())}), list_of(int_())));
    EXPECT_TRUE(node_eq(finish_intersection({list_of(int_())}), list_of(int_())));
    EXPECT_TRUE(node_eq(finish_union({}), nothing()));
    EXPECT_TRUE(node_eq(finish_intersection({}), anything()));
    EXPECT_TRUE(node_eq(finish_intersection({nothing()}), nothing()));
}

// negate pushes the complement through the lattice and finishes the result, so it splices and
// absorbs as the finishers would.
TEST(Negate, SplicesAndAbsorbsLikeTheLatticeItBuilds) {
    // Negated members that are intersections are spliced into the intersection.
    EXPECT_TRUE(node_eq(negate(uni({comp(inter({lit(0), lit(1)})), lit(2)})), inter({lit(0), lit(1), comp(lit(2))})));
    // A member negated to Nothing settles the intersection.
    EXPECT_TRUE(node_eq(negate(uni({lit(0), anything()})), nothing()));
    // And the dual.
    EXPECT_TRUE(node_eq(negate(inter({comp(uni({lit(0), lit(1)})), lit(2)})), uni({lit(0), lit(1), comp(lit(2))})));
    // Negating the intersection gives Anything beside the complement of literal 0, and the
    // Anything absorbs the union.
    EXPECT_TRUE(node_eq(negate(inter({lit(0), nothing()})), anything()));
}

// negate_all replaces each member by its negation in place and in order. Anything turns into
// Nothing, and the union into a finished, sorted intersection of complements.
TEST(Negate, AllMembersInPlaceInOrder) {
    std::vector<SchemaNode> members;
    members.push_back(lit(1));
    members.push_back(comp(lit(0)));
    members.push_back(anything());
    members.push_back(uni({lit(3), lit(2)}));
    negate_all(members);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_TRUE(node_eq(members[0], comp(lit(1))));
    EXPECT_TRUE(node_eq(members[1], lit(0)));
    EXPECT_TRUE(node_eq(members[2], nothing()));
    EXPECT_TRUE(node_eq(members[3], inter({comp(lit(2)), comp(lit(3))})));  // finished, so sorted
}

// simplify_item rebuilds the same Alt, Concat and Star structure and simplifies only the nodes in
// One items. The repeated Int collapses and the empty intersection becomes Anything.
TEST(SimplifyItem, CopiesTheShapeAndSimplifiesElements) {
    SequenceItem it = item::Alt{{one(uni({int_(), int_()})), item::Concat{}, item::Star{one(inter({}))}}};
    SequenceItem want = item::Alt{{one(int_()), item::Concat{}, item::Star{one(anything())}}};
    EXPECT_TRUE(item_eq(simplify_item(it), want));
}

// ---- Order of members ---------------------------------------------------------

TEST(SimplifyOrder, UnionsDifferingOnlyInMemberOrderSimplifyEqual) {
    // Eight members of distinct kinds or values, none equal and none absorbing, so the simplified
    // union must keep all eight.
    std::vector<SchemaNode> members;
    members.push_back(list_of(str_()));
    members.push_back(lit(7));
    members.push_back(comp(inst(2)));
    members.push_back(none());
    members.push_back(refine(str_(), {min_len(1)}));
    members.push_back(dict({{"a", int_(), true}}, {}));
    members.push_back(lit(3));
    members.push_back(list_of(int_()));

    const SchemaNode want = simplify_node(uni(members));
    // Strictly ascending: sorted and free of duplicates.
    const auto& sorted = want.as<node::Union>().members;
    ASSERT_EQ(sorted.size(), members.size());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_TRUE(cmp_node(sorted[i - 1], sorted[i]) < 0) << i;

    // A fixed seed gives the same shuffles on every run. The second check wraps the union in an
    // Intersection with Anything and a double complement, all of which must fall away.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 20; ++round) {
        std::ranges::shuffle(members, rng);
        EXPECT_TRUE(node_eq(simplify_node(uni(members)), want)) << round;
        EXPECT_TRUE(node_eq(simplify_node(comp(comp(inter({anything(), uni(members)})))), want)) << round;
    }
}

// ---- Depth and width ---------------------------------------------------------

TEST(SimplifyDeep, ChainsFarDeeperThanTheStackAllows) {
    // Four chains grow in one loop: complements over a union, unions and intersections that
    // alternately add Nothing and Anything, lists over a double complement, and refinements each
    // adding one Ge bound.
    SchemaNode complements = uni({int_(), str_()});
    SchemaNode lattice = int_();
    SchemaNode lists = comp(comp(int_()));
    SchemaNode refinements = int_();
    for (int i = 0; i < DEEP; ++i) {
        complements = comp(std::move(complements));
        // Moved, not copied: an initializer list would copy the subtree each step.
        std::vector<SchemaNode> members;
        members.push_back(std::move(lattice));
        if (i % 2) {
            members.push_back(nothing());
            lattice = uni(std::move(members));
        } else {
            members.push_back(anything());
            lattice = inter(std::move(members));
        }
        lists = list_of(std::move(lists));
        // Bounds run from DEEP down to 1, so no two are equal and none is dropped as a duplicate
        // when merged.
        refinements = refine(std::move(refinements), {ge(static_cast<Index>(DEEP - i))});
    }

    // An even number of complements cancels out.
    EXPECT_TRUE(node_eq(simplify_node(complements), uni({int_(), str_()})));
    // One more complement makes the count odd, so it pushes through the union into an intersection
    // of complements.
    EXPECT_TRUE(node_eq(simplify_node(comp(std::move(complements))), inter({comp(int_()), comp(str_())})));
    // Each union adds Nothing and each intersection adds Anything, and both are absorbed, so the
    // chain shrinks to its Int leaf.
    EXPECT_TRUE(node_eq(simplify_node(lattice), int_()));

    // Lists do not merge: walking down through Sequence, Star and One must find DEEP list levels
    // and then the Int left once the double complement cancels.
    SchemaNode l = simplify_node(lists);
    const SchemaNode* p = &l;
    int levels = 0;
    for (; const auto* s = p->get_if<node::Sequence>(); ++levels)
        p = s->item.get_if<item::Star>()->child->get_if<item::One>()->node.get();
    EXPECT_EQ(levels, DEEP);
    EXPECT_TRUE(node_eq(*p, int_()));

    // All DEEP refinement levels merge into a single Constrained over Int that holds every bound,
    // sorted.
    SchemaNode r = simplify_node(refinements);
    const auto& merged = r.as<node::Constrained>();
    EXPECT_TRUE(node_eq(*merged.base, int_()));
    ASSERT_EQ(merged.constraints.size(), static_cast<std::size_t>(DEEP));
    EXPECT_TRUE(std::ranges::is_sorted(merged.constraints, [](auto& a, auto& b) { return cmp_constraint(a, b) < 0; }));
}

TEST(SimplifyDeep, NegatesThroughDeeplyNestedLattices) {
    // Union[Literal, Intersection[Literal, Union[...]]]: every negation step
    // turns one into the other, all the way down.
    constexpr int LEVELS = 50'000;
    // Odd levels are unions and even levels intersections, each adding a new literal beside the
    // deeper part.
    SchemaNode n = lit(0);
    for (int i = 1; i <= LEVELS; ++i) {
        std::vector<SchemaNode> members;
        members.push_back(lit(static_cast<Index>(i)));
        members.push_back(std::move(n));
        n = i % 2 ? uni(std::move(members)) : inter(std::move(members));
    }
    // The complement of the whole chain is pushed down every level. The result must be stable, and
    // complementing it again must give the simplified original.
    SchemaNode once = simplify_node(comp(n));
    EXPECT_TRUE(node_eq(simplify_node(once), once));
    EXPECT_TRUE(node_eq(simplify_node(comp(once)), simplify_node(n)));
}

// Even positions hold literals and odd ones complements of instances, both numbered WIDTH - i. The
// extra lit(WIDTH) repeats the literal made at i = 0, so one member drops and WIDTH remain.
TEST(SimplifyWide, WideUnionStaysCheap) {
    // Looking each complement up among every member would be quadratic.
    constexpr std::size_t WIDTH = 100'000;
    std::vector<SchemaNode> members;
    for (std::size_t i = 0; i < WIDTH; ++i)
        members.push_back(i % 2 ? comp(inst(WIDTH - i)) : lit(WIDTH - i));
    members.push_back(lit(WIDTH));
    auto start = std::chrono::steady_clock::now();
    SchemaNode u = simplify_node(uni(std::move(members)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(u.kind(), NodeKind::Union);
    EXPECT_EQ(u.as<node::Union>().members.size(), WIDTH);  // one duplicate literal dropped

    // One member beside its complement, anywhere, settles it.
    std::vector<SchemaNode> with_pair = u.as<node::Union>().members;
    // inst(WIDTH - 1) is the instance complemented at i = 1, so the member now sits beside its
    // complement and the union becomes Anything.
    with_pair.push_back(inst(WIDTH - 1));
    EXPECT_TRUE(node_eq(simplify_node(uni(std::move(with_pair))), anything()));
}

// ---- Random small trees ---------------------------------------------------------
//
// Trees over the kinds that the rewrite reasons about, checked against a
// small model of Python values: each value lies in one cell, literals,
// instances and Refs denote fixed sets of them, a refinement keeps a fixed
// (arbitrary) part of its base, and a set value is a member of Set(e) when
// every element is in e. The model agrees with every fact that the rewrite
// uses (cells, kind classes, structural equality), so the simplified tree
// must admit exactly the values that the original admits.

namespace {

// A model value: its single cell bit and, for a set value, the positions of its elements in
// VALUES.
struct ModelValue {
    CellMask cell;
    std::vector<int> elements;  // of a set value, by position in VALUES
    bool is_set = false;
};

// Each of the thirteen values has exactly one cell bit; the three set values share the objects'
// cell, and {5, "s"} has its elements at positions 2 and 5.
const std::vector<ModelValue> VALUES = {
    {0x01, {}},           // 0: None
    {0x02, {}},           // 1: True
    {0x04, {}},           // 2: 5
    {0x04, {}},           // 3: 0
    {0x08, {}},           // 4: 2.5
    {0x10, {}},           // 5: "s"
    {0x10, {}},           // 6: ""
    {0x20, {}},           // 7: b"b"
    {0x40, {}},           // 8: an object
    {0x40, {}},           // 9: another object
    {0x40, {}, true},     // 10: set()
    {0x40, {2}, true},    // 11: {5}
    {0x40, {2, 5}, true}  // 12: {5, "s"}
};

bool in_values(int v, std::initializer_list<int> set) { return std::ranges::find(set, v) != set.end(); }

// Decides a constraint for a model value by a fixed, arbitrary rule. The rule mixes the
// constraint's tag, its number or pattern length, and the value's position, and rejects one
// residue in five. Equal constraints always decide alike, so sorting or dropping duplicates cannot
// change the outcome.
bool satisfies(const Constraint& c, int v) {
    std::uint64_t payload = 0;
    if (auto p = c.pool_index())
        payload = *p;
    else if (const auto* m = c.get_if<constraint::MinLen>())
        payload = m->length;
    else if (const auto* r = c.get_if<constraint::Regex>())
        payload = r->pattern.size();
    return (static_cast<std::uint64_t>(c.tag()) * 31 + payload * 7 + static_cast<std::uint64_t>(v) * 13) % 5 != 0;
}

// Whether node n admits the value at position v, by kind. Cell kinds test their atom_mask against
// the value's cell bit. Literal indices map by index % 3 onto 5, 2.5 and an object. Class 0
// instances are the two objects, other classes True and two sets. Every Ref holds None, 0 and "".
// Any admits everything, like Anything.
bool admits(const SchemaNode& n, int v) {
    const ModelValue& value = VALUES[static_cast<std::size_t>(v)];
    switch (n.kind()) {
        case NodeKind::Anything:
        case NodeKind::Any:
            return true;
        case NodeKind::Nothing:
        case NodeKind::Placeholder:
            return false;
        case NodeKind::NoneType:
        case NodeKind::Bool:
        case NodeKind::Int:
        case NodeKind::Float:
        case NodeKind::Str:
        case NodeKind::Bytes:
            return (atom_mask(n).mask & value.cell) != 0;
        case NodeKind::Literal:
            return v == std::array{2, 4, 8}[n.as<node::Literal>().index % 3];
        case NodeKind::Instance:
            return n.as<node::Instance>().cls == 0 ? in_values(v, {8, 9}) : in_values(v, {1, 10, 11});
        case NodeKind::Ref:
            return in_values(v, {0, 3, 6});
        case NodeKind::Sequence:
            return false;  // the model has no lists or tuples
        case NodeKind::Set:
            // A set value is in Set(e) when every element is in e, so the empty set is in every
            // Set.
            return value.is_set &&
                   std::ranges::all_of(value.elements, [&](int e) { return admits(*n.as<node::Set>().element, e); });
        case NodeKind::Union:
            return std::ranges::any_of(n.as<node::Union>().members, [&](auto& m) { return admits(m, v); });
        case NodeKind::Intersection:
            return std::ranges::all_of(n.as<node::Intersection>().members, [&](auto& m) { return admits(m, v); });
        case NodeKind::Complement:
            return !admits(*n.as<node::Complement>().inner, v);
        case NodeKind::Constrained: {
            const auto& c = n.as<node::Constrained>();
            return admits(*c.base, v) && std::ranges::all_of(c.constraints, [&](auto& k) { return satisfies(k, v); });
        }
        default:
            // Kinds the generator never makes, such as Dict, fail the test instead of being given
            // a meaning.
            ADD_FAILURE() << "kind not in the model";
            return false;
    }
}

// Draws random trees from one seeded generator, so a seed yields the same sequence of trees on
// every run.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : rng_(seed) {}

    // Returns a leaf at depth 0, and otherwise one time in three. Else it picks a union, an
    // intersection or a complement (two ninths each), or a refinement, set or list (one ninth
    // each). tree(4) thus has at most four levels of inner nodes.
    SchemaNode tree(int depth) {
        if (depth == 0 || pick(3) == 0)
            return leaf();
        switch (pick(9)) {
            case 0:
            case 1:
                return uni(members(depth));
            case 2:
            case 3:
                return inter(members(depth));
            case 4:
            case 5:
                return comp(tree(depth - 1));
            case 6: {
                std::vector<Constraint> cs;
                for (int i = pick(4); i > 0; --i)
                    cs.push_back(constraint_());
                return refine(tree(depth - 1), std::move(cs));
            }
            case 7:
                return set_of(tree(depth - 1));
            default:
                return list_of(tree(depth - 1));
        }
    }

    // The same tree with the members of every union and intersection, and
    // the constraints of every refinement, in another order.
    SchemaNode shuffled(const SchemaNode& n) {
        // map_children rebuilds the node from shuffled copies of its children; this level's
        // members or constraints are then reordered with the same generator.
        SchemaNode out = map_children(n, [&](const SchemaNode& c) { return shuffled(c); });
        if (auto* u = out.get_if<node::Union>())
            std::ranges::shuffle(u->members, rng_);
        else if (auto* i = out.get_if<node::Intersection>())
            std::ranges::shuffle(i->members, rng_);
        else if (auto* c = out.get_if<node::Constrained>())
            std::ranges::shuffle(c->constraints, rng_);
        return out;
    }

private:
    // A uniform integer from 0 to n - 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Zero to four members; zero or one leave the finishers an identity or a lone member to
    // return.
    std::vector<SchemaNode> members(int depth) {
        std::vector<SchemaNode> out;
        for (int i = pick(5); i > 0; --i)
            out.push_back(tree(depth - 1));
        return out;
    }

    SchemaNode leaf() {
        // The cells are the ground of most of the rewrite's reasoning: they
        // come up twice as often as the opaque leaves.
        const int k = pick(20);
        // k from 0 to 11 picks one of the six cell kinds, each for two values of k.
        if (k < 12)
            return std::array<SchemaNode (*)(), 6>{none, bool_, int_, float_, str_, bytes_}[k / 2]();
        switch (k) {
            case 12:
                return anything();
            case 13:
                return any_();
            case 14:
                return nothing();
            case 15:
            case 16:
                return lit(static_cast<Index>(pick(3)));
            case 17:
                return inst(static_cast<Index>(pick(2)));
            case 18:
                return ref(0);
            default:
                return node::Placeholder{0};
        }
    }

    // Numbers are drawn from 0 to 2 and the regex is "a" or "b", so equal constraints come up
    // often enough to exercise deduplication.
    Constraint constraint_() {
        Index k = static_cast<Index>(pick(3));
        switch (pick(4)) {
            case 0:
                return ge(k);
            case 1:
                return le(k);
            case 2:
                return min_len(k);
            default:
                return regex(k ? "a" : "b");
        }
    }

    std::mt19937 rng_;
};

// The shape every simplified node has; a message for the first place it does not.
std::string normal_form_fault(const SchemaNode& n) {
    auto ascending = [](const std::vector<SchemaNode>& ms) {
        // Any adjacent pair not strictly ordered by cmp_node is a fault, which also catches
        // duplicates.
        return std::ranges::adjacent_find(ms, [](auto& a, auto& b) { return !(cmp_node(a, b) < 0); }) == ms.end();
    };
    auto lattice = [&](const std::vector<SchemaNode>& ms, NodeKind own) -> std::string {
        if (ms.size() < 2)
            return "fewer than two members";
        if (!ascending(ms))
            return "members not strictly ascending";
        for (const SchemaNode& m : ms) {
            if (m.kind() == own || m.kind() == NodeKind::Anything || m.kind() == NodeKind::Nothing)
                return "member not flattened or not absorbed";
        }
        return "";
    };
    std::string fault;
    switch (n.kind()) {
        case NodeKind::Union:
            fault = lattice(n.as<node::Union>().members, NodeKind::Union);
            break;
        case NodeKind::Intersection:
            fault = lattice(n.as<node::Intersection>().members, NodeKind::Intersection);
            break;
        case NodeKind::Complement:
            switch (n.as<node::Complement>().inner->kind()) {
                case NodeKind::Anything:
                case NodeKind::Nothing:
                case NodeKind::Union:
                case NodeKind::Intersection:
                case NodeKind::Complement:
                    fault = "complement not pushed inward";
                    break;
                default:
                    break;
            }
            break;
        case NodeKind::Constrained: {
            const auto& c = n.as<node::Constrained>();
            if (c.base->kind() == NodeKind::Constrained)
                fault = "nested refinement";
            else if (c.constraints.empty())
                fault = "refinement without constraints";
            else if (std::ranges::adjacent_find(c.constraints, [](auto& a, auto& b) {
                         return !(cmp_constraint(a, b) < 0);
                     }) != c.constraints.end())
                fault = "constraints not strictly ascending";
            break;
        }
        default:
            break;
    }
    if (!fault.empty())
        return fault;
    // Every child as well.
    map_children(n, [&](const SchemaNode& c) {
        // map_children serves only to visit the children; the node it builds from the empty
        // results is discarded, and children after the first fault are skipped.
        if (fault.empty())
            fault = normal_form_fault(c);
        return SchemaNode{};
    });
    return fault;
}

}  // namespace

// Each round draws a tree up to four levels deep and checks several things. The input must be
// unchanged, and the result must admit exactly the same model values. The result must have the
// normal form and be stable under another pass. A copy with every member and constraint list
// shuffled must simplify to the same tree.
TEST(SimplifyProperty, RandomTreesKeepTheirValuesAndReachANormalForm) {
    // A fixed seed makes every run draw the same 20000 trees, so a failing round can be replayed
    // by its number.
    TreeMaker maker(0x6b657374);
    for (int round = 0; round < 20000; ++round) {
        const SchemaNode input = maker.tree(4);
        const SchemaNode before = input;
        const SchemaNode out = simplify_node(input);
        SCOPED_TRACE("round " + std::to_string(round));

        ASSERT_TRUE(node_eq(input, before)) << "the input was changed";
        for (int v = 0; v < static_cast<int>(VALUES.size()); ++v)
            ASSERT_EQ(admits(out, v), admits(input, v)) << "value " << v;
        ASSERT_EQ(normal_form_fault(out), "");
        ASSERT_TRUE(node_eq(simplify_node(out), out)) << "not idempotent";
        ASSERT_TRUE(node_eq(simplify_node(maker.shuffled(input)), out)) << "depends on the order of members";
    }
}
