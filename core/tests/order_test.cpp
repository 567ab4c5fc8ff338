/*
 * Checks the total order cmp_node over schema trees and the equality node_eq, along with the
 * field, pair, constraint and sequence-item orders beneath them. Nodes compare first by kind rank
 * and then by payload in a fixed field order. Vectors compare element by element with a shorter
 * prefix first, names compare as unsigned bytes, and optional fields sort before required.
 * Ascending tables check each rule at every pair of positions. A plain recursive reference order,
 * ref_node, is compared against cmp_node over seeded random trees, and million-level chains in ten
 * shapes check comparison at depth.
 */
#include "kestrum/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace kestrum;

namespace {

using Ord = std::strong_ordering;

// Builders that move their argument in, so table entries can nest them.
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SequenceItem star(SequenceItem c) { return item::Star{std::move(c)}; }
SequenceItem concat(std::vector<SequenceItem> c) { return item::Concat{std::move(c)}; }
SequenceItem alt(std::vector<SequenceItem> c) { return item::Alt{std::move(c)}; }

SchemaNode list_of(SequenceItem it) { return node::Sequence{false, std::move(it)}; }
SchemaNode tuple_of(SequenceItem it) { return node::Sequence{true, std::move(it)}; }
SchemaNode union_of(std::vector<SchemaNode> m) { return node::Union{std::move(m)}; }
// With no pairs given the record is closed. open_record adds the single Anything to Anything pair,
// which sorts after the closed form because pairs are compared after fields and a longer list
// follows its prefix.
SchemaNode record(std::vector<Field> fields, std::vector<Pair> pairs = {}) {
    return node::Dict{std::move(fields), std::move(pairs)};
}
SchemaNode open_record(std::vector<Field> fields) {
    return record(std::move(fields), {Pair{node::Anything{}, node::Anything{}}});
}
SchemaNode constrained(SchemaNode base, std::vector<Constraint> cs) {
    return node::Constrained{std::move(base), std::move(cs)};
}

// Turns an ordering into a word, so EXPECT_STREQ can compare orderings and print them as text.
const char* name_of(Ord o) { return o < 0 ? "less" : o > 0 ? "greater" : "equal"; }

// Every pair of a strictly ascending table: the order and equality agree with
// the positions, both ways round.
void expect_ascending(const std::vector<SchemaNode>& nodes) {
    // All n² ordered pairs, each element with itself included, so reflexive equality, antisymmetry
    // and the ascending order are all exercised.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "positions " << i << " and " << j);
            EXPECT_STREQ(name_of(cmp_node(nodes[i], nodes[j])), name_of(i <=> j));
            EXPECT_EQ(node_eq(nodes[i], nodes[j]), i == j);
        }
    }
}

// ---- a reference order, written as plainly as the rules read ---------------

Ord ref_node(const SchemaNode& a, const SchemaNode& b);
// Reference order: plain recursion over the same rules, used only to cross-check cmp_node on
// random trees, which stay shallow.
Ord ref_item(const SequenceItem& a, const SequenceItem& b);

// Lexicographic: the first unequal element decides, and if one vector is a prefix of the other,
// the shorter is less. For [Int] against [Int, Str] the loop runs once, finds a tie, and 1 < 2
// gives less.
template <class T, class F>
Ord ref_vec(const std::vector<T>& a, const std::vector<T>& b, F f) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (Ord r = f(a[i], b[i]); r != 0)
            return r;
    return a.size() <=> b.size();
}

Ord ref_text(const std::string& a, const std::string& b) {
    // Copies into unsigned-char strings, so bytes past 0x7f compare as 128 to 255, above ASCII,
    // whatever the signedness of char.
    std::basic_string<unsigned char> ua(a.begin(), a.end()), ub(b.begin(), b.end());
    return ua.compare(ub) <=> 0;
}

// Name, then node, then the required flag; false sorts before true, so an optional field comes
// first.
Ord ref_field(const Field& a, const Field& b) {
    if (Ord r = ref_text(a.name, b.name); r != 0)
        return r;
    if (Ord r = ref_node(a.node, b.node); r != 0)
        return r;
    return a.required <=> b.required;
}

Ord ref_pair(const Pair& a, const Pair& b) {
    if (Ord r = ref_node(a.key, b.key); r != 0)
        return r;
    return ref_node(a.value, b.value);
}

Ord ref_item(const SequenceItem& a, const SequenceItem& b) {
    // Different alternatives compare by tag, which the item table puts in the order Empty, One,
    // Concat, Alt, Star. With equal tags, b holds the same alternative as a, so its get_if finds
    // it.
    if (a.tag() != b.tag())
        return a.tag() <=> b.tag();
    if (auto* o = a.get_if<item::One>())
        return ref_node(*o->node, *b.get_if<item::One>()->node);
    if (auto* c = a.get_if<item::Concat>())
        return ref_vec(c->children, b.get_if<item::Concat>()->children, ref_item);
    if (auto* c = a.get_if<item::Alt>())
        return ref_vec(c->children, b.get_if<item::Alt>()->children, ref_item);
    if (auto* s = a.get_if<item::Star>())
        return ref_item(*s->child, *b.get_if<item::Star>()->child);
    // Empty, which has no payload, ends here as equal.
    return Ord::equal;
}

Ord ref_node(const SchemaNode& a, const SchemaNode& b) {
    // Kinds compare by rank; with equal kinds, the as<> reads on b match a's alternative.
    if (a.kind() != b.kind())
        return a.kind() <=> b.kind();
    if (auto* x = a.get_if<node::Literal>())
        return x->index <=> b.as<node::Literal>().index;
    if (auto* x = a.get_if<node::Instance>())
        return x->cls <=> b.as<node::Instance>().cls;
    if (auto* x = a.get_if<node::Ref>())
        return x->index <=> b.as<node::Ref>().index;
    if (auto* x = a.get_if<node::Placeholder>())
        return x->id <=> b.as<node::Placeholder>().id;
    if (auto* x = a.get_if<node::Sequence>()) {
        const auto& y = b.as<node::Sequence>();
        // The tuple flag decides before the item: false is less, so every list precedes every
        // tuple.
        if (x->is_tuple != y.is_tuple)
            return x->is_tuple <=> y.is_tuple;
        return ref_item(x->item, y.item);
    }
    if (auto* x = a.get_if<node::Set>())
        return ref_node(*x->element, *b.as<node::Set>().element);
    if (auto* x = a.get_if<node::FrozenSet>())
        return ref_node(*x->element, *b.as<node::FrozenSet>().element);
    if (auto* x = a.get_if<node::Complement>())
        return ref_node(*x->inner, *b.as<node::Complement>().inner);
    // Fields first, pairs only on a tie. A mapping's empty field list is a prefix of any record's,
    // so mappings come before records.
    if (auto* x = a.get_if<node::Dict>()) {
        const auto& y = b.as<node::Dict>();
        if (Ord r = ref_vec(x->fields, y.fields, ref_field); r != 0)
            return r;
        return ref_vec(x->pairs, y.pairs, ref_pair);
    }
    if (auto* x = a.get_if<node::Union>())
        return ref_vec(x->members, b.as<node::Union>().members, ref_node);
    if (auto* x = a.get_if<node::Intersection>())
        return ref_vec(x->members, b.as<node::Intersection>().members, ref_node);
    if (auto* x = a.get_if<node::Object>()) {
        const auto& y = b.as<node::Object>();
        if (x->cls != y.cls)
            return x->cls <=> y.cls;
        return ref_vec(x->attributes, y.attributes, ref_field);
    }
    if (auto* x = a.get_if<node::Constrained>()) {
        const auto& y = b.as<node::Constrained>();
        // Base before constraints. When the base is itself Constrained, its inner constraints
        // decide before the outer ones.
        if (Ord r = ref_node(*x->base, *y.base); r != 0)
            return r;
        return ref_vec(x->constraints, y.constraints, cmp_constraint);
    }
    // Payload-free kinds such as Int or Anything are equal once their kinds match.
    return Ord::equal;
}

// Small random trees over few choices, so that many pairs agree far down and
// differ late: in a flag, a length, a constraint after a long equal prefix.
class TreeGen {
public:
    // A fixed seed replays the same choices, so a failing pair of trees can be reproduced.
    explicit TreeGen(unsigned seed) : rng_(seed) {}

    SchemaNode node(int budget) {
        // A spent budget forces a leaf. The budget falls by one per node level (two for pair keys
        // and values), so nesting is bounded by the starting budget.
        if (budget <= 0)
            return leaf();
        // Eleven outcomes: 0 and 1 a leaf, 2 a sequence, 3 a set or complement, 4 a dict, 5 and 6
        // a union or intersection, 7 an object, and 8 to 10 a constrained node.
        switch (pick(11)) {
            case 0:
            case 1:
                return leaf();
            case 2:
                // Braced initialisation evaluates left to right, so the flag is drawn before the
                // item and the order of draws is fixed; the same holds for pairs and fields below.
                return node::Sequence{pick(2) == 1, item(budget - 1)};
            case 3:
                return pick(2) ? SchemaNode(node::Set{node(budget - 1)})
                               : SchemaNode(node::Complement{node(budget - 1)});
            case 4: {
                std::vector<Field> fields;
                // Zero to two fields and zero to two pairs, so empty, short and equal-prefix
                // vectors all occur.
                for (int i = pick(3); i > 0; --i)
                    fields.push_back(field(budget - 1));
                std::vector<Pair> pairs;
                for (int i = pick(3); i > 0; --i)
                    pairs.push_back(Pair{node(budget - 2), node(budget - 2)});
                return node::Dict{std::move(fields), std::move(pairs)};
            }
            case 5:
            case 6: {
                std::vector<SchemaNode> members;
                for (int i = pick(3); i > 0; --i)
                    members.push_back(node(budget - 1));
                if (pick(2))
                    return node::Union{std::move(members)};
                return node::Intersection{std::move(members)};
            }
            case 7: {
                std::vector<Field> attrs;
                for (int i = pick(3); i > 0; --i)
                    attrs.push_back(field(budget - 1));
                // Class 0 or 1, so objects often tie on class and fall through to their
                // attributes.
                return node::Object{static_cast<Index>(pick(2)), std::move(attrs)};
            }
            default: {
                std::vector<Constraint> cs;
                for (int i = pick(3); i > 0; --i)
                    cs.push_back(constraint());
                return node::Constrained{node(budget - 1), std::move(cs)};
            }
        }
    }

private:
    // Uniform integer from 0 to n - 1 inclusive.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    SchemaNode leaf() {
        switch (pick(5)) {
            case 0:
                return node::Int{};
            case 1:
                return node::Str{};
            case 2:
                // Payloads come from just two values, so equal leaves are common.
                return node::Literal{static_cast<Index>(pick(2))};
            case 3:
                return node::Ref{static_cast<Index>(pick(2))};
            default:
                return node::Placeholder{static_cast<Index>(pick(2))};
        }
    }

    Field field(int budget) {
        // The empty name, a one-byte name, its two-byte extension, and a name of two bytes above
        // 0x7f, so both prefix order and unsigned byte order are exercised.
        static const char* const NAMES[] = {"", "a", "ab", "\xc3\xa9"};
        return Field{NAMES[pick(4)], node(budget), pick(2) == 1};
    }

    Constraint constraint() {
        switch (pick(4)) {
            case 0:
                return constraint::Ge{static_cast<Index>(pick(2))};
            case 1:
                return constraint::MinLen{static_cast<std::uint64_t>(pick(2))};
            case 2:
                // Two patterns where one is a prefix of the other.
                return constraint::Regex{pick(2) ? "a" : "a+"};
            default:
                return constraint::Predicate{static_cast<Index>(pick(2))};
        }
    }

    SequenceItem item(int budget) {
        // Items draw on the same budget; One spends one more level on its node.
        if (budget <= 0)
            return item::Empty{};
        switch (pick(5)) {
            case 0:
                return item::Empty{};
            case 1:
                return one(node(budget - 1));
            case 2:
                return star(item(budget - 1));
            // Three in five choices build Concat or Alt with zero to two children, so empty Concat
            // and Alt appear too.
            default: {
                std::vector<SequenceItem> cs;
                for (int i = pick(3); i > 0; --i)
                    cs.push_back(item(budget - 1));
                if (pick(2))
                    return concat(std::move(cs));
                return alt(std::move(cs));
            }
        }
    }

    std::mt19937 rng_;
};

}  // namespace

// ---- the order of the rules, as ascending tables ------------------------------

TEST(NodeOrder, KindsByRank) {
    // One node of every kind, in rank order; payloads chosen to pull the other way.
    expect_ascending({
        node::Anything{},
        node::Any{},
        node::Nothing{},
        node::NoneType{},
        node::Bool{},
        node::Int{},
        node::Float{},
        node::Str{},
        node::Bytes{},
        node::Literal{99},
        tuple_of(star(one(node::Placeholder{9}))),
        node::Set{node::Placeholder{9}},
        node::FrozenSet{node::Placeholder{9}},
        record({Field{"z", node::Placeholder{9}, true}}),
        union_of({node::Placeholder{9}}),
        node::Intersection{{node::Placeholder{9}}},
        node::Complement{node::Placeholder{9}},
        node::Instance{99},
        node::Object{99, {}},
        constrained(node::Placeholder{9}, {constraint::Regex{"z"}}),
        node::Ref{99},
        node::Placeholder{0},
    });
}

// Each case lists nodes in ascending order, and expect_ascending checks every pair of positions.
TEST(NodeOrder, PayloadsInDeclarationOrder) {
    struct Case {
        const char* name;
        std::vector<SchemaNode> ascending;
    };
    std::vector<Case> cases;
    // ~Index{0} is the largest Index, so sorting it last shows the comparison is unsigned.
    cases.push_back({"literals by pool index, unsigned",
                     {node::Literal{0}, node::Literal{1}, node::Literal{2}, node::Literal{~Index{0}}}});
    // The tuple flag is compared before the item, so a list with a Star item still precedes a
    // tuple with an Empty item.
    cases.push_back({"list before tuple whatever the items",
                     {list_of(item::Empty{}), list_of(star(one(node::Placeholder{5}))), tuple_of(item::Empty{}),
                      tuple_of(one(node::Int{}))}});
    cases.push_back({"set elements", {node::Set{node::Int{}}, node::Set{node::Str{}}}});
    // B precedes a by byte value, and [a] precedes [a, b] as a prefix. Only when the fields are
    // equal do the pairs decide: closed, with none, before open, with one.
    cases.push_back({"record fields: names as bytes, prefix first, then pairs",
                     {record({}), record({Field{"B", node::Int{}, true}}), record({Field{"a", node::Int{}, true}}),
                      record({Field{"a", node::Int{}, true}, Field{"b", node::Int{}, true}}),
                      open_record({Field{"a", node::Int{}, true}, Field{"b", node::Int{}, true}}),
                      record({Field{"ab", node::Int{}, true}}), record({Field{"b", node::Int{}, true}})}});
    // The first field decides before the length: [a: Int optional, b] sits between [a: Int
    // optional] and [a: Int required], because the shorter vector wins only when the shared fields
    // tie.
    cases.push_back({"field node, then required flag, then the number of fields",
                     {record({Field{"a", node::Int{}, false}}),
                      record({Field{"a", node::Int{}, false}, Field{"b", node::Int{}, true}}),
                      record({Field{"a", node::Int{}, true}}), record({Field{"a", node::Str{}, false}}),
                      record({Field{"a", node::Str{}, true}})}});
    // mapping_node yields a Dict with no fields, whose empty field list is a prefix of any
    // record's, so mappings precede records. Among mappings the key decides first, then the value.
    cases.push_back({"mappings (no fields) by key then value, then records; closed before open",
                     {mapping_node(node::Int{}, node::Str{}), mapping_node(node::Str{}, node::Int{}),
                      mapping_node(node::Str{}, node::Str{}), record({Field{"a", node::Int{}, true}}),
                      open_record({Field{"a", node::Int{}, true}})}});
    // [Str to Int] is a prefix of the two-pair list and comes first; [Str to Str] differs in the
    // first value, which outranks length.
    cases.push_back({"pairs before a longer pair list",
                     {record({}, {Pair{node::Str{}, node::Int{}}}),
                      record({}, {Pair{node::Str{}, node::Int{}}, Pair{node::Int{}, node::Int{}}}),
                      record({}, {Pair{node::Str{}, node::Str{}}})}});
    // Members are not sorted before comparing: [Int, Str] and [Str, Int] are distinct and ordered
    // by their first member.
    cases.push_back({"union members as vectors",
                     {union_of({}), union_of({node::Int{}}), union_of({node::Int{}, node::Str{}}),
                      union_of({node::Str{}}), union_of({node::Str{}, node::Int{}})}});
    // Class 1 with an attribute precedes class 2 with none, because class decides first.
    cases.push_back(
        {"object class, then attributes",
         {node::Object{1, {Field{"z", node::Str{}, true}}}, node::Object{2, {}},
          node::Object{2, {Field{"a", node::Int{}, false}}}, node::Object{2, {Field{"a", node::Int{}, true}}}}});
    // After equal bases the constraint vectors decide: [] then [Ge 5] then [MinLen 0], since Ge
    // ranks before MinLen whatever the payload. The Str base outranks all the Int bases.
    cases.push_back(
        {"constrained base, then constraints",
         {constrained(node::Int{}, {}), constrained(node::Int{}, {constraint::Ge{5}}),
          constrained(node::Int{}, {constraint::MinLen{0}}), constrained(node::Str{}, {constraint::Ge{0}})}});
    // The base here is the inner Constrained, compared whole before the outer constraints. Inner
    // Ge 1 against Ge 2 decides, so outer Ge 9 against Ge 0 never counts.
    cases.push_back({"inner constraints before outer ones",
                     {constrained(constrained(node::Int{}, {constraint::Ge{1}}), {constraint::Ge{9}}),
                      constrained(constrained(node::Int{}, {constraint::Ge{2}}), {constraint::Ge{0}}),
                      constrained(constrained(node::Str{}, {constraint::Ge{0}}), {constraint::Ge{0}})}});
    // Across kinds the rank decides (Instance, Ref, Placeholder); within a kind, the number.
    cases.push_back({"refs, placeholders and instances by number",
                     {node::Instance{3}, node::Instance{4}, node::Ref{0}, node::Ref{7}, node::Placeholder{1},
                      node::Placeholder{2}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_ascending(c.ascending);
    }
}

// cmp_node serves as a less-than for std::sort, and kind rank puts NoneType, Int, Str in that
// order.
TEST(NodeOrder, SortsUnionMembersByKind) {
    std::vector<SchemaNode> members{node::Str{}, node::NoneType{}, node::Int{}};
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return cmp_node(a, b) < 0; });
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].kind(), NodeKind::NoneType);
    EXPECT_EQ(members[1].kind(), NodeKind::Int);
    EXPECT_EQ(members[2].kind(), NodeKind::Str);
}

// Union compares members as a vector, so the same members in another order differ: Int before Str
// at position 0 makes ab the lesser.
TEST(NodeOrder, MemberOrderMatters) {
    SchemaNode ab = union_of({node::Int{}, node::Str{}});
    SchemaNode ba = union_of({node::Str{}, node::Int{}});
    EXPECT_FALSE(node_eq(ab, ba));
    EXPECT_STREQ(name_of(cmp_node(ab, ba)), "less");
    EXPECT_STREQ(name_of(cmp_node(ba, ab)), "greater");
}

TEST(FieldOrder, NamesAreUnsignedBytes) {
    // Ascending: upper case before lower case, a prefix first, bytes past 0x7f
    // after ASCII (they would come first if compared as signed chars).
    const std::vector<std::string> names{"", "B", "a", "ab", "b", "\x7f", "\x80", "\xc3\xa9", "\xff"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            std::vector<Field> a{Field{names[i], node::Int{}, true}};
            std::vector<Field> b{Field{names[j], node::Int{}, true}};
            EXPECT_STREQ(name_of(cmp_fields(a, b)), name_of(i <=> j)) << i << " " << j;
        }
    }
}

// required compares as a bool with false first, and records and Objects differing only in that
// flag are unequal.
TEST(FieldOrder, OptionalBeforeRequired) {
    std::vector<Field> optional{Field{"a", node::Int{}, false}};
    std::vector<Field> required{Field{"a", node::Int{}, true}};
    EXPECT_STREQ(name_of(cmp_fields(optional, required)), "less");
    EXPECT_FALSE(node_eq(record(optional), record(required)));
    EXPECT_FALSE(node_eq(node::Object{0, optional}, node::Object{0, required}));
}

// a is below b by its first key, since Int ranks before Str. b is below c as its prefix, and c is
// above a by its first key.
TEST(PairOrder, KeyThenValueThenLength) {
    std::vector<Pair> a{Pair{node::Int{}, node::Str{}}};
    std::vector<Pair> b{Pair{node::Str{}, node::Int{}}};
    std::vector<Pair> c{Pair{node::Str{}, node::Int{}}, Pair{node::Int{}, node::Int{}}};
    EXPECT_STREQ(name_of(cmp_pairs(a, b)), "less");
    EXPECT_STREQ(name_of(cmp_pairs(b, c)), "less");
    EXPECT_STREQ(name_of(cmp_pairs(c, a)), "greater");
    EXPECT_STREQ(name_of(cmp_pairs(c, c)), "equal");
}

// Tags rank Ge, Gt, Le, Lt, MinLen, MaxLen, MultipleOf, Predicate, Regex; within a tag the payload
// decides, with Regex texts compared as strings. Each pair is checked alone and as one-element
// vectors.
TEST(ConstraintOrder, TagThenPayload) {
    const std::vector<Constraint> ascending{
        constraint::Ge{0},         constraint::Ge{~Index{0}}, constraint::Gt{0},     constraint::Le{0},
        constraint::Lt{0},         constraint::MinLen{0},     constraint::MinLen{3}, constraint::MaxLen{0},
        constraint::MultipleOf{0}, constraint::Predicate{0},  constraint::Regex{""}, constraint::Regex{"a"},
        constraint::Regex{"a+"},   constraint::Regex{"b"},
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_STREQ(name_of(cmp_constraint(ascending[i], ascending[j])), name_of(i <=> j)) << i << " " << j;
            std::vector<Constraint> a{ascending[i]}, b{ascending[j]};
            EXPECT_STREQ(name_of(cmp_constraints(a, b)), name_of(i <=> j)) << i << " " << j;
            EXPECT_EQ(constraints_eq(a, b), i == j) << i << " " << j;
        }
    }
}

// [Ge 0] is a prefix of [Ge 0, Le 9]. [Ge 0, Le 9] precedes [Le 9, Ge 0] because Ge ranks first,
// so order within a constraint list matters.
TEST(ConstraintOrder, VectorsAndEquality) {
    std::vector<Constraint> ge_le{constraint::Ge{0}, constraint::Le{9}};
    std::vector<Constraint> le_ge{constraint::Le{9}, constraint::Ge{0}};
    std::vector<Constraint> ge{constraint::Ge{0}};
    EXPECT_STREQ(name_of(cmp_constraints(ge, ge_le)), "less");
    EXPECT_STREQ(name_of(cmp_constraints(ge_le, le_ge)), "less");
    EXPECT_FALSE(constraints_eq(ge_le, le_ge));
    EXPECT_FALSE(constraints_eq(ge, ge_le));
    EXPECT_TRUE(constraints_eq(ge_le, std::vector<Constraint>{constraint::Ge{0}, constraint::Le{9}}));
    EXPECT_TRUE(constraints_eq({}, {}));
    // Equal texts of different length are different patterns.
    EXPECT_FALSE(constraints_eq({constraint::Regex{std::string("a\0", 2)}}, {constraint::Regex{"a"}}));
}

TEST(ItemOrder, TagsThenChildren) {
    // Within Concat the children compare as a vector, so [One Int, Star] falls between [One Int]
    // and [One Str]. Any Star follows any Alt whatever its child.
    const std::vector<SequenceItem> ascending{
        item::Empty{},
        one(node::Int{}),
        one(node::Str{}),
        concat({}),
        concat({one(node::Int{})}),
        concat({one(node::Int{}), star(one(node::Int{}))}),
        concat({one(node::Str{})}),
        alt({}),
        alt({one(node::Int{})}),
        star(item::Empty{}),
        star(one(node::Int{})),
        star(star(one(node::Int{}))),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_STREQ(name_of(cmp_sequence_item(ascending[i], ascending[j])), name_of(i <=> j)) << i << " " << j;
            EXPECT_EQ(item_eq(ascending[i], ascending[j]), i == j) << i << " " << j;
        }
    }
}

// The order agrees with a plain reading of the rules on many random trees, and
// equality agrees with the order; this finds what the tables would miss in the
// way later fields decide once everything before them is equal.
TEST(NodeOrder, AgreesWithReferenceOnRandomTrees) {
    // Budgets cycle through 0 to 5, so leaves and trees several levels deep both occur.
    TreeGen gen(20240611);
    std::vector<SchemaNode> trees;
    for (int i = 0; i < 400; ++i)
        trees.push_back(gen.node(i % 6));
    // Near copies: the same tree with one more constraint or under one more node.
    for (int i = 0; i < 100; ++i) {
        // Each wrapper receives its copy of trees[i] before push_back can reallocate the vector,
        // so the reference it reads from is still valid. After this loop there are 700 trees.
        trees.push_back(constrained(trees[i], {constraint::Ge{0}}));
        trees.push_back(union_of({trees[i], trees[i + 1]}));
        trees.push_back(record({Field{"a", trees[i], true}}, {Pair{node::Str{}, trees[i + 2]}}));
    }
    std::size_t equal_pairs = 0;
    // All 490,000 ordered pairs. The order must match ref_node, and node_eq must be true exactly
    // when that order says equal; ASSERT stops at the first disagreement.
    for (std::size_t i = 0; i < trees.size(); ++i) {
        for (std::size_t j = 0; j < trees.size(); ++j) {
            const Ord want = ref_node(trees[i], trees[j]);
            const Ord got = cmp_node(trees[i], trees[j]);
            ASSERT_STREQ(name_of(got), name_of(want)) << "trees " << i << " and " << j;
            ASSERT_EQ(node_eq(trees[i], trees[j]), want == 0) << "trees " << i << " and " << j;
            if (i != j && want == 0)
                ++equal_pairs;
        }
        // A fresh copy must compare equal to its source, so equality rests on structure and not on
        // shared storage.
        ASSERT_TRUE(node_eq(trees[i], SchemaNode(trees[i]))) << "tree " << i;
    }
    EXPECT_GT(equal_pairs, 0u);  // the generator does produce equal distinct trees
}

// ---- deep trees ------------------------------------------------------------------

// Trees far deeper than any schema limit are compared without overflowing the
// stack; each shape follows another child slot, some in a loop and some through
// fresh stack segments.
class DeepOrder : public ::testing::TestWithParam<const char*> {};

namespace {

// Vectors built by moving: an initializer list would copy the deep subtree at
// every level.
template <class T, class... A>
std::vector<T> moved(A&&... xs) {
    std::vector<T> v;
    (v.push_back(T(std::forward<A>(xs))), ...);
    return v;
}

// Builds depth levels of one shape over bottom, moving the tree built so far into each new level;
// an unrecognised shape leaves bottom unwrapped.
SchemaNode deep_chain(const std::string& shape, std::size_t depth, SchemaNode bottom) {
    SchemaNode n = std::move(bottom);
    for (std::size_t i = 0; i < depth; ++i) {
        // Shapes differ in where the deep child sits. In union last and record with pairs, the
        // walk passes a sibling or field before or after it. In union first and tuple first, it
        // must come back from the deep child to compare what follows.
        if (shape == "complement")
            n = node::Complement{std::move(n)};
        else if (shape == "set")
            n = node::Set{std::move(n)};
        else if (shape == "union last")
            n = union_of(moved<SchemaNode>(node::NoneType{}, std::move(n)));
        else if (shape == "union first")
            n = union_of(moved<SchemaNode>(std::move(n), node::NoneType{}));
        else if (shape == "list")
            n = list_of(repeat_item(std::move(n)));
        else if (shape == "tuple first")
            n = tuple_of(concat(moved<SequenceItem>(one(std::move(n)), one(node::Int{}))));
        else if (shape == "record")
            n = record(moved<Field>(Field{"k", std::move(n), true}));
        else if (shape == "record with pairs")
            n = record(moved<Field>(Field{"k", std::move(n), false}), {Pair{node::Str{}, node::Int{}}});
        else if (shape == "mapping")
            n = mapping_node(node::Str{}, std::move(n));
        else if (shape == "constrained")
            n = constrained(std::move(n), {constraint::MinLen{1}});
    }
    return n;
}

}  // namespace

// a and its copy hold separate storage but match in full. b differs only in Str against Int at the
// bottom, and Int ranks lower, so a is less, found a million levels down.
TEST_P(DeepOrder, ComparesAtAnyDepth) {
    constexpr std::size_t DEPTH = 1'000'000;
    const SchemaNode a = deep_chain(GetParam(), DEPTH, node::Int{});
    const SchemaNode copy = a;
    const SchemaNode b = deep_chain(GetParam(), DEPTH, node::Str{});  // differs at the bottom only
    EXPECT_TRUE(node_eq(a, copy));
    EXPECT_STREQ(name_of(cmp_node(a, copy)), "equal");
    EXPECT_FALSE(node_eq(a, b));
    EXPECT_STREQ(name_of(cmp_node(a, b)), "less");
    EXPECT_STREQ(name_of(cmp_node(b, a)), "greater");
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepOrder,
                         ::testing::Values("complement", "set", "union last", "union first", "list", "tuple first",
                                           "record", "record with pairs", "mapping", "constrained"),
                         [](const auto& info) {
                             std::string s = info.param;
                             // Parameter names in test names may hold only letters, digits and
                             // underscores, so spaces become underscores.
                             std::replace(s.begin(), s.end(), ' ', '_');
                             return s;
                         });

// A million Star layers over One(Int) and One(Str): the tags tie all the way down, and the node
// kinds at the bottom decide.
TEST(DeepOrder, NestedStarItems) {
    SequenceItem a = one(node::Int{});
    SequenceItem b = one(node::Str{});
    for (int i = 0; i < 1'000'000; ++i) {
        a = star(std::move(a));
        b = star(std::move(b));
    }
    const SequenceItem copy = a;
    EXPECT_TRUE(item_eq(a, copy));
    EXPECT_FALSE(item_eq(a, b));
    EXPECT_STREQ(name_of(cmp_sequence_item(a, b)), "less");
    EXPECT_STREQ(name_of(cmp_sequence_item(b, a)), "greater");
}
