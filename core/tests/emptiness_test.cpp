/*
 * Tests the emptiness decision check_empty and the pure classifications around it. Each Question,
 * built on DecisionFixture, runs one decision with a fresh ref_stack and checks that the stack
 * comes back empty. Results are compared on empty and exact, and on the mask only when both are
 * exact. Constraint values come from the fake oracle's pool by index, and the oracle records every
 * comparison and integer-range question so tests can count them. Every decided node and every
 * bound step costs one budget unit. A decision that runs out of budget answers not empty, and the
 * depth and width tests keep that cost bounded.
 */
#include "kestrum/emptiness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_oracle.hpp"

using namespace kestrum;
using namespace kestrum::fakes;
using namespace kestrum::fakes::build;

namespace {

// One emptiness question: a fresh ref_stack, a counter, the definitions.
struct Question : DecisionFixture {
    // The check that ref_stack is empty afterwards proves check_empty pops every definition it
    // pushed, on every path.
    EmptinessResult ask(const SchemaNode& n) {
        std::vector<Index> ref_stack;
        EmptinessResult r = check_empty(n, oracle, definitions, ref_stack, budget);
        EXPECT_TRUE(ref_stack.empty());
        return r;
    }
    bool empty(const SchemaNode& n) { return ask(n).empty; }
};

// Not empty and inexact. The mask is ignored, since expect_result reads it only when both results
// are exact.
constexpr EmptinessResult NOT_EMPTY{false, false, 0};

// Compares the fields that carry meaning: the mask only when exact.
void expect_result(EmptinessResult got, EmptinessResult want) {
    EXPECT_EQ(got.empty, want.empty);
    EXPECT_EQ(got.exact, want.exact);
    // The mask means something only for exact results, so inexact ones may carry any mask.
    if (want.exact && got.exact) {
        EXPECT_EQ(got.mask, want.mask);
    }
}

}  // namespace

// ---- Kinds and cells --------------------------------------------------------

TEST(CheckEmpty, DecidesEveryKindByTheTable) {
    struct Case {
        const char* name;
        SchemaNode node;
        EmptinessResult want;
    };
    std::vector<Case> cases;
    // Seven cells: None 0x01, Bool 0x02, Int 0x04 plus Bool's bit, Float 0x08, Str 0x10, Bytes
    // 0x20, and 0x40 for every other value. Anything sets all of them, which is 0x7F.
    cases.push_back({"Anything", node::Anything{}, {false, true, 0x7F}});
    cases.push_back({"Any", node::Any{}, NOT_EMPTY});
    cases.push_back({"Nothing", node::Nothing{}, {true, true, 0}});
    cases.push_back({"None", node::NoneType{}, {false, true, 0x01}});
    cases.push_back({"Bool", node::Bool{}, {false, true, 0x02}});
    cases.push_back({"Int", node::Int{}, {false, true, 0x06}});
    cases.push_back({"Float", node::Float{}, {false, true, 0x08}});
    cases.push_back({"Str", node::Str{}, {false, true, 0x10}});
    cases.push_back({"Bytes", node::Bytes{}, {false, true, 0x20}});
    cases.push_back({"Literal", literal(0), NOT_EMPTY});
    // Kinds outside the cells come out not empty but inexact, even a set whose elements admit
    // nothing.
    cases.push_back({"Set of Nothing", set_of(node::Nothing{}), NOT_EMPTY});
    cases.push_back({"FrozenSet", frozenset_of(node::Int{}), NOT_EMPTY});
    cases.push_back({"Instance", instance(0), NOT_EMPTY});
    cases.push_back({"Placeholder", node::Placeholder{3}, NOT_EMPTY});
    cases.push_back({"Union()", unite({}), {true, true, 0}});
    cases.push_back({"Intersection()", meet({}), {false, true, 0x7F}});
    // The union ORs the member masks: 0x06 | 0x10 = 0x16.
    cases.push_back({"Union[Int, Str]", unite({node::Int{}, node::Str{}}), {false, true, 0x16}});
    cases.push_back({"Union[Nothing, Nothing]", unite({node::Nothing{}, node::Nothing{}}), {true, true, 0}});
    cases.push_back({"Union[Nothing, Literal]", unite({node::Nothing{}, literal(0)}), NOT_EMPTY});
    // The six leaves cover 0x3F, so the complement keeps 0x7F & ~0x3F = 0x40.
    cases.push_back(
        {"Complement(Union of every leaf)",
         negate(unite({node::NoneType{}, node::Bool{}, node::Int{}, node::Float{}, node::Str{}, node::Bytes{}})),
         {false, true, 0x40}});
    cases.push_back({"Complement(Anything)", negate(node::Anything{}), {true, true, 0}});
    cases.push_back({"Complement(Nothing)", negate(node::Nothing{}), {false, true, 0x7F}});
    cases.push_back({"Complement(Literal)", negate(literal(0)), NOT_EMPTY});
    // An empty inner node that is not exact says nothing about its complement.
    cases.push_back({"Complement(empty tuple)", negate(tuple(concat({one(node::Nothing{})}))), NOT_EMPTY});
    // A double complement restores Str's mask, 0x10.
    cases.push_back({"Complement(Complement(Str))", negate(negate(node::Str{})), {false, true, 0x10}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        expect_result(q.ask(c.node), c.want);
    }
}

TEST(CheckEmpty, IntersectionIsEmptyByEachOfItsRules) {
    // These are indices into the pool set below: 3.0, 5.0, 1.0 and 2.0.
    Index three = 0, five = 1, i_one = 2, i_two = 3;
    struct Case {
        const char* name;
        SchemaNode node;
        bool empty;
    };
    std::vector<Case> cases;
    cases.push_back({"member empty", meet({literal(0), tuple(concat({one(node::Nothing{})}))}), true});
    cases.push_back({"cells: Int and Str", meet({node::Int{}, node::Str{}}), true});
    cases.push_back({"cells: Bool and Int", meet({node::Bool{}, node::Int{}}), false});
    cases.push_back({"complement pair", meet({instance(4), negate(instance(4))}), true});
    // The pair is found even when its second half comes later, with an unrelated member in
    // between.
    cases.push_back({"complement pair, later member", meet({negate(literal(1)), node::Any{}, literal(1)}), true});
    // Any and its complement do not count as a complement pair.
    cases.push_back({"complement of Any is no pair", meet({node::Any{}, negate(node::Any{})}), false});
    cases.push_back({"kinds: list and Str", meet({list_of(node::Int{}), node::Str{}}), true});
    cases.push_back({"kinds: list and tuple", meet({list_of(node::Int{}), tuple(star(one(node::Int{})))}), true});
    // Bool is not disjoint from Int, so refined members of the two kinds stay not empty.
    cases.push_back(
        {"kinds: refined bool and int",
         meet({refine(node::Bool{}, {constraint::MinLen{0}}), refine(node::Int{}, {constraint::Ge{i_one}})}), false});
    cases.push_back({"kinds: dict and set", meet({record({}), set_of(node::Int{})}), true});
    cases.push_back({"kinds: Nothing member", meet({literal(0), node::Nothing{}}), true});
    cases.push_back({"bounds: ge 5 and le 3",
                     meet({refine(node::Int{}, {constraint::Ge{five}}), refine(node::Int{}, {constraint::Le{three}})}),
                     true});
    // No integer lies strictly between 1 and 2, but inside an intersection no integer-range
    // question is asked, as the check on oracle.ranges below confirms.
    cases.push_back({"bounds: gt 1 and lt 2 (no integer question here)",
                     meet({refine(node::Int{}, {constraint::Gt{i_one}}), refine(node::Int{}, {constraint::Lt{i_two}})}),
                     false});
    cases.push_back({"lengths pooled",
                     meet({refine(node::Str{}, {constraint::MinLen{5}}), refine(node::Str{}, {constraint::MaxLen{3}})}),
                     true});
    // Only a member's top-level bounds are pooled, so the 5 and 3 under a nested refinement never
    // meet.
    cases.push_back({"bounds of nested refinements do not count",
                     meet({refine(refine(node::Int{}, {constraint::Ge{five}}), {constraint::MinLen{0}}),
                           refine(node::Int{}, {constraint::Le{three}})}),
                     false});
    cases.push_back({"instances of two classes", meet({instance(1), instance(2)}), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        q.oracle.pool = {3.0, 5.0, 1.0, 2.0};
        EXPECT_EQ(q.empty(c.node), c.empty);
        // No case in the table may reach the oracle's integer-range question.
        EXPECT_TRUE(q.oracle.ranges.empty());
    }
}

TEST(CheckEmpty, RequiredFieldsDecideRecordsAndObjects) {
    Question q;
    EXPECT_TRUE(q.empty(record({field("a", node::Int{}), field("b", node::Nothing{})})));
    // A field that admits nothing stops making the record empty once it is optional.
    EXPECT_FALSE(q.empty(record({field("a", node::Int{}), field("b", node::Nothing{}, false)})));
    // A key/value Pair that admits nothing leaves the record not empty.
    EXPECT_FALSE(q.empty(record({}, {Pair{node::Nothing{}, node::Nothing{}}})));
    EXPECT_TRUE(q.empty(object(0, {field("x", unite({}))})));
    EXPECT_FALSE(q.empty(object(0, {field("x", unite({}), false)})));
}

TEST(CheckEmpty, OnlyRequiredFieldsAreDecidedAndTheFirstEmptyOneStops) {
    Question q;
    // The record, the required a (empty): the optional fields are not decided,
    // and b after the empty a is not reached.
    q.ask(record({field("o", node::Int{}, false), field("a", node::Nothing{}), field("b", node::Int{})}));
    // Two units: one for the record and one for a. The optional o costs nothing.
    EXPECT_EQ(q.spent(), 2u);
}

TEST(CheckEmpty, WideRecordsDecideOnlyTheirRequiredFields) {
    std::vector<Field> fields;
    for (int i = 0; i < 30; ++i)
        fields.push_back(field("f" + std::to_string(i), node::Nothing{}, i % 10 == 9));
    Question q;
    EXPECT_TRUE(q.empty(record(fields)));
    EXPECT_EQ(q.spent(), 2u);  // the record and f9
    // With f9 made optional, the first required field becomes f19.
    for (auto& f : fields)
        f.required = f.required && f.name != "f9";
    Question later;
    EXPECT_TRUE(later.empty(object(0, fields)));
    EXPECT_EQ(later.spent(), 2u);  // the object and f19
    for (auto& f : fields)
        f.required = false;
    Question none;
    EXPECT_FALSE(none.empty(record(fields)));
    // With no required field, only the record's own unit is spent.
    EXPECT_EQ(none.spent(), 1u);
}

TEST(CheckEmpty, SequenceContents) {
    struct Case {
        const char* name;
        SequenceItem item;
        bool empty;
    };
    std::vector<Case> cases;
    cases.push_back({"Empty", item::Empty{}, false});
    cases.push_back({"One(Nothing)", one(node::Nothing{}), true});
    cases.push_back({"Concat[Int, Nothing]", concat({one(node::Int{}), one(node::Nothing{})}), true});
    cases.push_back({"Concat[]", concat({}), false});
    // Star still matches zero items, so nothing is required of its element.
    cases.push_back({"Star(Nothing): the empty sequence", star(one(node::Nothing{})), false});
    // An Alt with no branch matches nothing.
    cases.push_back({"Alt[]", alt({}), true});
    cases.push_back({"Alt[Nothing, Nothing]", alt({one(node::Nothing{}), one(node::Nothing{})}), true});
    cases.push_back({"Alt[Nothing, Int]", alt({one(node::Nothing{}), one(node::Int{})}), false});
    cases.push_back({"Concat[Alt[], Int]", concat({alt({}), one(node::Int{})}), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        EXPECT_EQ(q.empty(tuple(c.item)), c.empty);
        std::vector<Index> ref_stack;
        // item_is_empty on the bare item must agree with the tuple that wraps it.
        EXPECT_EQ(item_is_empty(c.item, q.oracle, q.definitions, ref_stack, q.budget), c.empty);
    }
}

// ---- Definitions ------------------------------------------------------------

TEST(CheckEmpty, RecursionWithoutABaseCaseIsEmpty) {
    Question q;
    // T = {x: T} (required): no finite value.
    q.definitions.push_back(record({field("x", ref(0))}));
    // U = None | {x: U}
    q.definitions.push_back(unite({node::NoneType{}, record({field("x", ref(1))})}));
    // V = list[V]: the empty list is a member.
    q.definitions.push_back(list_of(ref(2)));
    // W = tuple[W]: a fixed tuple of itself never bottoms out.
    q.definitions.push_back(tuple(one(ref(3))));
    // T needs an x that is itself a T, so no finite value exists.
    EXPECT_TRUE(q.empty(ref(0)));
    EXPECT_FALSE(q.empty(ref(1)));
    EXPECT_FALSE(q.empty(ref(2)));
    EXPECT_TRUE(q.empty(ref(3)));
    // An index past the last definition is answered not empty.
    EXPECT_FALSE(q.empty(ref(4)));  // outside the definitions
    auto r = q.ask(ref(1));
    // A decision that goes through a definition is not exact.
    EXPECT_FALSE(r.exact);
}

TEST(CheckEmpty, DefinitionReachedTwiceOnOnePathIsNotReexpanded) {
    Question q;
    q.definitions.push_back(refine(ref(0), {constraint::MinLen{0}}));
    // Ref(0), its Constrained body, Ref(0) again: found on the stack.
    EXPECT_TRUE(q.empty(ref(0)));
    // Three units: the Ref, its Constrained body, and the inner Ref. That Ref is already on the
    // stack, so it counts as empty and is not expanded again.
    EXPECT_EQ(q.spent(), 3u);
}

TEST(CheckEmpty, LongChainsOfDefinitions) {
    // D[i] = {x: D[i+1]}; the last refers back to the first (no base case) or
    // ends in int.
    constexpr Index N = 500;
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        Question q;
        for (Index i = 0; i + 1 < N; ++i)
            q.definitions.push_back(record({field("x", unite({node::Nothing{}, ref(i + 1)}))}));
        q.definitions.push_back(closed ? ref(0) : SchemaNode(node::Int{}));
        EXPECT_EQ(q.empty(ref(0)), closed);
        // Starting in the middle, the closed chain wraps around through ref(0).
        EXPECT_EQ(q.empty(ref(N / 2)), closed);
    }
}

TEST(CheckEmpty, RefStackComesBackAsItWasGiven) {
    FakeOracle oracle;
    std::vector<SchemaNode> definitions{unite({ref(1), node::Nothing{}}), record({field("a", ref(0))})};
    // The caller's entry 7 must survive, with every pushed index popped again.
    std::vector<Index> ref_stack{7};
    std::uint32_t budget = WORK_BUDGET;
    EXPECT_TRUE(check_empty(ref(0), oracle, definitions, ref_stack, budget).empty);
    EXPECT_EQ(ref_stack, std::vector<Index>{7});
}

// ---- Refinements ------------------------------------------------------------

TEST(CheckEmpty, Lengths) {
    Question q;
    EXPECT_TRUE(q.empty(refine(node::Str{}, {constraint::MinLen{5}, constraint::MaxLen{3}})));
    EXPECT_FALSE(q.empty(refine(node::Str{}, {constraint::MinLen{3}, constraint::MaxLen{3}})));
    // The tightest maximum, 4, is below the minimum, 5, even though a looser maximum comes first.
    EXPECT_TRUE(q.empty(refine(node::Str{}, {constraint::MaxLen{9}, constraint::MinLen{5}, constraint::MaxLen{4}})));
    // A huge minimum with no maximum is not proven empty.
    EXPECT_FALSE(q.empty(refine(node::Str{}, {constraint::MinLen{UINT64_MAX}})));
}

TEST(CheckEmpty, BoundsFoldIntoTheTightestProvenPair) {
    struct Case {
        const char* name;
        std::vector<Constraint> constraints;
        bool empty;
    };
    // Indices into the pool below: a = 1.0, b = 2.0, low = 0.5, then NaN, then a value with no
    // number (text).
    Index a = 0, b = 1, low = 2, nan = 3, text = 4;
    std::vector<Case> cases;
    cases.push_back({"ge a, le a", {constraint::Ge{a}, constraint::Le{a}}, false});
    cases.push_back({"gt a, le a", {constraint::Gt{a}, constraint::Le{a}}, true});
    cases.push_back({"ge a, lt a", {constraint::Ge{a}, constraint::Lt{a}}, true});
    cases.push_back({"ge a, gt a, le a", {constraint::Ge{a}, constraint::Gt{a}, constraint::Le{a}}, true});
    // When Gt and Ge give the same value, the exclusive bound is kept whichever comes first.
    cases.push_back(
        {"gt a, ge a, le a: stays exclusive", {constraint::Gt{a}, constraint::Ge{a}, constraint::Le{a}}, true});
    cases.push_back({"le a, lt a, ge a", {constraint::Le{a}, constraint::Lt{a}, constraint::Ge{a}}, true});
    cases.push_back({"ge b, le a", {constraint::Ge{b}, constraint::Le{a}}, true});
    cases.push_back(
        {"ge low, ge b, le a: tighter lower kept", {constraint::Ge{low}, constraint::Ge{b}, constraint::Le{a}}, true});
    // Ge 2.0 is kept over the later Ge 0.5, and 2.0 above Le 1.0 is empty.
    cases.push_back({"ge b, ge low, le a: looser lower ignored",
                     {constraint::Ge{b}, constraint::Ge{low}, constraint::Le{a}},
                     true});
    cases.push_back(
        {"le b, le a, ge b: tighter upper kept", {constraint::Le{b}, constraint::Le{a}, constraint::Ge{b}}, true});
    cases.push_back({"lower only", {constraint::Ge{b}, constraint::Gt{a}}, false});
    // NaN compares with nothing, so Ge NaN is skipped and 1.0 ≤ x ≤ 1.0 stands.
    cases.push_back({"NaN never moves a bound", {constraint::Ge{a}, constraint::Ge{nan}, constraint::Le{a}}, false});
    // The text value cannot be compared with 1.0, so emptiness is not proven.
    cases.push_back({"incomparable final bounds", {constraint::Ge{text}, constraint::Le{a}}, false});
    cases.push_back({"other constraints only", {constraint::MultipleOf{a}, constraint::Regex{"x"}}, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Question q;
        q.oracle.pool = {1.0, 2.0, 0.5, std::nan(""), std::nullopt};
        EXPECT_EQ(q.empty(refine(node::Float{}, c.constraints)), c.empty);
        // Calling constraints_unsatisfiable directly gives the same verdict as the Float
        // refinement.
        EXPECT_EQ(constraints_unsatisfiable(c.constraints, q.oracle, false, q.budget), c.empty);
    }
}

TEST(CheckEmpty, IntegerRangeIsAskedOnlyForIntBases) {
    Question q;
    Index lo = q.oracle.add(1), hi = q.oracle.add(2);
    SchemaNode open_range = refine(node::Int{}, {constraint::Gt{lo}, constraint::Lt{hi}});
    // 1 < x < 2 folds to a non-empty real interval. Only the integer-range question, which the
    // fake answers from its values, proves it empty.
    EXPECT_TRUE(q.empty(open_range));
    // The refinement and its base, each constraint read by the length test and
    // by the fold, and the comparison of the folded bounds.
    EXPECT_EQ(q.spent(), 7u);
    ASSERT_EQ(q.oracle.compares.size(), 1u);
    // The one comparison is the folded lower bound against the folded upper bound.
    EXPECT_EQ(q.oracle.compares[0], std::pair(lo, hi));
    ASSERT_EQ(q.oracle.ranges.size(), 1u);
    // Both bounds are passed with their exclusive flags set.
    EXPECT_EQ(q.oracle.ranges[0], std::tuple(lo, true, hi, true));

    Question f;
    f.oracle.pool = q.oracle.pool;
    // With a Float base the range question is never asked.
    EXPECT_FALSE(f.empty(refine(node::Float{}, {constraint::Gt{lo}, constraint::Lt{hi}})));
    EXPECT_TRUE(f.oracle.ranges.empty());
    // Bool is not an Int base; a nested refinement of Int is.
    EXPECT_FALSE(f.empty(refine(node::Bool{}, {constraint::Gt{lo}, constraint::Lt{hi}})));
    EXPECT_TRUE(
        f.empty(refine(refine(node::Int{}, {constraint::MinLen{0}}), {constraint::Gt{lo}, constraint::Lt{hi}})));
}

TEST(CheckEmpty, UnprovenIntegerRangeIsNotEmpty) {
    Question q;
    Index lo = q.oracle.add(1), three = q.oracle.add(3), inf = q.oracle.add(INFINITY);
    EXPECT_FALSE(q.empty(refine(node::Int{}, {constraint::Gt{lo}, constraint::Lt{three}})));
    // Neither 1 < x < 3 nor a range of infinity alone is proven empty.
    EXPECT_FALSE(q.empty(refine(node::Int{}, {constraint::Ge{inf}, constraint::Le{inf}})));
}

TEST(CheckEmpty, EmptyBaseMakesTheRefinementEmpty) {
    Question q;
    EXPECT_TRUE(q.empty(refine(node::Nothing{}, {})));
    EXPECT_TRUE(q.empty(refine(tuple(one(node::Nothing{})), {constraint::MinLen{0}})));
    // An empty base decides the refinement before any bound is compared.
    EXPECT_TRUE(q.oracle.compares.empty());
}

TEST(CheckEmpty, BoundTestsCostAUnitPerConstraintAndPerComparison) {
    // Two passes over three constraints, one comparison while folding (2 against
    // 0.5) and one of the folded bounds (2 against 1): 8 units, and empty.
    std::vector<Constraint> tighter_lower_kept = {constraint::Ge{2}, constraint::Ge{1}, constraint::Le{0}};
    auto ask = [&](std::uint32_t budget) {
        Question q;
        q.oracle.pool = {1.0, 2.0, 0.5};
        q.budget = budget;
        bool empty = constraints_unsatisfiable(tighter_lower_kept, q.oracle, false, q.budget);
        // No comparison is made without a unit paid for it.
        EXPECT_LE(q.oracle.compares.size(), budget - q.budget);
        return std::pair(empty, q.budget);
    };
    EXPECT_EQ(ask(8), std::pair(true, 0u));
    // Any budget short of 8 is spent down to zero and answers not empty.
    for (std::uint32_t short_of : {0u, 1u, 3u, 5u, 7u}) {
        SCOPED_TRACE(short_of);
        EXPECT_EQ(ask(short_of), std::pair(false, 0u));
    }
}

TEST(CheckEmpty, WideRefinementsStopAtTheBudget) {
    // Every bound after the first lower one is compared with the one kept: far
    // more comparisons than a small budget pays for. The last upper bound is
    // below every lower one, so a full budget proves the refinement empty.
    constexpr std::size_t WIDTH = 20'000;
    Question wide;
    std::vector<Constraint> bounds;
    for (std::size_t i = 0; i < WIDTH; ++i)
        bounds.push_back(constraint::Ge{wide.oracle.add(static_cast<double>(i))});
    // -1 lies below every lower bound 0 to 19999.
    bounds.push_back(constraint::Le{wide.oracle.add(-1)});
    SchemaNode n = refine(node::Int{}, bounds);
    SchemaNode both = meet({refine(node::Int{}, bounds), refine(node::Int{}, {})});

    EXPECT_TRUE(wide.empty(n));
    // 19999 comparisons during the fold, plus one between the folded bounds.
    EXPECT_EQ(wide.oracle.compares.size(), WIDTH);
    for (std::uint32_t budget : {0u, 100u, 25'000u}) {
        SCOPED_TRACE(budget);
        for (const SchemaNode* node : {&n, &both}) {
            Question q;
            q.oracle.pool = wide.oracle.pool;
            q.budget = budget;
            // Even 25000 units is short: two passes over 20001 constraints cost more than that
            // before any comparison.
            EXPECT_FALSE(q.empty(*node));
            EXPECT_EQ(q.budget, 0u);
            EXPECT_LE(q.oracle.compares.size(), budget);
        }
    }
}

// ---- Budget -----------------------------------------------------------------

TEST(CheckEmpty, ExhaustedBudgetOutranksEveryRule) {
    Question q;
    q.budget = 0;
    // Even Nothing comes out inexact and not empty, and the budget stays at zero rather than
    // wrapping.
    expect_result(q.ask(node::Nothing{}), NOT_EMPTY);
    EXPECT_EQ(q.budget, 0u);
}

TEST(CheckEmpty, EveryNodeDecidedCostsOneUnit) {
    Question q;
    q.ask(unite({node::Int{}, node::Str{}}));
    // Three units: the union and its two members.
    EXPECT_EQ(q.spent(), 3u);

    Question i;  // no early stop after the empty first member
    EXPECT_TRUE(i.empty(meet({node::Nothing{}, node::Int{}, node::Str{}})));
    // Four units: the intersection and all three members.
    EXPECT_EQ(i.spent(), 4u);
}

TEST(CheckEmpty, BudgetRunningOutMidwayAnswersNotEmpty) {
    Question q;
    // Exhausted before the required field that admits nothing.
    q.budget = 1;
    // The single unit pays for the record, not for the field that would make it empty.
    EXPECT_FALSE(q.empty(record({field("a", node::Nothing{})})));
    EXPECT_EQ(q.budget, 0u);
}

// ---- Pure classifications -----------------------------------------------------

TEST(AtomMask, AgreesWithCheckEmptyWhenBudgetIsLeft) {
    std::vector<SchemaNode> nodes;
    nodes.push_back(node::Anything{});
    nodes.push_back(node::Any{});
    nodes.push_back(node::Nothing{});
    nodes.push_back(node::Int{});
    nodes.push_back(literal(0));
    nodes.push_back(unite({}));
    nodes.push_back(meet({}));
    nodes.push_back(unite({node::Int{}, node::Float{}}));
    nodes.push_back(unite({node::Int{}, literal(0)}));
    nodes.push_back(meet({node::Int{}, negate(node::Bool{})}));
    nodes.push_back(meet({node::Int{}, negate(list_of(node::Int{}))}));
    nodes.push_back(negate(unite({node::Str{}, node::Bytes{}})));
    nodes.push_back(negate(refine(node::Int{}, {})));
    nodes.push_back(list_of(node::Int{}));
    nodes.push_back(record({}));
    nodes.push_back(ref(0));
    for (const auto& n : nodes) {
        Question q;
        EmptinessResult r = q.ask(n);
        Atomicity a = atom_mask(n);
        // atom_mask must call a node atomic exactly when check_empty's result is exact, with equal
        // masks.
        EXPECT_EQ(a.atomic, r.exact) << kind_name(n);
        if (a.atomic && r.exact) {
            EXPECT_EQ(a.mask, r.mask) << kind_name(n);
        }
    }
    // Int minus Bool: 0x06 & ~0x02 = 0x04.
    EXPECT_EQ(atom_mask(meet({node::Int{}, negate(node::Bool{})})), (Atomicity{true, 0x04}));
}

TEST(KindClass, LooksThroughRefinements) {
    EXPECT_EQ(kind_class(refine(refine(tuple(concat({})), {}), {})), KindClass::Tuple);
    EXPECT_EQ(kind_class(list_of(node::Int{})), KindClass::List);
    EXPECT_EQ(kind_class(node::NoneType{}), KindClass::NoneType);
    // A literal, even refined, has no kind class, and neither has Nothing.
    EXPECT_EQ(kind_class(refine(literal(0), {})), std::nullopt);
    EXPECT_EQ(kind_class(node::Nothing{}), std::nullopt);
    // Bool and Int overlap in either order, and a class overlaps itself.
    EXPECT_FALSE(kind_classes_disjoint(KindClass::Bool, KindClass::Int));
    EXPECT_FALSE(kind_classes_disjoint(KindClass::Int, KindClass::Bool));
    EXPECT_FALSE(kind_classes_disjoint(KindClass::Set, KindClass::Set));
    EXPECT_TRUE(kind_classes_disjoint(KindClass::Set, KindClass::FrozenSet));
    EXPECT_TRUE(kind_classes_disjoint(KindClass::Bool, KindClass::Float));
}

TEST(MemberTests, DisjointKinds) {
    EXPECT_FALSE(has_disjoint_kinds(std::vector<SchemaNode>{node::Nothing{}}));
    // A member that is Nothing makes the kinds disjoint.
    EXPECT_TRUE(has_disjoint_kinds(std::vector<SchemaNode>{literal(0), node::Nothing{}}));
    // Repeated Bool, Int and a literal give no disjoint pair.
    EXPECT_FALSE(has_disjoint_kinds(std::vector<SchemaNode>{node::Bool{}, node::Int{}, node::Bool{}, literal(1)}));
    EXPECT_TRUE(has_disjoint_kinds(std::vector<SchemaNode>{node::Bool{}, node::Int{}, node::Float{}}));
    EXPECT_TRUE(has_disjoint_kinds(std::vector<SchemaNode>{node::Str{}, instance(0), refine(node::Bytes{}, {})}));
}

TEST(MemberTests, ComplementPairInNarrowAndWideLists) {
    for (std::size_t width : {3u, 200u}) {
        SCOPED_TRACE(width);
        std::vector<SchemaNode> members;
        for (std::size_t i = 0; i < width; ++i) {
            // Negated even literals sit beside lists of odd ones, so no member equals a negated
            // one.
            members.push_back(negate(literal(2 * i)));
            members.push_back(list_of(literal(2 * i + 1)));
        }
        EXPECT_FALSE(has_complement_pair(members));
        // This literal matches the last negated member, which forms a pair.
        members.push_back(literal(2 * (width - 1)));
        EXPECT_TRUE(has_complement_pair(members));
        // Replacing it with Any and its complement yields no pair, as in the intersection table.
        members.back() = negate(node::Any{});
        members.push_back(node::Any{});
        EXPECT_FALSE(has_complement_pair(members));
    }
}

// ---- Work and stack ---------------------------------------------------------

TEST(CheckEmpty, DeepNodesDoNotOverflowTheStack) {
    // Nested far beyond what the thread's stack holds in plain recursion.
    constexpr int DEPTH = 200'000;
    SchemaNode n = node::Nothing{};
    for (int i = 0; i < DEPTH; ++i) {
        // Moved, not copied: an initializer list would copy the subtree each step.
        std::vector<SchemaNode> members;
        // Odd steps wrap the node in a union. Even steps meet it with Anything through a double
        // complement. Every level stays empty with mask 0.
        if (i % 2) {
            members.push_back(std::move(n));
            n = unite(std::move(members));
        } else {
            members.push_back(node::Anything{});
            members.push_back(negate(negate(std::move(n))));
            n = meet(std::move(members));
        }
    }
    Question q;
    EXPECT_TRUE(q.empty(n));  // Nothing at the bottom, decided all the way up
    EXPECT_EQ(atom_mask(n), (Atomicity{true, 0}));
    Question short_of_budget;
    short_of_budget.budget = 1000;
    // 1000 units do not cover the 200000 levels, so the answer is not empty.
    EXPECT_FALSE(short_of_budget.empty(n));
    EXPECT_EQ(short_of_budget.budget, 0u);
}

TEST(CheckEmpty, WideIntersectionStaysCheap) {
    // Comparing every complement with every member would take many seconds.
    constexpr std::size_t WIDTH = 100'000;
    std::vector<SchemaNode> members;
    for (std::size_t i = 0; i < WIDTH; ++i)
        members.push_back(i % 2 ? negate(literal(i)) : literal(i));
    auto start = std::chrono::steady_clock::now();
    Question q;
    EXPECT_FALSE(q.empty(meet(std::move(members))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
