/*
 * Turns a Node tree into RE2 text in two passes: a saturating estimate of RE2 instructions refuses
 * oversized trees before anything is written, then Emitter writes the text recursively, counting
 * expression nodes and output size and throwing TooLarge as soon as either limit is passed.
 * emit_re2 turns both refusals into PATTERN_TOO_LARGE. Counted repetitions pass a budget down the
 * tree, the share left of RE2's limit on nested counts, and a count that does not fit its budget
 * is split into chunks that do.
 */
#include "kestrum/patterns/emitter.hpp"

#include <algorithm>
#include <cstdint>
#include <format>
#include <optional>

#include "kestrum/stack.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::patterns {

namespace {

// RE2 refuses a count above 1000, and nested counts whose product exceeds 1000.
constexpr std::uint32_t RE2_REPEAT_BUDGET = 1000;

// A program of more instructions than this cannot fit RE2's memory budget
// (about one million instructions), whatever its shape.
constexpr std::uint64_t MAX_INSTRUCTIONS = 2'000'000;

// RE2 walks a parsed expression with a budget of a million visits and gives up
// (with a message on stderr) beyond it: the written text stays well below.
constexpr std::uint64_t MAX_NODES = 400'000;

// Thrown from deep in the recursion to abandon the text; caught only in emit_re2.
struct TooLarge {};

std::uint64_t count_instructions(const Node& n);

// A lower bound on the number of RE2 instructions of a node, saturating.
std::uint64_t instructions(const Node& n) {
    return stack::with_stack([&] { return count_instructions(n); });
}

// Sums are capped at MAX_INSTRUCTIONS + 1, so one past the limit means too large whatever the true
// count would be.
std::uint64_t count_instructions(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Empty:
            return 0;
        case Node::Kind::Look:
        case Node::Kind::Literal:
        case Node::Kind::Class:
            return 1;
        case Node::Kind::Group:
            return instructions(n.children.front());
        case Node::Kind::Concat:
        case Node::Kind::Alternation: {
            std::uint64_t sum = 0;
            for (const auto& child : n.children)
                sum = std::min(sum + instructions(child), MAX_INSTRUCTIONS + 1);
            return sum;
        }
        case Node::Kind::Repeat: {
            // An unbounded repeat counts its mandatory copies, and at least one; e.g. a literal
            // under {3,5} counts 5, under * counts 1.
            std::uint64_t copies = std::max<std::uint64_t>(n.bounded ? n.max : n.min, 1);
            std::uint64_t one = instructions(n.children.front());
            // A zero-sized operand also keeps the division below from dividing by zero.
            if (one == 0)
                return 0;
            return copies > MAX_INSTRUCTIONS / one ? MAX_INSTRUCTIONS + 1 : one * copies;
        }
    }
    return 0;
}

class Emitter {
public:
    std::string out;

    // Recursion re-enters through here, so each level runs under stack::with_stack, as the
    // instruction count does.
    void node(const Node& n, std::uint32_t budget) {
        stack::with_stack([&] { write(n, budget); });
    }

private:
    // Expression nodes of the text written so far, as RE2 will count them.
    std::uint64_t nodes_ = 0;

    void write(const Node& n, std::uint32_t budget) {
        switch (n.kind) {
            case Node::Kind::Empty:
                break;
            case Node::Kind::Literal:
                literal(n.literal);
                break;
            case Node::Kind::Class:
                char_class(n.set);
                break;
            case Node::Kind::Look:
                look(n.look);
                break;
            case Node::Kind::Repeat:
                repeat(n, budget);
                break;
            case Node::Kind::Concat:
                for (const auto& child : n.children)
                    node(child, budget);
                break;
            case Node::Kind::Alternation:
                // An alternation costs a node of its own; its group keeps the branches apart from
                // the items around it.
                add_nodes(1);
                append("(?:");
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    if (i > 0)
                        append("|");
                    node(n.children[i], budget);
                }
                append(")");
                break;
            case Node::Kind::Group:
                append("(?:");
                node(n.children.front(), budget);
                append(")");
                break;
        }
    }

    void add_nodes(std::uint64_t count) {
        nodes_ += count;
        if (nodes_ > MAX_NODES)
            throw TooLarge{};
    }

    void append(std::string_view text) {
        if (out.size() + text.size() > MAX_RE2_TEXT)
            throw TooLarge{};
        out += text;
    }

    // Makes no size check of its own: literal and ranges reserve headroom first. ASCII letters and
    // digits go out bare, every other ASCII character as \x{..} so no meta character is written
    // unescaped ('.' becomes \x{2E}), and everything else as UTF-8.
    void code_point(char32_t c) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            out.push_back(static_cast<char>(c));
        else if (c < 0x80)
            out += std::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
        else
            utf8::append(out, c);
    }

    // 16 bytes covers the longest form code_point writes.
    void literal(char32_t c) {
        if (out.size() + 16 > MAX_RE2_TEXT)
            throw TooLarge{};
        add_nodes(1);
        code_point(c);
    }

    // 32 bytes per range plus 8 are checked ahead, more than two code points and a dash take. A
    // range of two neighbouring code points is written as both of them, without a dash.
    void ranges(std::span<const unicode::CodePointRange> list) {
        if (out.size() + 32 * list.size() + 8 > MAX_RE2_TEXT)
            throw TooLarge{};
        for (auto r : list) {
            code_point(r.lo);
            if (r.hi != r.lo) {
                if (r.hi > r.lo + 1)
                    out.push_back('-');
                code_point(r.hi);
            }
        }
    }

    void char_class(const CharClass& set) {
        auto list = set.ranges();
        // A lone code point is written as a literal, which counts its own node.
        if (list.size() == 1 && list.front().lo == list.front().hi) {
            literal(list.front().lo);
            return;
        }
        add_nodes(1);
        CharClass rest = set;
        rest.negate();
        // An empty list matches nothing; an empty complement means the set holds every scalar
        // value, since canonical ranges never hold surrogates.
        if (list.empty() || rest.empty()) {
            append(list.empty() ? "[^\\x{0}-\\x{10FFFF}]" : "[\\x{0}-\\x{10FFFF}]");
            return;
        }
        // The shorter of the class and its complement.
        bool negated = rest.ranges().size() < list.size();
        append(negated ? "[^" : "[");
        ranges(negated ? rest.ranges() : list);
        append("]");
    }

    void look(Look l) {
        add_nodes(1);
        switch (l) {
            case Look::StartText:
                append("\\A");
                break;
            case Look::EndText:
                append("\\z");
                break;
            case Look::StartLine:
                append("(?m:^)");
                break;
            case Look::EndLine:
                append("(?m:$)");
                break;
            case Look::WordBoundary:
                append("\\b");
                break;
            case Look::NotWordBoundary:
                append("\\B");
                break;
        }
    }

    // The operand as one atom, ready for a repetition operator.
    void atom(const Node& n, std::uint32_t budget) {
        // Literal and Class already come out as one atom; anything else gets a non-capturing group
        // so the operator applies to all of it.
        bool simple = n.kind == Node::Kind::Literal || n.kind == Node::Kind::Class;
        if (!simple)
            append("(?:");
        node(n, budget);
        if (!simple)
            append(")");
    }

    // A repetition operator after its operand, lazy when asked.
    void suffix(std::string_view op, const char* lazy) {
        add_nodes(1);
        append(op);
        append(lazy);
    }

    void count_suffix(std::uint32_t min, std::optional<std::uint32_t> max, const char* lazy) {
        if (!max)
            suffix(std::format("{{{},}}", min), lazy);
        else if (min == *max)
            suffix(std::format("{{{}}}", min), lazy);
        else
            suffix(std::format("{{{},{}}}", min, *max), lazy);
    }

    void repeat(const Node& n, std::uint32_t budget) {
        const Node& sub = n.children.front();
        const char* lazy = n.greedy ? "" : "?";
        // *, + and ? cover these counts without using any of the budget.
        if (!n.bounded && n.min <= 1) {
            atom(sub, budget);
            suffix(n.min == 0 ? "*" : "+", lazy);
            return;
        }
        if (n.bounded && n.min == 0 && n.max == 1) {
            atom(sub, budget);
            suffix("?", lazy);
            return;
        }
        std::uint32_t m = n.bounded ? n.max : n.min;
        // Only a bounded repeat with max 0, such as x{0}, reaches here; the operand is dropped for
        // an empty group.
        if (m == 0) {
            append("(?:)");
            return;
        }
        // Fits: the operand gets budget / m, so nested counts multiply to at most the budget; e.g.
        // (x{10}){50} passes 20 down and x{10} fits within it. budget is never below 1, since the
        // root gets 1000 and every call passes down at least 1.
        if (m <= RE2_REPEAT_BUDGET && budget / m >= 1) {
            atom(sub, budget / m);
            count_suffix(n.min, n.bounded ? std::optional(n.max) : std::nullopt, lazy);
            return;
        }
        // Beyond what RE2 counts here: a row of counts it can take, one after
        // the other (x{2500} as x{1000}x{1000}x{500}, x{0,2500} likewise with
        // optional chunks), and plain copies where no count is left at all.
        std::uint32_t chunk = budget;
        std::size_t start = out.size();
        std::uint64_t nodes_before = nodes_;
        atom(sub, budget / chunk);
        std::string one = out.substr(start);
        std::uint64_t one_nodes = nodes_ - nodes_before;
        out.resize(start);
        nodes_ = nodes_before;
        // With chunk 1 no count is written: {1,1} becomes a plain copy and {0,1} a '?'.
        auto part = [&](std::uint32_t lo, std::uint32_t hi) {
            // one{lo,hi} with hi <= chunk
            add_nodes(one_nodes);
            append(one);
            if (chunk > 1) {
                count_suffix(lo, hi, lazy);
            } else if (lo == 0) {
                suffix("?", lazy);
            }
        };
        for (std::uint32_t i = 0; i < n.min / chunk; ++i)
            part(chunk, chunk);
        if (n.min % chunk != 0)
            part(n.min % chunk, n.min % chunk);
        // Unbounded: after the mandatory chunks comes one more copy with '*', so x{2500,} becomes
        // x{1000}x{1000}x{500}x*.
        if (!n.bounded) {
            add_nodes(one_nodes);
            append(one);
            suffix("*", lazy);
            return;
        }
        std::uint32_t optional = n.max - n.min;
        for (std::uint32_t i = 0; i < optional / chunk; ++i)
            part(0, chunk);
        if (optional % chunk != 0)
            part(0, optional % chunk);
    }
};

}  // namespace

std::expected<std::string, std::string> emit_re2(const Node& root) {
    // The estimate is a lower bound, so this refuses only what cannot fit; Emitter's own limits
    // catch the rest while writing.
    if (instructions(root) > MAX_INSTRUCTIONS)
        return std::unexpected(PATTERN_TOO_LARGE);
    Emitter emitter;
    try {
        emitter.node(root, RE2_REPEAT_BUDGET);
    } catch (TooLarge&) {
        return std::unexpected(PATTERN_TOO_LARGE);
    }
    return std::move(emitter.out);
}

}  // namespace kestrum::patterns
