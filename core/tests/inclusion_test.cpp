/*
 * Tests is_subset, subset_of_complement and constraints_implied against a FakeOracle. Each
 * Question builds a DecisionContext from its own oracle, definitions and budget, asks one
 * inclusion, and checks that the assumptions end empty. The cases cover atomic kinds settled by
 * cells, leaves sent to the oracle, unions, intersections, sequences, sets, records, objects,
 * complements, refinements and recursive Refs. Further tests pin the work budget: the exact cost
 * of each step, a false answer once the budget runs out, and bounded time and stack on deep or
 * wide inputs.
 */
#include "kestrum/inclusion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_oracle.hpp"

using namespace kestrum;
using namespace kestrum::fakes;
using namespace kestrum::fakes::build;

namespace {

// One inclusion question: the oracle, the definitions and one counter.
struct Question : DecisionFixture {
    // Whatever assumptions the unfolding of Refs adds must be gone by the time is_subset returns,
    // on true and false answers alike. The check holds every query in this file to that.
    bool subset(const SchemaNode& a, const SchemaNode& b) {
        Assumptions assumptions;
        bool r = is_subset(a, b, DecisionContext{oracle, definitions, budget}, assumptions);
        EXPECT_TRUE(assumptions.empty());
        return r;
    }
};

// Int refined by one Ge constraint, whose bound is the pooled value at that index.
SchemaNode int_at_least(Index bound) { return refine(node::Int{}, {constraint::Ge{bound}}); }

}  // namespace

// ---- Cells, equality, empty and full sides ------------------------------------

TEST(IsSubset, CellsDecideAtomicPairs) {
    struct Case {
        const char* name;
        SchemaNode a, b;
        bool subset;
    };
    std::vector<Case> cases;
    cases.push_back({"bool in int", node::Bool{}, node::Int{}, true});
    cases.push_back({"int not in bool", node::Int{}, node::Bool{}, false});
    cases.push_back({"bool|int in int", unite({node::Bool{}, node::Int{}}), node::Int{}, true});
    cases.push_back({"int in bool|int", node::Int{}, unite({node::Bool{}, node::Int{}}), true});
    // A complement flips the question. ¬str ⊆ ¬bytes would need bytes ⊆ str, which fails. ¬int ⊆
    // ¬bool follows from bool ⊆ int.
    cases.push_back({"not str in not bytes", negate(node::Str{}), negate(node::Bytes{}), false});
    cases.push_back({"not int in not bool", negate(node::Int{}), negate(node::Bool{}), true});
    cases.push_back({"nothing in str", node::Nothing{}, node::Str{}, true});
    cases.push_back({"str in anything", node::Str{}, node::Anything{}, true});
    cases.push_back({"int minus bool in int", meet({node::Int{}, negate(node::Bool{})}), node::Int{}, true});
    // Each case gets a fresh Question, so spent and relation_calls reflect that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        EXPECT_EQ(q.subset(c.a, c.b), c.subset);
        EXPECT_EQ(q.spent(), 1u);  // answered by the cells alone
        EXPECT_EQ(q.oracle.relation_calls, 0);
    }
}

// Any behaves as a leaf distinct from Anything. It lies inside Anything, contains Nothing and
// equals itself, but Anything is not inside it.
TEST(IsSubset, AnyIsAnOpaqueLeaf) {
    Question q;
    EXPECT_TRUE(q.subset(node::Any{}, node::Anything{}));  // the right side is every value
    EXPECT_FALSE(q.subset(node::Anything{}, node::Any{}));
    EXPECT_TRUE(q.subset(node::Any{}, node::Any{}));  // equal nodes
    EXPECT_TRUE(q.subset(node::Nothing{}, node::Any{}));
    EXPECT_TRUE(q.subset(tuple(one(node::Nothing{})), literal(0)));  // empty left side
}

// Instances and literals have no cell the algebra can use, so each pair goes to the oracle. An
// undeclared pair comes back Unknown and reads as not proven, and a declared No also gives false.
TEST(IsSubset, LeavesTheAlgebraCannotSeeGoToTheOracle) {
    Question q;
    q.oracle.declare(instance(1), instance(2));
    q.oracle.declare(literal(0), node::Int{});
    EXPECT_TRUE(q.subset(instance(1), instance(2)));
    EXPECT_FALSE(q.subset(instance(2), instance(1)));
    EXPECT_TRUE(q.subset(literal(0), node::Int{}));
    // A union on the right is proven once its Int member is, through the declared pair.
    EXPECT_TRUE(q.subset(literal(0), unite({node::Str{}, node::Int{}})));
    q.oracle.declare(literal(0), node::Str{}, Verdict::No);
    EXPECT_FALSE(q.subset(literal(0), node::Str{}));
}

TEST(IsSubset, LiteralIsNeverProvenOutsideAComplementByTheOracle) {
    Question q;
    // Neither declaration is ever consulted: relation_calls stays 0 below, because a complement on
    // the right is handled by the algebra.
    q.oracle.declare(literal(0), negate(node::Str{}));
    q.oracle.declare(literal(0), node::Str{}, Verdict::No);
    // Reduced to the emptiness of Intersection[Literal, Str], which is unproven.
    EXPECT_FALSE(q.subset(literal(0), negate(node::Str{})));
    EXPECT_EQ(q.oracle.relation_calls, 0);
    // A literal and a disjoint kind are proven apart by kinds.
    EXPECT_TRUE(q.subset(list_of(literal(0)), negate(node::Str{})));
}

// ---- Unions and intersections -------------------------------------------------

TEST(IsSubset, UnionsAndIntersectionsOnEitherSide) {
    Question q;
    q.oracle.declare(instance(1), instance(3));
    q.oracle.declare(instance(2), instance(3));
    SchemaNode one_or_two = unite({instance(1), instance(2)});
    // A union on the left needs every member included; instance(4) has no declaration, so the next
    // line fails.
    EXPECT_TRUE(q.subset(one_or_two, instance(3)));
    EXPECT_FALSE(q.subset(unite({instance(1), instance(4)}), instance(3)));
    // An intersection on the right needs the left side inside each of its members.
    EXPECT_TRUE(q.subset(instance(1), meet({instance(3), instance(1)})));
    EXPECT_FALSE(q.subset(instance(1), meet({instance(3), instance(2)})));
    // An intersection on the left needs only one member included, and instance(1) ⊆ instance(3)
    // suffices.
    EXPECT_TRUE(q.subset(meet({instance(4), instance(1)}), instance(3)));
    // An intersection on the left may also land in one member of a union.
    SchemaNode both = meet({instance(4), instance(5)});
    EXPECT_TRUE(q.subset(both, unite({instance(6), meet({instance(5), instance(4)})})));
    EXPECT_FALSE(q.subset(both, instance(6)));
    // The empty union holds no value and the empty intersection holds every value, so both
    // inclusions hold whatever the other side is.
    EXPECT_TRUE(q.subset(unite({}), instance(6)));
    EXPECT_TRUE(q.subset(instance(6), meet({})));
}

// ---- Sequences ------------------------------------------------------------------

TEST(IsSubset, Sequences) {
    struct Case {
        const char* name;
        SchemaNode a, b;
        bool subset;
    };
    std::vector<Case> cases;
    cases.push_back({"list[bool] in list[int]", list_of(node::Bool{}), list_of(node::Int{}), true});
    cases.push_back({"list[int] not in list[bool]", list_of(node::Int{}), list_of(node::Bool{}), false});
    cases.push_back({"tuple[int, str] in tuple[int, *anything]", tuple(concat({one(node::Int{}), one(node::Str{})})),
                     tuple(concat({one(node::Int{}), star(one(node::Anything{}))})), true});
    cases.push_back({"tuple[int, *anything] not in tuple[int, str]",
                     tuple(concat({one(node::Int{}), star(one(node::Anything{}))})),
                     tuple(concat({one(node::Int{}), one(node::Str{})})), false});
    // A star over Nothing can match only zero items, so the left tuple has exactly one element.
    cases.push_back({"a rest of nothing is fixed length", tuple(concat({one(node::Int{}), star(one(node::Nothing{}))})),
                     tuple(concat({one(node::Int{})})), true});
    cases.push_back({"longer fixed tuple without rest", tuple(concat({one(node::Int{}), one(node::Int{})})),
                     tuple(concat({one(node::Int{})})), false});
    cases.push_back({"shorter prefix", tuple(concat({one(node::Int{})})),
                     tuple(concat({one(node::Int{}), star(one(node::Int{}))})), true});
    // Each of a's fixed items is matched against b's repeated element.
    cases.push_back({"a's prefix runs into b's rest", tuple(concat({one(node::Bool{}), one(node::Bool{})})),
                     tuple(star(one(node::Int{}))), true});
    cases.push_back({"alt on the left, each alternative included",
                     tuple(alt({one(node::Bool{}), concat({one(node::Int{}), one(node::Int{})})})),
                     tuple(star(one(node::Int{}))), true});
    cases.push_back({"alt on the left, one alternative not included", tuple(alt({one(node::Str{}), one(node::Int{})})),
                     tuple(star(one(node::Int{}))), false});
    cases.push_back(
        {"alt on the right", tuple(one(node::Bool{})), tuple(alt({one(node::Str{}), star(one(node::Int{}))})), true});
    // An Alt nested inside a Concat is not analysed, so only equal nodes, as in the next case,
    // prove such an inclusion.
    cases.push_back({"alt inside a concat is never proven", tuple(concat({alt({one(node::Int{})})})),
                     tuple(star(one(node::Int{}))), false});
    cases.push_back({"equal items with no shape", tuple(concat({alt({one(node::Int{})})})),
                     tuple(concat({alt({one(node::Int{})})})), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        EXPECT_EQ(q.subset(c.a, c.b), c.subset);
    }
}

// Sequence shapes prove nothing between a list and a tuple, so the question reaches the oracle
// once. It stays false until the pair is declared.
TEST(IsSubset, ListAgainstTupleAsksTheOracle) {
    Question q;
    SchemaNode l = list_of(node::Int{}), t = tuple(star(one(node::Int{})));
    EXPECT_FALSE(q.subset(t, l));
    EXPECT_EQ(q.oracle.relation_calls, 1);
    q.oracle.declare(t, l);
    EXPECT_TRUE(q.subset(t, l));
}

TEST(IsSubset, CostOfAListQuestionIsExact) {
    // The call, the left side's emptiness (1), the right side's fullness (2),
    // the emptiness of a's rest (1) and bool in int (1).
    Question q;
    EXPECT_TRUE(q.subset(list_of(node::Bool{}), list_of(node::Int{})));
    EXPECT_EQ(q.spent(), 6u);
    // With exactly the six units left, the answer is still true and the budget ends at zero. With
    // one unit less, the query gives up and answers false.
    Question at6;
    at6.budget = 6;
    EXPECT_TRUE(at6.subset(list_of(node::Bool{}), list_of(node::Int{})));
    EXPECT_EQ(at6.budget, 0u);
    Question at5;
    at5.budget = 5;
    EXPECT_FALSE(at5.subset(list_of(node::Bool{}), list_of(node::Int{})));
}

// A unit is taken on entering is_subset, before even the equal-node rule. So a budget of 0 answers
// false for Int ⊆ Int and leaves the budget at 0.
TEST(IsSubset, BudgetIsChargedBeforeAnyRule) {
    Question one_left;
    one_left.budget = 1;
    EXPECT_TRUE(one_left.subset(node::Int{}, node::Int{}));
    Question none_left;
    none_left.budget = 0;
    EXPECT_FALSE(none_left.subset(node::Int{}, node::Int{}));
    EXPECT_EQ(none_left.budget, 0u);
}

// Set and frozenset are separate kinds, and elements are compared only within the same kind.
TEST(IsSubset, SetsAndFrozenSets) {
    Question q;
    EXPECT_TRUE(q.subset(set_of(node::Bool{}), set_of(node::Int{})));
    EXPECT_FALSE(q.subset(set_of(node::Int{}), set_of(node::Bool{})));
    EXPECT_TRUE(q.subset(frozenset_of(node::Bool{}), frozenset_of(node::Int{})));
    EXPECT_FALSE(q.subset(set_of(node::Bool{}), frozenset_of(node::Int{})));
}

// ---- Records and objects --------------------------------------------------------

TEST(IsSubset, Records) {
    // The catch-all pair Anything: Anything admits any undeclared key with any value.
    auto open = [] { return std::vector<Pair>{Pair{node::Anything{}, node::Anything{}}}; };
    struct Case {
        const char* name;
        SchemaNode a, b;
        bool subset;
    };
    std::vector<Case> cases;
    cases.push_back({"optional not in required", record({field("x", node::Int{}, false)}),
                     record({field("x", node::Int{})}), false});
    cases.push_back(
        {"required in optional", record({field("x", node::Int{})}), record({field("x", node::Int{}, false)}), true});
    cases.push_back(
        {"field values compared", record({field("x", node::Bool{})}), record({field("x", node::Int{})}), true});
    cases.push_back({"field values compared, failing", record({field("x", node::Int{})}),
                     record({field("x", node::Bool{})}), false});
    cases.push_back({"extra field not in a closed record", record({field("x", node::Int{}), field("y", node::Str{})}),
                     record({field("x", node::Int{})}), false});
    cases.push_back({"extra field in an open record", record({field("x", node::Int{}), field("y", node::Str{})}),
                     record({field("x", node::Int{})}, open()), true});
    // A field that b does not declare is admitted through b's pairs only when the pair's key is
    // exactly Str. The refined Str with no constraints, two cases down, is not accepted.
    cases.push_back({"extra field under a str key", record({field("y", node::Bool{})}),
                     record({}, {Pair{node::Str{}, node::Int{}}}), true});
    cases.push_back({"extra field whose value the pair refuses", record({field("y", node::Str{})}),
                     record({}, {Pair{node::Str{}, node::Int{}}}), false});
    cases.push_back({"extra field under a key that is not exactly str", record({field("y", node::Bool{})}),
                     record({}, {Pair{refine(node::Str{}, {}), node::Int{}}}), false});
    cases.push_back({"missing required field", record({}), record({field("x", node::Int{})}), false});
    // An optional field of b must also admit whatever a's pairs could put under that name. Str:
    // Bool fits x: Int, but Str: Str does not.
    cases.push_back({"optional field of b reached through a's pairs", record({}, {Pair{node::Str{}, node::Bool{}}}),
                     record({field("x", node::Int{}, false)}, {Pair{node::Str{}, node::Int{}}}), true});
    cases.push_back({"optional field of b refused by a's pairs", record({}, {Pair{node::Str{}, node::Str{}}}),
                     record({field("x", node::Int{}, false)}, {Pair{node::Str{}, node::Anything{}}}), false});
    // An open record fails against a closed one, because its pairs allow keys that b does not
    // declare.
    cases.push_back({"open record not in a closed one", record({field("x", node::Int{})}, open()),
                     record({field("x", node::Int{})}), false});
    cases.push_back({"mapping in a wider mapping", mapping_node(node::Str{}, node::Bool{}),
                     mapping_node(node::Str{}, node::Int{}), true});
    cases.push_back({"mapping keys compared", mapping_node(node::Int{}, node::Int{}),
                     mapping_node(node::Str{}, node::Int{}), false});
    // With two fields of one name, the later one is used, so x counts as Int.
    cases.push_back({"later field of one name is the one found",
                     record({field("x", node::Str{}), field("x", node::Int{})}), record({field("x", node::Int{})}),
                     true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        EXPECT_EQ(q.subset(c.a, c.b), c.subset);
    }
}

TEST(IsSubset, RecordPartsAllRunWhateverTheEarlierFound) {
    // The first step, b's declared fields, fails at once (x is missing); the
    // second and third, a's undeclared fields and a's pairs, still decide their
    // questions, which the oracle sees.
    Question q;
    SchemaNode a = record({field("y", literal(0))}, {Pair{literal(1), literal(2)}});
    SchemaNode b =
        record({field("x", node::Int{})}, {Pair{node::Str{}, instance(7)}, Pair{node::Anything{}, node::Anything{}}});
    EXPECT_FALSE(q.subset(a, b));
    // The literal leaves have no cell, so every step that compares them must ask the oracle. Two
    // or more calls show that the later steps ran even though the first had already failed.
    EXPECT_GE(q.oracle.relation_calls, 2);
}

// b lists the same names in reverse order, with every other field optional and k39 required.
// Fields are matched by name, not by position, and bool ⊆ int lets each one pass.
TEST(IsSubset, RecordsWithManyFields) {
    std::vector<Field> fa, fb;
    for (int i = 0; i < 40; ++i) {
        fa.push_back(field("k" + std::to_string(i), node::Bool{}));
        fb.push_back(field("k" + std::to_string(39 - i), node::Int{}, i % 2 == 0));
    }
    Question q;
    EXPECT_TRUE(q.subset(record(fa), record(fb)));
    // Of two fields of one name, the later is the one found.
    fa.push_back(field("k3", node::Str{}));
    EXPECT_FALSE(q.subset(record(fa), record(fb)));
    fa.push_back(field("k3", node::Bool{}));
    EXPECT_TRUE(q.subset(record(fa), record(fb)));
    // An undeclared field of a needs a pair of b that admits it.
    fa.push_back(field("extra", node::Bool{}));
    EXPECT_FALSE(q.subset(record(fa), record(fb)));
    // The Str: Int pair on b admits the extra Bool field.
    EXPECT_TRUE(q.subset(record(fa), record(fb, {Pair{node::Str{}, node::Int{}}})));
    fa.erase(fa.begin() + 39);  // k39 was required by b
    EXPECT_FALSE(q.subset(record(fa), record(fb, {Pair{node::Str{}, node::Int{}}})));
}

TEST(IsSubset, Objects) {
    Question q;
    SchemaNode narrow = object(1, {field("x", node::Bool{}), field("y", node::Str{})});
    SchemaNode wide = object(1, {field("x", node::Int{}, false)});
    EXPECT_TRUE(q.subset(narrow, wide));  // required flags play no part
    EXPECT_FALSE(q.subset(wide, narrow));
    // Attribute values are still compared, and int is not inside bool.
    EXPECT_FALSE(q.subset(object(1, {field("x", node::Int{})}), object(1, {field("x", node::Bool{})})));
    SchemaNode other = object(2, {});
    // Different classes are not related by the algebra; only the oracle's declaration proves the
    // next inclusion.
    EXPECT_FALSE(q.subset(narrow, other));
    q.oracle.declare(narrow, other);
    EXPECT_TRUE(q.subset(narrow, other));
}

// ---- Complements ------------------------------------------------------------------

TEST(IsSubset, Complements) {
    Question q;
    // ¬list[int] ⊆ ¬list[bool], because list[bool] ⊆ list[int].
    EXPECT_TRUE(q.subset(negate(list_of(node::Int{})), negate(list_of(node::Bool{}))));
    EXPECT_FALSE(q.subset(negate(list_of(node::Bool{})), negate(list_of(node::Int{}))));
    // A record and a list never share a value, so the record lies in the list's complement.
    EXPECT_TRUE(q.subset(record({}), negate(list_of(node::Int{}))));
    EXPECT_TRUE(q.subset(instance(3), negate(negate(instance(3)))));
    // This would need instance(3) and instance(4) to share no value, and nothing here proves that.
    EXPECT_FALSE(q.subset(instance(3), negate(instance(4))));
}

TEST(SubsetOfComplement, ChargesLikeTheIntersectionItStandsFor) {
    FakeOracle oracle;
    std::vector<SchemaNode> definitions;
    std::uint32_t budget = WORK_BUDGET;
    DecisionContext ctx{oracle, definitions, budget};
    // subset_of_complement(a, b) asks whether a lies outside b, charging what the emptiness of
    // their intersection costs. Int against Str takes 3 units.
    EXPECT_TRUE(subset_of_complement(node::Int{}, node::Str{}, ctx));
    EXPECT_EQ(WORK_BUDGET - budget, 3u);
    // A literal has no kind the algebra can set apart from Str, so the answer stays unproven.
    EXPECT_FALSE(subset_of_complement(literal(0), node::Str{}, ctx));
    // Zeroing budget after ctx was built makes the same Int, Str question false, so ctx draws on
    // this variable.
    budget = 0;
    EXPECT_FALSE(subset_of_complement(node::Int{}, node::Str{}, ctx));
}

// ---- Refinements ------------------------------------------------------------------

TEST(IsSubset, Refinements) {
    Question q;
    // five and also_five are separate pool entries holding the same value.
    Index zero = q.oracle.add(0), five = q.oracle.add(5), also_five = q.oracle.add(5);
    // Ge 5 implies Ge 0 through the oracle's compare of the two pooled values.
    EXPECT_TRUE(q.subset(int_at_least(five), int_at_least(zero)));
    EXPECT_FALSE(q.subset(int_at_least(zero), int_at_least(five)));
    // Gt 0 implies Ge 0, but Ge 0 admits 0, which Gt 0 refuses.
    EXPECT_TRUE(q.subset(refine(node::Int{}, {constraint::Gt{zero}}), int_at_least(zero)));
    EXPECT_FALSE(q.subset(int_at_least(zero), refine(node::Int{}, {constraint::Gt{zero}})));
    EXPECT_TRUE(q.subset(int_at_least(zero), node::Int{}));  // through the base
    // The bases nest, since bool ⊆ int, and the constraints are the same, so the refinements nest
    // as well.
    EXPECT_TRUE(q.subset(refine(node::Bool{}, {constraint::Ge{zero}}), int_at_least(zero)));
    EXPECT_FALSE(q.subset(refine(node::Int{}, {constraint::Ge{zero}}), refine(node::Bool{}, {constraint::Ge{zero}})));

    // Plain Int against a refinement is not settled by constraints, so the oracle is asked exactly
    // once.
    int before = q.oracle.relation_calls;
    EXPECT_FALSE(q.subset(node::Int{}, int_at_least(zero)));
    EXPECT_EQ(q.oracle.relation_calls, before + 1);

    // MultipleOf is implied only by the identical constraint. Equal pooled values under different
    // indices do not count.
    EXPECT_FALSE(q.subset(refine(node::Int{}, {constraint::MultipleOf{five}}),
                          refine(node::Int{}, {constraint::MultipleOf{also_five}})));
    // The order of constraints does not matter: each of b's is found somewhere among a's.
    EXPECT_TRUE(q.subset(refine(node::Int{}, {constraint::MultipleOf{five}, constraint::Ge{five}}),
                         refine(node::Int{}, {constraint::Ge{zero}, constraint::MultipleOf{five}})));
}

TEST(ConstraintsImplied, ByTheTable) {
    FakeOracle o;
    // text is pooled as nullopt, so compare answers Incomparable for it, and only an identical
    // bound matches. Each case lists b, the constraints to imply, before a, the ones that must
    // imply them.
    Index one = o.add(1), two = o.add(2), text = o.add(std::nullopt);
    using namespace constraint;
    struct Case {
        const char* name;
        std::vector<Constraint> b, a;
        bool implied;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing to imply", {}, {Ge{one}}, true});
    cases.push_back({"ge by greater ge", {Ge{one}}, {Ge{two}}, true});
    cases.push_back({"ge by equal gt", {Ge{one}}, {Gt{one}}, true});
    cases.push_back({"ge not by smaller ge", {Ge{two}}, {Ge{one}}, false});
    cases.push_back({"gt by equal gt", {Gt{one}}, {Gt{one}}, true});
    cases.push_back({"gt not by equal ge", {Gt{one}}, {Ge{one}}, false});
    cases.push_back({"gt by greater ge", {Gt{one}}, {Ge{two}}, true});
    cases.push_back({"le by smaller lt", {Le{two}}, {Lt{one}}, true});
    cases.push_back({"le by equal lt", {Le{two}}, {Lt{two}}, true});
    cases.push_back({"lt not by equal le", {Lt{two}}, {Le{two}}, false});
    cases.push_back({"lt by smaller le", {Lt{two}}, {Le{one}}, true});
    cases.push_back({"le not by a lower bound", {Le{two}}, {Ge{one}}, false});
    cases.push_back({"incomparable never implies", {Ge{one}}, {Ge{text}}, false});
    cases.push_back({"identical incomparable bound", {Ge{text}}, {Ge{text}}, true});
    cases.push_back({"min len by larger", {MinLen{2}}, {MinLen{3}}, true});
    cases.push_back({"min len not by smaller", {MinLen{3}}, {MinLen{2}}, false});
    cases.push_back({"max len by smaller", {MaxLen{3}}, {MaxLen{2}}, true});
    cases.push_back({"max len not by larger", {MaxLen{2}}, {MaxLen{3}}, false});
    cases.push_back({"regex only by identical", {Regex{"a+"}}, {Regex{"a+"}}, true});
    cases.push_back({"regex not by another", {Regex{"a+"}}, {Regex{"a"}}, false});
    cases.push_back({"predicate only by identical", {Predicate{one}}, {Predicate{two}}, false});
    // Every constraint of b needs some constraint of a that implies it; Le 2 has none here.
    cases.push_back({"each of b needs one", {Ge{one}, Le{two}}, {Ge{two}}, false});
    cases.push_back({"any of a may imply", {Ge{one}, Le{two}}, {MinLen{0}, Le{one}, Gt{one}}, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t budget = WORK_BUDGET;
        EXPECT_EQ(constraints_implied(c.b, c.a, o, budget), c.implied);
    }
}

TEST(ConstraintsImplied, CostsAUnitPerConstraintReadAndPerComparison) {
    // Reading a (2), searching b's one constraint among a's (1), trying Le 2
    // (1, no comparison) and Ge 2 (1, and one comparison): 6 units.
    using namespace constraint;
    FakeOracle o;
    Index one = o.add(1), two = o.add(2);
    std::vector<Constraint> b = {Ge{one}}, a = {Le{two}, Ge{two}};
    // Every starting budget ends at 0. The full six is spent exactly, and smaller budgets run out
    // and answer false.
    for (std::uint32_t start : {6u, 5u, 2u, 0u}) {
        SCOPED_TRACE(start);
        std::uint32_t budget = start;
        EXPECT_EQ(constraints_implied(b, a, o, budget), start == 6);
        EXPECT_EQ(budget, 0u);
    }
    EXPECT_EQ(o.compares.size(), 1u);  // only the full budget reached the comparison
}

TEST(ConstraintsImplied, IdenticalConstraintsAreFoundWithoutAScan) {
    // b's bounds all reappear in a, after one more: a search each, no comparison.
    constexpr std::size_t WIDTH = 50'000;
    using namespace constraint;
    FakeOracle o;
    std::vector<Constraint> b, a = {Le{o.add(-1)}};
    for (std::size_t i = 0; i < WIDTH; ++i) {
        b.push_back(Ge{o.add(static_cast<double>(i))});
        a.push_back(b.back());
    }
    std::uint32_t budget = WORK_BUDGET;
    EXPECT_TRUE(constraints_implied(b, a, o, budget));
    // One unit per constraint of a read and one per search of b, with no comparison: 50,001 +
    // 50,000 = 100,001 units.
    EXPECT_EQ(WORK_BUDGET - budget, a.size() + b.size());
    EXPECT_TRUE(o.compares.empty());
}

TEST(IsSubset, WideBoundsAgainstWideBoundsStopAtTheBudget) {
    // Each lower bound of b is implied only by a's last one, found after every
    // other bound of a has been compared with it: width squared comparisons,
    // far past the budget, which answers "not proven".
    constexpr std::size_t WIDTH = 8'000;
    Question q;
    Index below = q.oracle.add(-1), far = q.oracle.add(1e9);
    // narrow holds 7,999 copies of Ge -1 and then Ge 1e9. wide holds Ge 0 through Ge 7,999, each
    // implied only by that last Ge 1e9.
    std::vector<Constraint> narrow(WIDTH - 1, constraint::Ge{below}), wide;
    narrow.push_back(constraint::Ge{far});
    for (std::size_t i = 0; i < WIDTH; ++i)
        wide.push_back(constraint::Ge{q.oracle.add(static_cast<double>(i))});
    SchemaNode a = refine(node::Int{}, narrow), b = refine(node::Int{}, wide);
    EXPECT_FALSE(q.subset(a, b));
    // The budget ends drained, and the comparison count stays within WORK_BUDGET, since every
    // comparison costs a unit.
    EXPECT_EQ(q.budget, 0u);
    EXPECT_LE(q.oracle.compares.size(), WORK_BUDGET);

    // The same shape narrow enough for the budget is proven.
    Question small;
    Index small_below = small.oracle.add(-1), small_far = small.oracle.add(1e9);
    std::vector<Constraint> small_narrow(99, constraint::Ge{small_below}), small_wide;
    small_narrow.push_back(constraint::Ge{small_far});
    for (int i = 0; i < 100; ++i)
        small_wide.push_back(constraint::Ge{small.oracle.add(i)});
    EXPECT_TRUE(small.subset(refine(node::Int{}, small_narrow), refine(node::Int{}, small_wide)));
    EXPECT_LE(small.oracle.compares.size(), small.spent());
    // At 100 by 100 the search makes at least 10,000 comparisons, all within the units spent, and
    // still finishes with a proof.
    EXPECT_GE(small.oracle.compares.size(), 100u * 100u);
}

// ---- Recursive definitions --------------------------------------------------------

TEST(IsSubset, RecursiveDefinitionsUnderAssumptions) {
    Question q;
    // T = None | list[T]; U = None | int | list[U]
    q.definitions.push_back(unite({node::NoneType{}, list_of(ref(0))}));
    q.definitions.push_back(unite({node::NoneType{}, node::Int{}, list_of(ref(1))}));
    EXPECT_TRUE(q.subset(ref(0), ref(0)));
    // T ⊆ U is proven while both are unfolded under that same assumption. U ⊆ T fails because Int
    // has no place in T.
    EXPECT_TRUE(q.subset(ref(0), ref(1)));
    EXPECT_FALSE(q.subset(ref(1), ref(0)));
    // Unfolding on the right only.
    EXPECT_TRUE(q.subset(list_of(node::NoneType{}), ref(0)));
    EXPECT_FALSE(q.subset(list_of(node::Int{}), ref(0)));
}

TEST(IsSubset, RefOutsideTheDefinitionsIsNeverProven) {
    Question q;
    q.definitions.push_back(node::Int{});
    // A Ref index past the definitions, here 5 with only one definition, is never proven, on
    // either side.
    EXPECT_FALSE(q.subset(ref(5), ref(0)));
    EXPECT_FALSE(q.subset(node::Bool{}, ref(5)));
    // ref(0) unfolds to Int, and bool ⊆ int.
    EXPECT_TRUE(q.subset(node::Bool{}, ref(0)));
}

TEST(IsSubset, DeepRightSideAgainstARecursiveLeft) {
    // T = list[T] against list[list[...list[anything]...]]: every level unfolds
    // T under a new assumption, so the path of assumptions grows with the depth.
    constexpr int DEPTH = 20'000;
    Question q;
    q.definitions.push_back(list_of(ref(0)));
    SchemaNode b = node::Anything{};
    for (int i = 0; i < DEPTH; ++i)
        b = list_of(std::move(b));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(q.subset(ref(0), b));
    // Ten seconds bounds the cost of an assumption path 20,000 deep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---- Work and stack ---------------------------------------------------------------

namespace {

// Nested unions of intersections of complements, each level mixing in leaves
// the cells cannot see, so that no rule settles a level at once.
SchemaNode tangle(int depth, Index salt) {
    // Each level puts the previous node under a complement inside an intersection. That
    // intersection sits in a union beside an instance and the complement of a literal met with
    // Any, so the node grows three levels per step of depth.
    SchemaNode n = literal(salt);
    for (int i = 0; i < depth; ++i) {
        std::vector<SchemaNode> inner;
        inner.push_back(negate(std::move(n)));
        inner.push_back(instance(salt + i));
        inner.push_back(negate(literal(salt + 2 * i)));
        std::vector<SchemaNode> outer;
        outer.push_back(meet(std::move(inner)));
        outer.push_back(instance(salt + 3 * i));
        outer.push_back(negate(meet({literal(salt + i), node::Any{}})));
        n = unite(std::move(outer));
    }
    return n;
}

}  // namespace

TEST(IsSubset, PathologicalPairAnswersFalseWithinTheBudget) {
    // Depths run from small to far past the budget. Each must answer false, spend no more than
    // WORK_BUDGET and finish within five seconds.
    for (int depth : {12, 60, 4000}) {
        SCOPED_TRACE(depth);
        Question q;
        SchemaNode a = tangle(depth, 0), b = tangle(depth, 1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(q.subset(a, b));
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(5));
        EXPECT_LE(q.spent(), WORK_BUDGET);
    }
}

TEST(IsSubset, DeepEquivalentChainsDoNotOverflowTheStack) {
    // Far deeper than plain recursion survives; each level differs between the
    // two sides only at the bottom.
    constexpr int DEPTH = 100'000;
    for (bool sets : {true, false}) {
        SCOPED_TRACE(sets ? "sets" : "lists");
        // The two chains differ only at the bottom, Bool against Int. a ⊆ b holds by bool ⊆ int,
        // and b ⊆ a fails only there, 100,000 levels down.
        SchemaNode a = node::Bool{}, b = node::Int{};
        for (int i = 0; i < DEPTH; ++i) {
            a = sets ? set_of(std::move(a)) : list_of(std::move(a));
            b = sets ? set_of(std::move(b)) : list_of(std::move(b));
        }
        Question q;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(q.subset(a, b));
        EXPECT_FALSE(q.subset(b, a));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(IsSubset, WideUnionOnTheLeftAgainstAWideRightSide) {
    // Each member of a is asked against the same wide, atomic b: the cells of
    // b are worked out once, not once per member.
    constexpr int WIDTH = 50'000;
    std::vector<SchemaNode> am, bm;
    for (int i = 0; i < WIDTH; ++i) {
        am.push_back(node::Int{});
        bm.push_back(negate(negate(node::Int{})));
    }
    // Every Int member is inside a member ¬¬Int of b, but the added literal has no cell and no
    // declaration, so the whole union stays unproven.
    am.push_back(literal(0));
    SchemaNode a = unite(std::move(am)), b = unite(std::move(bm));
    Question q;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.subset(a, b));
    // Five seconds would not cover working out b's cells afresh for each of the 50,001 members.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
