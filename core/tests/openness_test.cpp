/*
 * Checks set_openness, which returns a rewritten copy of a schema tree in which each record (a
 * Dict with at least one field) has its pairs replaced. Opening leaves the single pair Anything to
 * Anything, and closing leaves none. Dicts without fields are mappings: their pairs are kept and
 * only the records inside them change. The rewrite goes through every child slot, including Object
 * attributes and sequence items, but does not follow a Ref and keeps constraints as they are.
 * Parameterized cases give input, opened and closed forms and check the input is left unchanged;
 * the item, member, field and pair variants and 200,000-level chains are checked separately.
 */
#include "kestrum/openness.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kestrum/order.hpp"

using namespace kestrum;

namespace {

// Short builders so expected trees can be written inline; each moves its arguments in.
SchemaNode any_() { return node::Anything{}; }
SchemaNode int_() { return node::Int{}; }
SchemaNode str_() { return node::Str{}; }
SchemaNode ref(Index i) { return node::Ref{i}; }
SchemaNode uni(std::vector<SchemaNode> m) { return node::Union{std::move(m)}; }
SchemaNode inter(std::vector<SchemaNode> m) { return node::Intersection{std::move(m)}; }
SchemaNode comp(SchemaNode n) { return node::Complement{std::move(n)}; }
SchemaNode set_of(SchemaNode n) { return node::Set{std::move(n)}; }
SchemaNode fset_of(SchemaNode n) { return node::FrozenSet{std::move(n)}; }
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SchemaNode list_of(SchemaNode n) { return node::Sequence{false, repeat_item(std::move(n))}; }
SchemaNode tuple_of(std::vector<SequenceItem> c) { return node::Sequence{true, item::Concat{std::move(c)}}; }
SchemaNode dict(std::vector<Field> f, std::vector<Pair> p) { return node::Dict{std::move(f), std::move(p)}; }
SchemaNode obj(Index cls, std::vector<Field> a) { return node::Object{cls, std::move(a)}; }

// The record {a: int, b?: str} in its three forms.
SchemaNode closed_ab() { return dict({{"a", int_(), true}, {"b", str_(), false}}, {}); }
// open_ab carries Anything to Anything, the form opening produces, while str_int_ab has a narrower
// pair of its own.
SchemaNode open_ab() { return dict({{"a", int_(), true}, {"b", str_(), false}}, {{any_(), any_()}}); }
SchemaNode str_int_ab() { return dict({{"a", int_(), true}, {"b", str_(), false}}, {{str_(), int_()}}); }

// A record with one field whose pairs are given.
SchemaNode rec(std::vector<Pair> pairs) { return dict({{"x", int_(), true}}, std::move(pairs)); }
// closed_x and open_x are the expected results for any rec, whatever pairs it started with.
SchemaNode closed_x() { return rec({}); }
SchemaNode open_x() { return rec({{any_(), any_()}}); }

constexpr int DEEP = 200'000;

}  // namespace

// One parameter: a name used as the test suffix, the input, and what set_openness should return
// for true and for false.
struct OpennessCase {
    std::string name;
    SchemaNode input;
    SchemaNode opened;
    SchemaNode closed;
};

// Lets gtest name a failing parameter by its name instead of dumping the object's bytes.
void PrintTo(const OpennessCase& c, std::ostream* os) { *os << c.name; }

class SetOpenness : public testing::TestWithParam<OpennessCase> {};

TEST_P(SetOpenness, OpensAndClosesEveryRecord) {
    const OpennessCase& c = GetParam();
    // A copy taken first, so any change made to c.input through the calls shows up in the last
    // check.
    const SchemaNode before = c.input;
    EXPECT_TRUE(node_eq(set_openness(c.input, true), c.opened)) << "open";
    EXPECT_TRUE(node_eq(set_openness(c.input, false), c.closed)) << "close";
    EXPECT_TRUE(node_eq(c.input, before)) << "the input was changed";
}

// Both the closed and the open record give open_ab and closed_ab, and str_int_ab's own Str to Int
// pair is replaced rather than kept. In record_in_a_field the inner record and the outer one both
// change, the outer gaining its pair because it has a field.
INSTANTIATE_TEST_SUITE_P(
    Records, SetOpenness,
    testing::Values(OpennessCase{"closed_record", closed_ab(), open_ab(), closed_ab()},
                    OpennessCase{"open_record", open_ab(), open_ab(), closed_ab()},
                    // The old pair is replaced, so opening admits more and closing admits only declared keys.
                    OpennessCase{"record_with_own_pairs", str_int_ab(), open_ab(), closed_ab()},
                    // Dropped pairs are not rewritten: the record inside the old pair disappears with it.
                    OpennessCase{"record_pair_holding_a_record", rec({{str_(), closed_x()}, {int_(), int_()}}),
                                 open_x(), closed_x()},
                    OpennessCase{"record_in_a_field", dict({{"inner", closed_x(), false}}, {}),
                                 dict({{"inner", open_x(), false}}, {{any_(), any_()}}),
                                 dict({{"inner", closed_x(), false}}, {})}),
    [](const auto& info) { return info.param.name; });

// A Dict with no fields keeps its pairs, so the Str to Int mapping and the empty Dict pass
// through. In mapping_of_records the records in pair keys and values are rewritten: rec with its
// own pair becomes open_x or closed_x, and so does the closed_x key. The Ref is not followed, and
// the leaf kinds stay as they are.
INSTANTIATE_TEST_SUITE_P(
    NotRecords, SetOpenness,
    testing::Values(OpennessCase{"mapping", dict({}, {{str_(), int_()}}), dict({}, {{str_(), int_()}}),
                                 dict({}, {{str_(), int_()}})},
                    OpennessCase{"empty_dict", dict({}, {}), dict({}, {}), dict({}, {})},
                    OpennessCase{"mapping_of_records",
                                 dict({}, {{str_(), rec({{str_(), int_()}})}, {closed_x(), int_()}}),
                                 dict({}, {{str_(), open_x()}, {open_x(), int_()}}),
                                 dict({}, {{str_(), closed_x()}, {closed_x(), int_()}})},
                    OpennessCase{"ref_not_followed", ref(0), ref(0), ref(0)},
                    OpennessCase{"leaves", uni({int_(), node::Literal{1}, node::Instance{2}, node::Placeholder{3}}),
                                 uni({int_(), node::Literal{1}, node::Instance{2}, node::Placeholder{3}}),
                                 uni({int_(), node::Literal{1}, node::Instance{2}, node::Placeholder{3}})},
                    // An Object has no pairs of its own; only the records beneath it change.
                    OpennessCase{"object", obj(4, {{"a", open_x(), false}, {"b", int_(), true}}),
                                 obj(4, {{"a", open_x(), false}, {"b", int_(), true}}),
                                 obj(4, {{"a", closed_x(), false}, {"b", int_(), true}})}),
    [](const auto& info) { return info.param.name; });

// Records are reached under Complement, Union and Intersection members in order, Set and FrozenSet
// elements, and list and tuple items, including One under Alt and the Star from repeat_item. Under
// Constrained only the base changes; the MinLen and Predicate constraints stay in order.
INSTANTIATE_TEST_SUITE_P(
    RecordsAtDepth, SetOpenness,
    testing::Values(
        OpennessCase{"complement", comp(closed_x()), comp(open_x()), comp(closed_x())},
        OpennessCase{"union_and_intersection", uni({closed_x(), inter({int_(), open_x()})}),
                     uni({open_x(), inter({int_(), open_x()})}), uni({closed_x(), inter({int_(), closed_x()})})},
        OpennessCase{"set_and_frozenset", uni({set_of(closed_x()), fset_of(open_x())}),
                     uni({set_of(open_x()), fset_of(open_x())}), uni({set_of(closed_x()), fset_of(closed_x())})},
        OpennessCase{"list", list_of(closed_x()), list_of(open_x()), list_of(closed_x())},
        OpennessCase{"tuple_with_alt",
                     tuple_of({one(int_()), item::Alt{{item::Empty{}, one(closed_x())}}, repeat_item(open_x())}),
                     tuple_of({one(int_()), item::Alt{{item::Empty{}, one(open_x())}}, repeat_item(open_x())}),
                     tuple_of({one(int_()), item::Alt{{item::Empty{}, one(closed_x())}}, repeat_item(closed_x())})},
        OpennessCase{"constrained_keeps_constraints",
                     node::Constrained{closed_x(), {constraint::MinLen{1}, constraint::Predicate{0}}},
                     node::Constrained{open_x(), {constraint::MinLen{1}, constraint::Predicate{0}}},
                     node::Constrained{closed_x(), {constraint::MinLen{1}, constraint::Predicate{0}}}}),
    [](const auto& info) { return info.param.name; });

// Opening must change closed_ab, which gains the Anything pair, and closing must remove exactly
// that pair again.
TEST(SetOpennessRoundTrip, ClosingAnOpenedRecordGivesTheClosedRecordBack) {
    SchemaNode opened = set_openness(closed_ab(), true);
    EXPECT_FALSE(node_eq(opened, closed_ab()));
    EXPECT_TRUE(node_eq(set_openness(opened, false), closed_ab()));
}

TEST(SetOpennessParts, ItemMembersFieldsPairs) {
    EXPECT_TRUE(item_eq(set_openness_item(repeat_item(closed_x()), true), repeat_item(open_x())));

    // Members are rewritten one by one and keep their order: the open record closes and the Int is
    // left alone.
    std::vector<SchemaNode> members = set_openness_members({open_x(), int_()}, false);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_TRUE(node_eq(members[0], closed_x()));
    EXPECT_TRUE(node_eq(members[1], int_()));

    // The field's name and required flag pass through; only the node inside is opened.
    std::vector<Field> fields = set_openness_fields({{"r", closed_x(), false}}, true);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "r");
    EXPECT_FALSE(fields[0].required);
    EXPECT_TRUE(node_eq(fields[0].node, open_x()));

    // Pairs of a mapping are rewritten, never dropped or added.
    std::vector<Pair> pairs = set_openness_pairs({{closed_x(), open_x()}}, true);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(node_eq(pairs[0].key, open_x()));
    EXPECT_TRUE(node_eq(pairs[0].value, open_x()));
}

// Two chains, one of Complement and one of list levels, each with closed_x at the bottom. After
// opening, loops walk down to show the level count is unchanged and the bottom record is opened.
TEST(SetOpennessDeep, RewritesARecordUnderDeepComplementsAndLists) {
    SchemaNode complements = closed_x();
    SchemaNode lists = closed_x();
    for (int i = 0; i < DEEP; ++i) {
        complements = comp(std::move(complements));
        lists = list_of(std::move(lists));
    }

    SchemaNode opened = set_openness(complements, true);
    const SchemaNode* p = &opened;
    int levels = 0;
    // Counts Complement layers until another kind is met; p ends on the bottom record.
    for (; const auto* c = p->get_if<node::Complement>(); ++levels)
        p = c->inner.get();
    EXPECT_EQ(levels, DEEP);
    EXPECT_TRUE(node_eq(*p, open_x()));

    SchemaNode opened_lists = set_openness(lists, true);
    p = &opened_lists;
    levels = 0;
    for (; const auto* s = p->get_if<node::Sequence>(); ++levels)
        p = s->item.get_if<item::Star>()->child->get_if<item::One>()->node.get();
    EXPECT_EQ(levels, DEEP);
    EXPECT_TRUE(node_eq(*p, open_x()));
}
