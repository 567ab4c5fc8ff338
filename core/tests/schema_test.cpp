/*
 * Tests for the schema tree: the views tuple_shape takes over sequence items, the builder helpers,
 * kind names and error codes, deep value copies, and the stack guard. The tree tests build chains
 * hundreds of thousands of levels deep. They show that copying, moving, assignment and destruction
 * do not recurse on the thread stack. The failing_new.hpp hooks and their allocation counts show
 * that freeing asks for no memory and that a failed copy gives back all it made. The stack guard
 * tests recurse through stack::with_stack far past the thread stack, throw across its segments
 * and, in a death test, run out of address space for new segments.
 */
#include "kestrum/schema.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "failing_new.hpp"
#include "kestrum/stack.hpp"

using namespace kestrum;

namespace {

// One-line builders that wrap a node or items into the item variants, so each case below fits on
// one line; each takes its argument by value and moves it in.
SequenceItem one(SchemaNode n) { return item::One{std::move(n)}; }
SequenceItem star(SequenceItem c) { return item::Star{std::move(c)}; }
SequenceItem concat(std::vector<SequenceItem> c) { return item::Concat{std::move(c)}; }
SequenceItem alt(std::vector<SequenceItem> c) { return item::Alt{std::move(c)}; }

// tuple_of makes a Sequence whose flag is true, which kind_name reports as a tuple. constrained
// adds a single MinLen{1}, just enough to make a Constrained layer over the base.
SchemaNode tuple_of(SequenceItem it) { return node::Sequence{true, std::move(it)}; }
SchemaNode constrained(SchemaNode base) { return node::Constrained{std::move(base), {constraint::MinLen{1}}}; }

}  // namespace

// ---- tuple_shape ------------------------------------------------------------

struct ShapeCase {
    // prefix lists, in order, the expected kinds of the fixed leading nodes; rest is the kind of
    // the trailing repeated node, or nullopt when the shape has none.
    const char* name;
    SequenceItem item;
    std::vector<NodeKind> prefix;  // kinds of the prefix nodes
    std::optional<NodeKind> rest;
};

// Each accepted item is read back through prefix_size, prefix(i) and rest and compared by kind
// only. Empty and a childless Concat both give an empty prefix and no rest, while a lone Star(One)
// gives only a rest.
TEST(TupleShape, ViewsTheShapesItHas) {
    std::vector<ShapeCase> cases;
    cases.push_back({"Empty", item::Empty{}, {}, std::nullopt});
    cases.push_back({"Concat with no children", concat({}), {}, std::nullopt});
    cases.push_back({"One", one(node::Str{}), {NodeKind::Str}, std::nullopt});
    cases.push_back({"Star(One)", star(one(node::Int{})), {}, NodeKind::Int});
    cases.push_back(
        {"fixed", concat({one(node::Int{}), one(node::Str{})}), {NodeKind::Int, NodeKind::Str}, std::nullopt});
    cases.push_back(
        {"prefix and rest", concat({one(node::Str{}), star(one(node::Int{}))}), {NodeKind::Str}, NodeKind::Int});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An item in an accepted form must always yield a shape, so the assertion stops this case
        // before the shape is read.
        auto shape = tuple_shape(c.item);
        ASSERT_TRUE(shape.has_value());
        std::vector<NodeKind> kinds;
        for (std::size_t i = 0; i < shape->prefix_size(); ++i)
            kinds.push_back(shape->prefix(i).kind());
        EXPECT_EQ(kinds, c.prefix);
        EXPECT_EQ(shape->rest ? std::optional(shape->rest->kind()) : std::nullopt, c.rest);
    }
}

// Each item falls outside the forms accepted above, so tuple_shape must give nullopt: a Star
// before the end, an Empty or nested Concat child, a Star over anything but a single One, or an
// Alt at the top or inside.
TEST(TupleShape, HasNoShapeForOtherItems) {
    std::vector<std::pair<const char*, SequenceItem>> cases;
    cases.emplace_back("Star not last", concat({star(one(node::Int{})), one(node::Str{})}));
    cases.emplace_back("Empty child", concat({one(node::Int{}), item::Empty{}}));
    cases.emplace_back("nested Concat", concat({concat({one(node::Int{})})}));
    cases.emplace_back("Star of Star", star(star(one(node::Int{}))));
    cases.emplace_back("Star of Concat", star(concat({one(node::Int{})})));
    cases.emplace_back("Alt", alt({one(node::Int{})}));
    cases.emplace_back("Alt child", concat({alt({one(node::Int{})})}));
    cases.emplace_back("last Star over Concat", concat({one(node::Int{}), star(concat({one(node::Int{})}))}));
    for (const auto& [name, it] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(tuple_shape(it).has_value());
    }
}

// The shape holds pointers into the item rather than copies: prefix(0) must be the very node
// stored in the first One. Literal indices 4 and 9 only tell the two nodes apart.
TEST(TupleShape, PointsIntoTheItem) {
    SequenceItem it = concat({one(node::Literal{4}), star(one(node::Literal{9}))});
    auto shape = tuple_shape(it);
    ASSERT_TRUE(shape);
    EXPECT_EQ(&shape->prefix(0), it.get_if<item::Concat>()->children[0].get_if<item::One>()->node.get());
    EXPECT_EQ(shape->rest->as<node::Literal>().index, 9u);
    // at(i) gives the prefix node for positions inside the prefix and the rest node past it: with
    // one prefix node and a rest, position 5 lands on rest.
    EXPECT_EQ(shape->at(0), &shape->prefix(0));
    EXPECT_EQ(shape->at(5), shape->rest);
    // With one fixed node and a repeated rest, every length of at least one fits, so 1 and 7 do
    // and 0 does not.
    EXPECT_TRUE(shape->fits_length(1));
    EXPECT_TRUE(shape->fits_length(7));
    EXPECT_FALSE(shape->fits_length(0));
}

// ---- builders -----------------------------------------------------------------

TEST(Builders, MappingNodeHasOnePairAndNoFields) {
    // mapping_node puts key and value into a Dict as its only pair, leaving the named fields
    // empty.
    SchemaNode m = mapping_node(node::Str{}, node::Int{});
    const auto& d = m.as<node::Dict>();
    EXPECT_TRUE(d.fields.empty());
    ASSERT_EQ(d.pairs.size(), 1u);
    EXPECT_EQ(d.pairs[0].key.kind(), NodeKind::Str);
    EXPECT_EQ(d.pairs[0].value.kind(), NodeKind::Int);
}

// repeat_item wraps the node as Star over One, the form tuple_shape reads as a rest.
TEST(Builders, RepeatItemIsStarOfOne) {
    SequenceItem it = repeat_item(node::Int{});
    const auto* s = it.get_if<item::Star>();
    ASSERT_NE(s, nullptr);
    const auto* o = s->child->get_if<item::One>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->node->kind(), NodeKind::Int);
}

// ---- kind_name and error_code ---------------------------------------------------

TEST(KindNames, TableOfEveryKind) {
    // Each row pairs a node with the kind_name and error_code expected of it. Object shares
    // instance_type with Instance, and Constrained layers, one or two deep, report the name and
    // code of their base.
    struct Row {
        SchemaNode node;
        const char* name;
        const char* code;
    };
    std::vector<Row> rows;
    rows.push_back({node::Anything{}, "anything", "anything"});
    rows.push_back({node::Any{}, "any", "any"});
    rows.push_back({node::Nothing{}, "nothing", "no_match"});
    rows.push_back({node::NoneType{}, "None", "none_type"});
    rows.push_back({node::Bool{}, "bool", "bool_type"});
    rows.push_back({node::Int{}, "int", "int_type"});
    rows.push_back({node::Float{}, "float", "float_type"});
    rows.push_back({node::Str{}, "str", "string_type"});
    rows.push_back({node::Bytes{}, "bytes", "bytes_type"});
    rows.push_back({node::Literal{0}, "literal", "literal_error"});
    rows.push_back({node::Sequence{false, repeat_item(node::Int{})}, "list", "list_type"});
    rows.push_back({tuple_of(concat({})), "tuple", "tuple_type"});
    rows.push_back({node::Set{node::Int{}}, "set", "set_type"});
    rows.push_back({node::FrozenSet{node::Int{}}, "frozenset", "frozen_set_type"});
    rows.push_back({node::Dict{}, "dict", "dict_type"});
    rows.push_back({node::Union{}, "union", "union_error"});
    rows.push_back({node::Intersection{}, "intersection", "intersection_error"});
    rows.push_back({node::Complement{node::Int{}}, "complement", "unexpected_match"});
    rows.push_back({node::Instance{0}, "instance", "instance_type"});
    rows.push_back({node::Object{0, {}}, "object", "instance_type"});
    rows.push_back({node::Ref{0}, "value", "recursion"});
    rows.push_back({node::Placeholder{0}, "recursive value", "unresolved_recursion"});
    rows.push_back({constrained(node::Str{}), "str", "string_type"});
    rows.push_back({constrained(constrained(tuple_of(concat({})))), "tuple", "tuple_type"});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kind_name(r.node), r.name);
        EXPECT_EQ(error_code(r.node), r.code);
    }
}

// ---- value semantics ----------------------------------------------------------

TEST(Values, CopyIsDeepAndIndependent) {
    // A Set nests inside a field and a Union inside a pair. The copy then renames the field,
    // replaces the Set element and drops a Union member, and the original must keep all three, so
    // no child may be shared between the trees.
    node::Dict d;
    d.fields.push_back(Field{"a", node::Set{node::Int{}}, true});
    d.pairs.push_back(Pair{node::Str{}, node::Union{{node::Int{}, node::NoneType{}}}});
    SchemaNode original = std::move(d);
    SchemaNode copy = original;
    copy.as<node::Dict>().fields[0].name = "b";
    copy.as<node::Dict>().fields[0].node.as<node::Set>().element = SchemaNode(node::Str{});
    copy.as<node::Dict>().pairs[0].value.as<node::Union>().members.pop_back();
    const auto& od = original.as<node::Dict>();
    EXPECT_EQ(od.fields[0].name, "a");
    EXPECT_EQ(od.fields[0].node.as<node::Set>().element->kind(), NodeKind::Int);
    EXPECT_EQ(od.pairs[0].value.as<node::Union>().members.size(), 2u);
}

// Ge, MultipleOf and Predicate report their number as pool_index. MinLen and Regex report nullopt
// even when they carry a number.
TEST(Values, ConstraintPoolIndex) {
    EXPECT_EQ(Constraint(constraint::Ge{3}).pool_index(), 3u);
    EXPECT_EQ(Constraint(constraint::MultipleOf{5}).pool_index(), 5u);
    EXPECT_EQ(Constraint(constraint::Predicate{6}).pool_index(), 6u);
    EXPECT_EQ(Constraint(constraint::MinLen{3}).pool_index(), std::nullopt);
    EXPECT_EQ(Constraint(constraint::Regex{"a+"}).pool_index(), std::nullopt);
}

// Trees far deeper than any schema limit are copied, moved and freed without
// overflowing the stack: each shape exercises another child slot.
class DeepTree : public ::testing::TestWithParam<const char*> {};

// Wraps an Int leaf in depth levels of the named shape, moving the chain into each new level so
// the build stays linear. A name not in the list leaves the bare leaf.
SchemaNode deep_chain(const std::string& shape, std::size_t depth) {
    SchemaNode n = node::Int{};
    for (std::size_t i = 0; i < depth; ++i) {
        if (shape == "complement")
            n = node::Complement{std::move(n)};
        else if (shape == "union") {
            // Members are moved in: an initializer list would copy the subtree.
            node::Union u;
            u.members.emplace_back(node::NoneType{});
            u.members.push_back(std::move(n));
            n = std::move(u);
        } else if (shape == "list")
            n = node::Sequence{false, repeat_item(std::move(n))};
        else if (shape == "record") {
            node::Dict d;
            d.fields.push_back(Field{"k", std::move(n), true});
            n = std::move(d);
        } else if (shape == "mapping")
            n = mapping_node(node::Str{}, std::move(n));
        else if (shape == "constrained")
            n = constrained(std::move(n));
    }
    return n;
}

// At a million levels, the copy, the move, the assignment over a moved-from node and the
// assignment that frees a deep tree must all finish without overflowing the stack. The final check
// compares only the top kind, so the test chiefly shows that none of these steps crashes.
TEST_P(DeepTree, CopiesAndFreesAtAnyDepth) {
    constexpr std::size_t DEPTH = 1'000'000;
    SchemaNode n = deep_chain(GetParam(), DEPTH);
    SchemaNode copy = n;
    SchemaNode moved = std::move(copy);
    copy = moved;         // assignment over a moved-from node
    moved = node::Int{};  // assignment frees a deep tree
    EXPECT_EQ(copy.kind(), n.kind());
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepTree,
                         ::testing::Values("complement", "union", "list", "record", "mapping", "constrained"));

// ---- destruction under memory exhaustion ------------------------------------------

namespace {

// A small subtree, for the children beside the deep one.
SchemaNode small() {
    // At most three levels: a Union of a Set of Int and a Str, so each level has siblings that box
    // children of their own.
    node::Union u;
    u.members.emplace_back(node::Set{node::Int{}});
    u.members.emplace_back(node::Str{});
    return u;
}

// Moves the two items into a vector; an initializer list would copy them.
std::vector<SequenceItem> items(SequenceItem a, SequenceItem b) {
    std::vector<SequenceItem> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
}

// A chain of the given depth whose deep part passes, level after level,
// through every kind of child slot of nodes and of sequence items, first,
// last or in the middle, with small subtrees beside it.
SchemaNode every_slot_chain(std::size_t depth) {
    // The twelve cases cycle with i % 12, so 240'000 levels pass through each slot 20'000 times.
    // The deep part sits in the middle of a Union, first in an Intersection, in a middle field, as
    // a pair key, as a first attribute, and first in a Concat nested in a Concat. It also sits
    // under two Stars in an Alt, under a Constrained, a Set and a FrozenSet, and as the first
    // branch of an Alt beside Empty.
    SchemaNode n = node::Int{};
    for (std::size_t i = 0; i < depth; ++i) {
        switch (i % 12) {
            case 0:
                n = node::Complement{std::move(n)};
                break;
            case 1: {
                node::Union u;
                u.members.push_back(small());
                u.members.push_back(std::move(n));
                u.members.push_back(small());
                n = std::move(u);
                break;
            }
            case 2: {
                node::Intersection x;
                x.members.push_back(std::move(n));
                x.members.push_back(small());
                n = std::move(x);
                break;
            }
            case 3: {
                node::Dict d;
                d.fields.push_back(Field{"a", small(), true});
                d.fields.push_back(Field{"b", std::move(n), false});
                d.fields.push_back(Field{"c", node::Int{}, true});
                d.pairs.push_back(Pair{node::Str{}, small()});
                n = std::move(d);
                break;
            }
            case 4: {
                node::Dict d;  // the deep part as a key beside a leaf value
                d.pairs.push_back(Pair{std::move(n), node::Int{}});
                d.pairs.push_back(Pair{small(), small()});
                n = std::move(d);
                break;
            }
            case 5: {
                node::Object o{0, {}};
                o.attributes.push_back(Field{"x", std::move(n), true});
                o.attributes.push_back(Field{"y", small(), true});
                n = std::move(o);
                break;
            }
            case 6:
                n = tuple_of(concat(items(one(small()), concat(items(one(std::move(n)), star(one(small())))))));
                break;
            case 7:
                n = node::Sequence{false, alt(items(one(node::Int{}), star(star(one(std::move(n))))))};
                break;
            case 8:
                n = node::Constrained{std::move(n), {constraint::Regex{"a+"}, constraint::MinLen{1}}};
                break;
            case 9:
                n = node::Set{std::move(n)};
                break;
            case 10:
                n = node::FrozenSet{std::move(n)};
                break;
            default:
                n = tuple_of(alt(items(one(std::move(n)), item::Empty{})));
                break;
        }
    }
    return n;
}

}  // namespace

// Freeing must work when nothing more can be allocated: it asks for no memory
// at all, frees every block of the tree, and runs on bounded stack.
TEST(Destruction, AllocatesNothingAndFreesEverything) {
    // fail_new_from(0, 1) is the setting the tests use to let every allocation through. The checks
    // read allocations_counted as the requests since the last call and allocations_live as the net
    // blocks since then, so live equal to minus built means freeing returned every block the build
    // made.
    fail_new_from(0, 1);
    SchemaNode tree = every_slot_chain(240'000);
    const long built = allocations_live();
    // The copy is a second tree of the same size, kept for the item part below.
    SchemaNode copy = tree;
    fail_new_from(1, 0);  // every allocation from here on fails
    // Assigning a leaf frees the whole 240'000-level tree while every allocation would fail, so
    // any memory that destruction asked for would show in asked.
    tree = node::Int{};
    const long asked = allocations_counted(), live = allocations_live();
    fail_new_from(0, 1);
    // The Star and the One each box their child, which adds two blocks beyond the tree itself:
    // hence the extra minus two below.
    SequenceItem item = star(one(std::move(copy)));
    fail_new_from(1, 0);
    item = item::Empty{};
    const long asked_by_item = allocations_counted(), live_after_item = allocations_live();
    fail_new_from(0, 1);
    // The expectations run only after fail_new_from(0, 1), so a failing check can allocate its
    // message.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(live, -built);
    EXPECT_EQ(asked_by_item, 0);
    EXPECT_EQ(live_after_item, -built - 2);  // the copy, and the Star and One boxes
}

// A copy that runs out of memory at any allocation throws bad_alloc and frees
// whatever it had made, whether that one allocation fails or every one from it
// on; on a deep tree the failure starts on a heap stack segment far down.
TEST(Destruction, AFailedCopyFreesWhatItMade) {
    // Thirty-six levels pass through each of the twelve slots three times, yet the tree stays
    // small enough to fail at each of its allocations in turn.
    const SchemaNode tree = every_slot_chain(36);
    fail_new_from(0, 1);
    {
        SchemaNode c = tree;
    }
    // needed is the number of allocations one full copy makes. The loop fails the n-th of them,
    // first alone (once = 1) and then from it on (once = 0).
    const long needed = allocations_counted();
    for (int once : {1, 0}) {
        for (long n = 1; n <= needed; ++n) {
            fail_new_from(n, once);
            bool threw = false;
            try {
                SchemaNode c = tree;
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // live is read before fail_new_from resets the counts. It must be 0, so the copy gave
            // back every block it had made before the exception left.
            const long live = allocations_live();
            fail_new_from(0, 1);
            EXPECT_TRUE(threw) << n;
            EXPECT_EQ(live, 0) << n << (once ? " alone" : " and on");
        }
    }
    // On 120'000 levels the failure comes half way through the copy and then at its very last
    // allocation, when all else is already built.
    const SchemaNode deep = every_slot_chain(120'000);
    fail_new_from(0, 1);
    {
        SchemaNode c = deep;
    }
    const long deep_needed = allocations_counted();
    for (long n : {deep_needed / 2, deep_needed}) {
        fail_new_from(n, 0);
        EXPECT_THROW(SchemaNode c = deep, std::bad_alloc);
        const long live = allocations_live();
        fail_new_from(0, 1);
        EXPECT_EQ(live, 0) << n;
    }
    SchemaNode after = deep;  // the thread is usable afterwards
    EXPECT_EQ(after.kind(), deep.kind());
}

// ---- the stack guard ------------------------------------------------------------

namespace {
// Recurses n levels, each through stack::with_stack, and returns 1 + 2 + ... + n; for n = 10 that
// is 55. Writing pad and adding pad[0] - 1 keeps each 256-byte frame alive without changing the
// sum.
std::uint64_t depth_sum(std::uint64_t n) {
    if (n == 0)
        return 0;
    return stack::with_stack([&] {
        volatile char pad[256];  // a frame of realistic size
        pad[0] = 1;
        return n + depth_sum(n - 1) + pad[0] - 1;
    });
}

// Recurses n levels through with_stack and throws at the bottom, so the exception must unwind
// through every segment entered on the way down.
void throw_at(std::uint64_t n) {
    if (n == 0)
        throw std::runtime_error("bottom");
    stack::with_stack([&] { throw_at(n - 1); });
}
}  // namespace

// The expected sum for a million levels is 500000500000, well inside uint64_t.
TEST(StackGuard, RecursionFarBeyondTheThreadStack) {
    // About 400 MB of frames in all on an 8 MB thread stack.
    constexpr std::uint64_t N = 1'000'000;
    EXPECT_EQ(depth_sum(N), N * (N + 1) / 2);
}

TEST(StackGuard, ExceptionsCrossSegments) {
    EXPECT_THROW(throw_at(300'000), std::runtime_error);
    EXPECT_EQ(depth_sum(10), 55u);  // the thread is usable afterwards
}

namespace {
// Recurses far with room for only a few segments beyond what the process has
// mapped; exits 0 when the recursion threw std::bad_alloc and the thread could
// recurse again afterwards.
[[noreturn]] void recurse_without_room_for_segments() {
    // The first field of /proc/self/statm is the process's total virtual size in pages. The limit
    // is that size plus 64 MiB (64 << 20), so only a few segments fit. If the size cannot be read
    // or the limit set, the exit code 2 fails the death test.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
    const rlimit limit{room, room};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    // A million levels need far more than 64 MiB of segments, so depth_sum must throw bad_alloc. A
    // short recursion that still gives 55 afterwards then makes the exit code 0.
    bool threw = false;
    try {
        depth_sum(1'000'000);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    std::_Exit(threw && depth_sum(10) == 55 ? 0 : 1);
}
}  // namespace

// With no address space left for another segment, the step that needed one
// throws std::bad_alloc, which leaves the segments already entered like any
// other exception, and the thread goes on.
TEST(StackGuardDeathTest, NoRoomForASegmentIsBadAlloc) {
    // EXPECT_EXIT runs the function in a child process, so the address-space limit it sets never
    // reaches the other tests.
    EXPECT_EXIT(recurse_without_room_for_segments(), ::testing::ExitedWithCode(0), "");
}
