/*
 * Parses a UTF-32 pattern by recursive descent over a single cursor, pos_, building the Node tree
 * directly. sequence splits alternatives and hands each character to group, bracket, the
 * repetition readers or primitive; escapes and plain characters are first read as Primitives and
 * only then translated under the current flags_, so the same text can become a literal, a class or
 * an error depending on i, u, s, m, R and U. Flags are saved when a group opens and restored when
 * it closes. Nesting is checked as groups and classes open and again on each finished Item's
 * height; every error throws a Failure.
 */
#include "kestrum/patterns/parser.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "kestrum/patterns/unicode_classes.hpp"
#include "kestrum/stack.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::patterns {

namespace {

namespace msg {
// Messages carried by SyntaxError; NEST_LIMIT_EXCEEDED spells out the same 250 as NEST_LIMIT.
constexpr const char* CLASS_ESCAPE_INVALID = "invalid escape sequence found in character class";
constexpr const char* CLASS_RANGE_INVALID = "invalid character class range, the start must be <= the end";
constexpr const char* CLASS_RANGE_LITERAL = "invalid range boundary, must be a literal";
constexpr const char* CLASS_UNCLOSED = "unclosed character class";
constexpr const char* DECIMAL_INVALID = "decimal literal invalid";
constexpr const char* ESCAPE_HEX_EMPTY = "hexadecimal literal empty";
constexpr const char* ESCAPE_HEX_INVALID = "hexadecimal literal is not a Unicode scalar value";
constexpr const char* ESCAPE_HEX_INVALID_DIGIT = "invalid hexadecimal digit";
constexpr const char* ESCAPE_UNEXPECTED_EOF = "incomplete escape sequence, reached end of pattern prematurely";
constexpr const char* ESCAPE_UNRECOGNIZED = "unrecognized escape sequence";
constexpr const char* FLAG_DANGLING_NEGATION = "dangling flag negation operator";
constexpr const char* FLAG_DUPLICATE = "duplicate flag";
constexpr const char* FLAG_REPEATED_NEGATION = "flag negation operator repeated";
constexpr const char* FLAG_UNEXPECTED_EOF = "expected flag but got end of regex";
constexpr const char* FLAG_UNRECOGNIZED = "unrecognized flag";
constexpr const char* GROUP_NAME_DUPLICATE = "duplicate capture group name";
constexpr const char* GROUP_NAME_EMPTY = "empty capture group name";
constexpr const char* GROUP_NAME_INVALID = "invalid capture group character";
constexpr const char* GROUP_NAME_UNEXPECTED_EOF = "unclosed capture group name";
constexpr const char* GROUP_UNCLOSED = "unclosed group";
constexpr const char* GROUP_UNOPENED = "unopened group";
constexpr const char* NEST_LIMIT_EXCEEDED = "exceed the configured nest limit (250)";
constexpr const char* REPETITION_COUNT_INVALID = "invalid repetition count range, the start must be <= the end";
constexpr const char* REPETITION_COUNT_DECIMAL_EMPTY = "repetition quantifier expects a valid decimal";
constexpr const char* REPETITION_COUNT_UNCLOSED = "unclosed counted repetition";
constexpr const char* REPETITION_MISSING = "repetition operator missing expression";
constexpr const char* SPECIAL_WORD_BOUNDARY_UNCLOSED =
    "special word boundary assertion is either unclosed or contains an invalid character";
constexpr const char* SPECIAL_WORD_BOUNDARY_UNRECOGNIZED =
    "unrecognized special word boundary assertion, valid choices are: start, end, start-half or end-half";
constexpr const char* SPECIAL_WORD_OR_REPETITION_UNEXPECTED_EOF =
    "found either the beginning of a special word boundary or a bounded repetition on a \\b with an opening "
    "brace, but no closing brace";
constexpr const char* UNICODE_CLASS_INVALID = "invalid Unicode character class";
constexpr const char* UNSUPPORTED_BACKREFERENCE = "backreferences are not supported";
constexpr const char* UNSUPPORTED_LOOK_AROUND = "look-around, including look-ahead and look-behind, is not supported";
constexpr const char* INVALID_UTF8 = "pattern can match invalid UTF-8";
constexpr const char* UNICODE_NOT_ALLOWED = "Unicode not allowed here";
constexpr const char* PROPERTY_NOT_FOUND = "Unicode property not found";
constexpr const char* PROPERTY_VALUE_NOT_FOUND = "Unicode property value not found";
// What RE2 cannot express and is therefore refused.
constexpr const char* SPECIAL_WORD_BOUNDARY_UNSUPPORTED =
    "word start and end assertions (\\b{start}, \\b{end}, \\b{start-half}, \\b{end-half}, \\< and \\>) are not "
    "supported";
constexpr const char* CRLF_ANCHOR_UNSUPPORTED =
    "multi-line anchors (^ and $ under the m flag) are not supported together with the R flag";
}  // namespace msg

// A type of its own so the catch in parse_whole_text_pattern takes only syntax errors; any other
// exception passes through.
struct Failure {
    SyntaxError error;
};

// The defaults outside any flag group: Unicode mode on, all others off. The R flag sets crlf.
struct Flags {
    bool case_insensitive = false;
    bool multi_line = false;
    bool dot_matches_new_line = false;
    bool swap_greed = false;
    bool unicode = true;
    bool ignore_whitespace = false;
    bool crlf = false;
};

// WordStartOrEnd stands for \<, \> and \b{...}; its syntax is still checked, and look() then
// refuses it.
enum class Assertion : std::uint8_t {
    StartLine,
    EndLine,
    StartText,
    EndText,
    WordBoundary,
    NotWordBoundary,
    WordStartOrEnd
};

// One escape or plain character, before the flags give it its meaning.
struct Primitive {
    enum class Kind : std::uint8_t { Literal, Dot, Assertion, Perl, Unicode };

    Kind kind = Kind::Literal;
    std::size_t start = 0;
    std::size_t end = 0;
    char32_t c = 0;
    bool hex_byte = false;  // \xHH: a byte when Unicode mode is off
    Assertion assertion = Assertion::StartText;
    PerlClass perl = PerlClass::Digit;
    // Set by \D, \S, \W and \P, and flipped by '!=' inside \p{...}.
    bool negated = false;
    // The \p{name=value} form, with name and value already split apart.
    bool has_value = false;
    std::string name;
    std::string value;
};

// An element of a concatenation with the nesting depth it adds up to.
struct Item {
    Node node;
    // Levels of nesting within the item: an atom is 0, and each group, repetition, bracket or
    // concatenation of several items adds one.
    std::size_t height = 0;
    bool is_flags = false;  // a flag setting such as (?i): nothing to repeat
};

struct ClassOperand {
    CharClass set;
    std::size_t height = 0;
};

enum class ClassOp : std::uint8_t { Intersection, Difference, SymmetricDifference };

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only meaningful after is_hex has accepted c.
std::uint32_t hex_value(char32_t c) {
    if (c <= '9')
        return c - '0';
    if (c >= 'a')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Characters that stay literal when escaped anywhere, including '#' for verbose mode and the '&',
// '-' and '~' of class operators.
bool is_meta_character(char32_t c) {
    switch (c) {
        case '\\':
        case '.':
        case '+':
        case '*':
        case '?':
        case '(':
        case ')':
        case '|':
        case '[':
        case ']':
        case '{':
        case '}':
        case '^':
        case '$':
        case '#':
        case '&':
        case '-':
        case '~':
            return true;
        default:
            return false;
    }
}

bool is_escapeable_character(char32_t c) {
    if (is_meta_character(c))
        return true;
    if (c > 0x7F)
        return false;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return false;
    return c != '<' && c != '>';
}

// The bytes 00–FF that a negation is kept within when Unicode mode is off.
const CharClass& all_bytes() {
    static const CharClass bytes = CharClass::of(0, 0xFF);
    return bytes;
}

class Parser {
public:
    explicit Parser(std::u32string_view pattern) : p_(pattern) {}

    // The pattern alone, then placed in a group between \A and \z: the tree
    // is anchored, not the text, so nothing in the pattern (a parenthesis it
    // does not open, a trailing backslash, a flag, a verbose-mode comment) can
    // reach the anchors. The wrapper's group and concatenation count against
    // the nest limit as if they had been written around the pattern.
    Node run_anchored() {
        // The wrapper's group counts as one open level, so with nothing else open the 250th nested
        // '(' brings the depth to 251 and fails at that parenthesis.
        open_depth_ = 1;
        Item body = sequence(true, 0, 0);
        // Two more levels for the wrapper's group and concatenation.
        check_height(body.height + 2, 0, p_.size());
        drop_repeated_anchors(body.node);
        Node group;
        group.kind = Node::Kind::Group;
        group.children.push_back(std::move(body.node));
        Node anchored;
        anchored.kind = Node::Kind::Concat;
        anchored.children.resize(3);
        anchored.children[0].kind = Node::Kind::Look;
        anchored.children[0].look = Look::StartText;
        anchored.children[1] = std::move(group);
        anchored.children[2].kind = Node::Kind::Look;
        anchored.children[2].look = Look::EndText;
        return anchored;
    }

private:
    // Leaves out a \A that opens the pattern and a \z that closes it: the
    // wrapper's own anchors say as much, and RE2 would test them again on
    // every match.
    static void drop_repeated_anchors(Node& body) {
        // Only one leading \A and one trailing \z go: a pattern of just \A becomes Empty, and
        // \Aabc\z the concatenation abc.
        auto is = [](const Node& n, Look look) { return n.kind == Node::Kind::Look && n.look == look; };
        if (body.kind != Node::Kind::Concat) {
            if (is(body, Look::StartText) || is(body, Look::EndText))
                body = Node{};
            return;
        }
        auto& items = body.children;
        if (!items.empty() && is(items.front(), Look::StartText))
            items.erase(items.begin());
        if (!items.empty() && is(items.back(), Look::EndText))
            items.pop_back();
    }

    [[noreturn]] void fail(const char* message, std::size_t start, std::size_t end) const {
        // end is raised to start so a span is never reversed.
        throw Failure{SyntaxError{message, start, std::max(start, end)}};
    }

    bool eof() const { return pos_ >= p_.size(); }
    // The current character; NUL past the end, which every caller checks first.
    char32_t ch() const { return pos_ < p_.size() ? p_[pos_] : U'\0'; }

    // Moves one character on; false when that reaches the end.
    bool bump() {
        if (eof())
            return false;
        ++pos_;
        return !eof();
    }

    // Compares raw characters; verbose blanks are not skipped.
    bool bump_if(std::u32string_view prefix) {
        if (p_.substr(pos_).starts_with(prefix)) {
            pos_ += prefix.size();
            return true;
        }
        return false;
    }

    // In verbose mode, the first position from i on that is not a blank or in a
    // '#' comment (a comment runs through its line break); i itself otherwise.
    std::size_t skip_space(std::size_t i) const {
        // A comment ends after its '\n', which is skipped along with it.
        if (!flags_.ignore_whitespace)
            return i;
        bool in_comment = false;
        for (; i < p_.size(); ++i) {
            char32_t c = p_[i];
            if (in_comment) {
                if (c == '\n')
                    in_comment = false;
            } else if (c == '#') {
                in_comment = true;
            } else if (!is_white_space(c)) {
                break;
            }
        }
        return i;
    }

    void bump_space() { pos_ = skip_space(pos_); }

    // False when the end is reached, before or after the skipped blanks.
    bool bump_and_bump_space() {
        if (!bump())
            return false;
        bump_space();
        return !eof();
    }

    // The raw next character: nothing is skipped here, even in verbose mode.
    std::optional<char32_t> peek() const {
        if (pos_ + 1 >= p_.size())
            return std::nullopt;
        return p_[pos_ + 1];
    }

    // The next character after the current one that verbose mode does not skip.
    std::optional<char32_t> peek_space() const {
        std::size_t i = skip_space(pos_ + 1);
        if (i >= p_.size())
            return std::nullopt;
        return p_[i];
    }

    void check_height(std::size_t height, std::size_t start, std::size_t end) const {
        if (height > NEST_LIMIT)
            fail(msg::NEST_LIMIT_EXCEEDED, start, end);
    }

    // Checked as each level opens and before recursing, so a deep pattern fails at the offending
    // bracket without descending further.
    void open_nesting(std::size_t start) {
        // Every open group or class adds one level to whatever ends up inside it.
        if (++open_depth_ > NEST_LIMIT)
            fail(msg::NEST_LIMIT_EXCEEDED, start, start + 1);
    }

    // ---- sequences, alternation, groups ----

    Item sequence(bool top, std::size_t open_start, std::size_t open_end) {
        // One item list per alternative; each '|' starts the next.
        std::vector<std::vector<Item>> branches(1);
        std::size_t seq_start = pos_;
        for (;;) {
            // Verbose mode skips blanks and comments only between items; each item itself is read
            // raw.
            bump_space();
            if (eof()) {
                // Inside a group, reaching the end reports the span of its opening parenthesis.
                if (!top)
                    fail(msg::GROUP_UNCLOSED, open_start, open_end);
                break;
            }
            char32_t c = ch();
            // The ')' is left for group to consume.
            if (c == ')') {
                if (top)
                    fail(msg::GROUP_UNOPENED, pos_, pos_ + 1);
                break;
            }
            switch (c) {
                case '(':
                    group(branches.back());
                    break;
                case '|':
                    bump();
                    branches.emplace_back();
                    break;
                case '[':
                    branches.back().push_back(bracket());
                    break;
                case '?':
                case '*':
                case '+':
                    uncounted_repetition(branches.back());
                    break;
                case '{':
                    counted_repetition(branches.back());
                    break;
                default: {
                    std::size_t start = pos_;
                    Primitive prim = primitive();
                    prim.start = start;
                    branches.back().push_back(translate(prim));
                }
            }
        }
        std::vector<Item> alternatives;
        // An empty alternative gives an Empty node, so a| matches "a" or nothing.
        for (auto& branch : branches)
            alternatives.push_back(concat(std::move(branch), seq_start));
        if (alternatives.size() == 1)
            return std::move(alternatives.front());
        Item alt;
        alt.node.kind = Node::Kind::Alternation;
        for (auto& a : alternatives) {
            alt.height = std::max(alt.height, a.height + 1);
            alt.node.children.push_back(std::move(a.node));
        }
        check_height(alt.height, seq_start, pos_);
        return alt;
    }

    Item concat(std::vector<Item> items, std::size_t start) {
        // No items at all (an empty pattern, group or branch) give an Empty node of height 0.
        if (items.empty())
            return Item{};
        // A lone item is returned as it is and adds no level.
        if (items.size() == 1)
            return std::move(items.front());
        Item out;
        out.node.kind = Node::Kind::Concat;
        for (auto& item : items) {
            out.height = std::max(out.height, item.height + 1);
            // Empty nodes, such as those of flag groups, are left out of the children but still
            // count toward the height.
            if (item.node.kind != Node::Kind::Empty)
                out.node.children.push_back(std::move(item.node));
        }
        check_height(out.height, start, pos_);
        return out;
    }

    // Checked right after the '(' and any verbose blanks, so (?=, (?!, (?<= and (?<! are refused
    // before (?< can be taken for a name.
    bool is_look_around_prefix() const {
        auto rest = p_.substr(pos_);
        return rest.starts_with(U"?=") || rest.starts_with(U"?!") || rest.starts_with(U"?<=") ||
               rest.starts_with(U"?<!");
    }

    void group(std::vector<Item>& items) {
        std::size_t open = pos_;
        bump();
        bump_space();
        if (is_look_around_prefix())
            fail(msg::UNSUPPORTED_LOOK_AROUND, open, pos_);
        // Saved before a scoped flag group changes flags_, and restored once the group closes.
        Flags saved = flags_;
        std::size_t inner = pos_;
        // A named group becomes the same Group node as any other; only its name is checked and
        // remembered.
        if (bump_if(U"?P<") || bump_if(U"?<")) {
            capture_name();
        } else if (bump_if(U"?")) {
            if (eof())
                fail(msg::GROUP_UNCLOSED, open, open + 1);
            Flags flags = flags_;
            // parse_flags stops at ':' or ')', which is consumed next.
            bool any = parse_flags(flags);
            char32_t end = ch();
            bump();
            if (end == ')') {
                // (?) has no flags at all and is refused.
                if (!any)
                    fail(msg::REPETITION_MISSING, inner, inner);
                // A bare flag group changes the flags up to the end of the enclosing group.
                flags_ = flags;
                // The bare group adds no nesting and leaves an Empty item marked is_flags, which a
                // following operator refuses; since flags_ is not restored here, in (?i)a|b both
                // branches are case-insensitive.
                Item item;
                item.is_flags = true;
                items.push_back(std::move(item));
                return;
            }
            // (?flags:...) applies the flags inside this group only.
            flags_ = flags;
        }
        // Counted only for groups with a body; a bare flag group has already returned.
        open_nesting(open);
        // Nesting is bounded by the limit, but the thread's stack may be small.
        Item body = stack::with_stack([&] { return sequence(false, open, open + 1); });
        // sequence returns inside a group only at a ')', as reaching the end there fails.
        bump();  // the closing parenthesis
        --open_depth_;
        flags_ = saved;
        Item g;
        g.node.kind = Node::Kind::Group;
        g.height = body.height + 1;
        g.node.children.push_back(std::move(body.node));
        check_height(g.height, open, pos_);
        items.push_back(std::move(g));
    }

    // Names are checked against every earlier name in the pattern, in any branch or group, so
    // (?<n>a)|(?<n>b) is refused.
    void capture_name() {
        if (eof())
            fail(msg::GROUP_NAME_UNEXPECTED_EOF, pos_, pos_);
        std::size_t start = pos_;
        for (;;) {
            if (ch() == '>')
                break;
            bool ok = pos_ == start ? is_name_start(ch()) : is_name_continue(ch());
            if (!ok)
                fail(msg::GROUP_NAME_INVALID, pos_, pos_ + 1);
            // A name that runs to the end without '>' leaves eof set and fails just below.
            if (!bump())
                break;
        }
        std::size_t end = pos_;
        if (eof())
            fail(msg::GROUP_NAME_UNEXPECTED_EOF, start, end);
        bump();
        if (end == start)
            fail(msg::GROUP_NAME_EMPTY, start, end);
        std::u32string name(p_.substr(start, end - start));
        if (std::ranges::find(names_, name) != names_.end())
            fail(msg::GROUP_NAME_DUPLICATE, start, end);
        names_.push_back(std::move(name));
    }

    // Reads flag letters up to ':' or ')' into flags; whether there was any item.
    bool parse_flags(Flags& flags) {
        // One seen slot per flag letter, seven of them used, shared across the negation: (?ii) and
        // (?i-i) both fail as duplicates.
        bool seen[8] = {};
        std::optional<std::size_t> negation;
        std::optional<std::size_t> last_was_negation;
        bool negated = false;
        bool any = false;
        // Letters change only the caller's copy; flags_ changes when group assigns it.
        while (ch() != ':' && ch() != ')') {
            any = true;
            if (ch() == '-') {
                if (negation)
                    fail(msg::FLAG_REPEATED_NEGATION, pos_, pos_ + 1);
                negation = pos_;
                last_was_negation = pos_;
                negated = true;
            } else {
                last_was_negation.reset();
                int index = 0;
                bool* flag = nullptr;
                switch (ch()) {
                    case 'i':
                        index = 0;
                        flag = &flags.case_insensitive;
                        break;
                    case 'm':
                        index = 1;
                        flag = &flags.multi_line;
                        break;
                    case 's':
                        index = 2;
                        flag = &flags.dot_matches_new_line;
                        break;
                    case 'U':
                        index = 3;
                        flag = &flags.swap_greed;
                        break;
                    case 'u':
                        index = 4;
                        flag = &flags.unicode;
                        break;
                    case 'R':
                        index = 5;
                        flag = &flags.crlf;
                        break;
                    case 'x':
                        index = 6;
                        flag = &flags.ignore_whitespace;
                        break;
                    default:
                        fail(msg::FLAG_UNRECOGNIZED, pos_, pos_ + 1);
                }
                if (seen[index])
                    fail(msg::FLAG_DUPLICATE, pos_, pos_ + 1);
                seen[index] = true;
                *flag = !negated;
            }
            // Running out before ':' or ')' fails.
            if (!bump())
                fail(msg::FLAG_UNEXPECTED_EOF, pos_, pos_);
        }
        // A '-' with no letter after it, as in (?i-) or (?-:x), fails.
        if (last_was_negation)
            fail(msg::FLAG_DANGLING_NEGATION, *last_was_negation, *last_was_negation + 1);
        return any;
    }

    // ---- repetition ----

    Item pop_operand(std::vector<Item>& items) {
        // Nothing to repeat at the start, after '|' or '(' or right after a flag group: (?i)*
        // fails.
        if (items.empty() || items.back().is_flags)
            fail(msg::REPETITION_MISSING, pos_, pos_);
        Item sub = std::move(items.back());
        items.pop_back();
        return sub;
    }

    void push_repetition(std::vector<Item>& items, Item sub, std::uint32_t min, std::optional<std::uint32_t> max,
                         bool greedy, std::size_t start) {
        Item rep;
        rep.node.kind = Node::Kind::Repeat;
        rep.node.min = min;
        rep.node.bounded = max.has_value();
        rep.node.max = max.value_or(0);
        // The U flag swaps the meaning of the lazy marker: under it a* is lazy and a*? greedy.
        rep.node.greedy = greedy != flags_.swap_greed;
        rep.height = sub.height + 1;
        rep.node.children.push_back(std::move(sub.node));
        check_height(rep.height, start, pos_);
        items.push_back(std::move(rep));
    }

    void uncounted_repetition(std::vector<Item>& items) {
        std::size_t start = pos_;
        char32_t op = ch();
        // The previous item is the operand, so in a** the second '*' repeats the Repeat a*.
        Item sub = pop_operand(items);
        bool greedy = true;
        // The lazy '?' must follow the operator directly, with no verbose blank between them.
        if (bump() && ch() == '?') {
            greedy = false;
            bump();
        }
        std::uint32_t min = op == '+' ? 1 : 0;
        std::optional<std::uint32_t> max;
        if (op == '?')
            max = 1;
        push_repetition(items, std::move(sub), min, max, greedy, start);
    }

    // A decimal number, blanks around it skipped whatever the flags.
    std::expected<std::uint32_t, const char*> parse_decimal() {
        // Blanks here are skipped whatever the flags; between digits only verbose mode skips them,
        // so {1 0} counts 10 in verbose mode and is an unclosed count otherwise.
        while (!eof() && is_white_space(ch()))
            bump();
        std::uint64_t value = 0;
        bool any = false;
        bool overflow = false;
        while (!eof() && ch() >= '0' && ch() <= '9') {
            any = true;
            value = value * 10 + (ch() - '0');
            // The value saturates one past the largest uint32, so a longer number fails as invalid
            // instead of wrapping.
            if (value > 0xFFFFFFFFu) {
                overflow = true;
                value = 0xFFFFFFFFu + std::uint64_t(1);
            }
            bump_and_bump_space();
        }
        while (!eof() && is_white_space(ch()))
            bump_and_bump_space();
        // Errors are returned rather than thrown, so the caller checks for an unclosed brace first
        // and chooses the span.
        if (!any)
            return std::unexpected(msg::REPETITION_COUNT_DECIMAL_EMPTY);
        if (overflow)
            return std::unexpected(msg::DECIMAL_INVALID);
        return static_cast<std::uint32_t>(value);
    }

    void counted_repetition(std::vector<Item>& items) {
        std::size_t start = pos_;
        // A '{' always opens a count: with nothing before it the pattern fails with
        // REPETITION_MISSING rather than taking the brace as a literal.
        Item sub = pop_operand(items);
        if (!bump_and_bump_space())
            fail(msg::REPETITION_COUNT_UNCLOSED, start, pos_);
        std::size_t count_pos = pos_;
        auto count_start = parse_decimal();
        if (eof())
            fail(msg::REPETITION_COUNT_UNCLOSED, start, pos_);
        std::uint32_t min = 0;
        std::optional<std::uint32_t> max;
        // {n,} leaves max empty (unbounded), {n,m} sets both, and {,m} fails for its missing
        // start.
        if (ch() == ',') {
            if (!bump_and_bump_space())
                fail(msg::REPETITION_COUNT_UNCLOSED, start, pos_);
            if (!count_start)
                fail(count_start.error(), count_pos, pos_);
            min = *count_start;
            if (ch() != '}') {
                std::size_t end_pos = pos_;
                auto count_end = parse_decimal();
                if (!count_end)
                    fail(count_end.error(), end_pos, pos_);
                max = *count_end;
            }
        } else {
            if (!count_start)
                fail(count_start.error(), count_pos, pos_);
            min = *count_start;
            // {n} means exactly n: min and max alike.
            max = min;
        }
        if (eof() || ch() != '}')
            fail(msg::REPETITION_COUNT_UNCLOSED, start, pos_);
        bool greedy = true;
        // Unlike after * + ?, verbose blanks may stand between '}' and the lazy '?'.
        if (bump_and_bump_space() && ch() == '?') {
            greedy = false;
            bump();
        }
        // Example: a{3,2} fails here, while a{2,2} is accepted.
        if (max && min > *max)
            fail(msg::REPETITION_COUNT_INVALID, start, pos_);
        push_repetition(items, std::move(sub), min, max, greedy, start);
    }

    // ---- escapes and primitives ----

    Primitive primitive() {
        // Reads one raw character; '^' and '$' become assertions that look() resolves under the m
        // flag, and any other character, ']' and '}' included, is a literal.
        Primitive p;
        p.start = pos_;
        switch (ch()) {
            case '\\':
                return escape();
            case '.':
                p.kind = Primitive::Kind::Dot;
                break;
            case '^':
                p.kind = Primitive::Kind::Assertion;
                p.assertion = Assertion::StartLine;
                break;
            case '$':
                p.kind = Primitive::Kind::Assertion;
                p.assertion = Assertion::EndLine;
                break;
            default:
                p.kind = Primitive::Kind::Literal;
                p.c = ch();
                break;
        }
        bump();
        p.end = pos_;
        return p;
    }

    // p.start is the backslash and p.end lies just past the whole escape.
    Primitive escape() {
        Primitive p;
        p.start = pos_;
        // A backslash that ends the pattern fails here.
        if (!bump())
            fail(msg::ESCAPE_UNEXPECTED_EOF, p.start, pos_);
        char32_t c = ch();
        // Any digit after a backslash, \0 included, is taken as a backreference and refused.
        if (c >= '0' && c <= '9')
            fail(msg::UNSUPPORTED_BACKREFERENCE, p.start, pos_ + 1);
        switch (c) {
            case 'x':
            case 'u':
            case 'U':
                hex(p);
                p.end = pos_;
                return p;
            case 'p':
            case 'P':
                unicode_class(p);
                p.end = pos_;
                return p;
            case 'd':
            case 's':
            case 'w':
            case 'D':
            case 'S':
            case 'W':
                p.kind = Primitive::Kind::Perl;
                p.perl = (c == 'd' || c == 'D')   ? PerlClass::Digit
                         : (c == 's' || c == 'S') ? PerlClass::Space
                                                  : PerlClass::Word;
                p.negated = c == 'D' || c == 'S' || c == 'W';
                bump();
                p.end = pos_;
                return p;
            default:
                break;
        }
        // From here on the escape is a single character long.
        bump();
        p.end = pos_;
        if (is_escapeable_character(c)) {
            p.c = c;
            return p;
        }
        auto literal = [&p](char32_t value) {
            p.c = value;
            return p;
        };
        auto assertion = [&p](Assertion kind) {
            p.kind = Primitive::Kind::Assertion;
            p.assertion = kind;
            return p;
        };
        switch (c) {
            case 'a':
                return literal(0x07);
            case 'f':
                return literal(0x0C);
            case 't':
                return literal('\t');
            case 'n':
                return literal('\n');
            case 'r':
                return literal('\r');
            case 'v':
                return literal(0x0B);
            case 'A':
                return assertion(Assertion::StartText);
            case 'z':
                return assertion(Assertion::EndText);
            case 'B':
                return assertion(Assertion::NotWordBoundary);
            case '<':
            case '>':
                return assertion(Assertion::WordStartOrEnd);
            case 'b':
                // \b{ is a special assertion only when a letter or '-' follows the brace;
                // otherwise the brace is left to be read as a count of \b, as in \b{2}.
                if (!eof() && ch() == '{' && special_word_boundary(p.start)) {
                    p.end = pos_;
                    return assertion(Assertion::WordStartOrEnd);
                }
                return assertion(Assertion::WordBoundary);
            default:
                // Other letters and any non-ASCII character are unrecognized: \Z fails here.
                fail(msg::ESCAPE_UNRECOGNIZED, p.start, p.end);
        }
    }

    // After \b at '{': true for \b{start} and its kin; false (nothing read) when
    // the brace opens a counted repetition of \b instead.
    bool special_word_boundary(std::size_t escape_start) {
        // start is the '{', restored when the brace turns out to open a count.
        std::size_t start = pos_;
        if (!bump_and_bump_space())
            fail(msg::SPECIAL_WORD_OR_REPETITION_UNEXPECTED_EOF, escape_start, pos_);
        auto valid = [](char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; };
        std::size_t contents = pos_;
        if (!valid(ch())) {
            pos_ = start;
            return false;
        }
        std::u32string word;
        // Verbose blanks between the letters are skipped, so the word is compared without them.
        while (!eof() && valid(ch())) {
            word.push_back(ch());
            bump_and_bump_space();
        }
        if (eof() || ch() != '}')
            fail(msg::SPECIAL_WORD_BOUNDARY_UNCLOSED, start, pos_);
        std::size_t end = pos_;
        bump();
        // Only the four names pass here, and look() refuses them later anyway.
        if (word != U"start" && word != U"end" && word != U"start-half" && word != U"end-half")
            fail(msg::SPECIAL_WORD_BOUNDARY_UNRECOGNIZED, contents, end);
        return true;
    }

    void hex(Primitive& p) {
        char32_t kind = ch();
        std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
        if (!bump_and_bump_space())
            fail(msg::ESCAPE_UNEXPECTED_EOF, pos_, pos_);
        std::uint64_t value = 0;
        std::size_t start = pos_;
        if (ch() == '{') {
            std::size_t brace = pos_;
            bool any = false;
            while (bump_and_bump_space() && ch() != '}') {
                if (!is_hex(ch()))
                    fail(msg::ESCAPE_HEX_INVALID_DIGIT, pos_, pos_ + 1);
                any = true;
                // Capped at 2^40 so a long run of digits cannot overflow; such a value then fails
                // as not a scalar value.
                value = std::min<std::uint64_t>(value * 16 + hex_value(ch()), std::uint64_t(1) << 40);
            }
            if (eof())
                fail(msg::ESCAPE_UNEXPECTED_EOF, brace, pos_);
            std::size_t end = pos_;
            bump_and_bump_space();
            if (!any)
                fail(msg::ESCAPE_HEX_EMPTY, brace, pos_);
            // Surrogates and values above MAX_CODE_POINT fail, e.g. \x{D800} or \x{110000}.
            if (!utf8::is_scalar_value(value))
                fail(msg::ESCAPE_HEX_INVALID, brace + 1, end);
        } else {
            for (std::size_t i = 0; i < digits; ++i) {
                if (i > 0 && !bump_and_bump_space())
                    fail(msg::ESCAPE_UNEXPECTED_EOF, pos_, pos_);
                if (!is_hex(ch()))
                    fail(msg::ESCAPE_HEX_INVALID_DIGIT, pos_, pos_ + 1);
                value = value * 16 + hex_value(ch());
            }
            bump_and_bump_space();
            if (!utf8::is_scalar_value(value))
                fail(msg::ESCAPE_HEX_INVALID, start, pos_);
            // Only the two-digit \xHH form marks a byte; \x{FF} does not.
            p.hex_byte = kind == 'x';
        }
        p.kind = Primitive::Kind::Literal;
        p.c = static_cast<char32_t>(value);
    }

    void unicode_class(Primitive& p) {
        p.kind = Primitive::Kind::Unicode;
        p.negated = ch() == 'P';
        if (!bump_and_bump_space())
            fail(msg::ESCAPE_UNEXPECTED_EOF, pos_, pos_);
        std::string name;
        if (ch() == '{') {
            while (bump_and_bump_space() && ch() != '}')
                utf8::append(name, ch());
            if (eof())
                fail(msg::ESCAPE_UNEXPECTED_EOF, pos_, pos_);
            bump();
            std::size_t split = 0;
            std::size_t skip = 0;
            // '!=' is looked for first and flips the negation, so \p{sc!=Greek} and \P{sc=Greek}
            // mean the same; otherwise ':' and then '=' split the name from the value.
            if (auto i = name.find("!="); i != std::string::npos) {
                split = i;
                skip = 2;
                p.negated = !p.negated;
            } else if (auto j = name.find(':'); j != std::string::npos) {
                split = j;
                skip = 1;
            } else if (auto k = name.find('='); k != std::string::npos) {
                split = k;
                skip = 1;
            }
            if (skip > 0) {
                p.has_value = true;
                p.value = name.substr(split + skip);
                name.resize(split);
            }
        } else {
            // The one-letter form \pL takes any single character but a backslash.
            if (ch() == '\\')
                fail(msg::UNICODE_CLASS_INVALID, pos_, pos_ + 1);
            utf8::append(name, ch());
            bump_and_bump_space();
        }
        p.name = std::move(name);
    }

    // ---- the meaning of a primitive under the current flags ----

    Item class_item(CharClass set) {
        Item item;
        item.node.kind = Node::Kind::Class;
        item.node.set = std::move(set);
        return item;
    }

    Item translate(const Primitive& p) {
        switch (p.kind) {
            case Primitive::Kind::Literal:
                return literal(p);
            case Primitive::Kind::Dot: {
                // Refused without Unicode mode, with the same invalid-UTF-8 message as a byte
                // class reaching beyond ASCII.
                if (!flags_.unicode)
                    fail(msg::INVALID_UTF8, p.start, p.end);
                // Every scalar value, less '\n' unless s is set, and less '\r' as well under R.
                CharClass any = CharClass::of(0, MAX_CODE_POINT);
                if (!flags_.dot_matches_new_line) {
                    any.subtract(CharClass::of('\n', '\n'));
                    if (flags_.crlf)
                        any.subtract(CharClass::of('\r', '\r'));
                }
                return class_item(std::move(any));
            }
            case Primitive::Kind::Assertion: {
                Item item;
                item.node.kind = Node::Kind::Look;
                item.node.look = look(p);
                return item;
            }
            case Primitive::Kind::Perl:
                return class_item(perl(p));
            case Primitive::Kind::Unicode:
                return class_item(unicode(p));
        }
        return Item{};
    }

    Look look(const Primitive& p) const {
        switch (p.assertion) {
            case Assertion::StartLine:
            case Assertion::EndLine:
                // Without m, ^ and $ anchor the whole text; with m they are line anchors, which
                // cannot be combined with R and so are refused.
                if (!flags_.multi_line)
                    return p.assertion == Assertion::StartLine ? Look::StartText : Look::EndText;
                if (flags_.crlf)
                    fail(msg::CRLF_ANCHOR_UNSUPPORTED, p.start, p.end);
                return p.assertion == Assertion::StartLine ? Look::StartLine : Look::EndLine;
            case Assertion::StartText:
                return Look::StartText;
            case Assertion::EndText:
                return Look::EndText;
            // Unicode word boundaries are approximated by ASCII ones: RE2 has no other.
            case Assertion::WordBoundary:
                return Look::WordBoundary;
            case Assertion::NotWordBoundary:
                return Look::NotWordBoundary;
            case Assertion::WordStartOrEnd:
                break;
        }
        fail(msg::SPECIAL_WORD_BOUNDARY_UNSUPPORTED, p.start, p.end);
    }

    Item literal(const Primitive& p) {
        char32_t c = p.c;
        Item item;
        item.node.kind = Node::Kind::Literal;
        item.node.literal = c;
        // Without Unicode mode only ASCII passes: a \xHH above 7F gets the invalid-UTF-8 message,
        // any other non-ASCII character UNICODE_NOT_ALLOWED.
        if (!flags_.unicode && c > 0x7F)
            fail(p.hex_byte ? msg::INVALID_UTF8 : msg::UNICODE_NOT_ALLOWED, p.start, p.end);
        if (flags_.case_insensitive) {
            CharClass set = CharClass::of(c, c);
            fold(set);
            // Under i a character with case partners becomes a class, e.g. 'a' gives [Aa]; one
            // that folds only to itself, like '1', stays a Literal.
            if (set.ranges().size() > 1 || set.ranges().front().lo != set.ranges().front().hi)
                return class_item(std::move(set));
        }
        return item;
    }

    // Unicode mode uses the Unicode tables and may negate them; ASCII mode uses the ASCII tables.
    CharClass perl(const Primitive& p) {
        if (flags_.unicode) {
            CharClass set = perl_class_unicode(p.perl);
            if (p.negated)
                set.negate();
            return set;
        }
        CharClass set = perl_class_ascii(p.perl);
        if (p.negated) {
            // The complement among bytes includes every non-ASCII byte.
            fail(msg::INVALID_UTF8, p.start, p.end);
        }
        return set;
    }

    CharClass unicode(const Primitive& p) {
        if (!flags_.unicode)
            fail(msg::UNICODE_NOT_ALLOWED, p.start, p.end);
        auto found = p.has_value ? unicode_property_value(p.name, p.value) : unicode_property(p.name);
        if (!found) {
            fail(found.error() == PropertyError::NameNotFound ? msg::PROPERTY_NOT_FOUND : msg::PROPERTY_VALUE_NOT_FOUND,
                 p.start, p.end);
        }
        CharClass set = std::move(*found);
        // Folded before negation, so (?i)\P{Lu} also leaves out the lowercase partners of
        // uppercase letters.
        if (flags_.case_insensitive)
            set.case_fold_simple();
        if (p.negated)
            set.negate();
        return set;
    }

    // ---- bracketed classes ----

    void fold(CharClass& set) const {
        if (!flags_.case_insensitive)
            return;
        if (flags_.unicode)
            set.case_fold_simple();
        else
            set.case_fold_ascii();
    }

    // Without Unicode mode the complement is kept to bytes: (?-u)[^a] holds 00–60 and 62–FF, which
    // require_ascii then refuses.
    void negate(CharClass& set) const {
        set.negate();
        if (!flags_.unicode)
            set.intersect(all_bytes());
    }

    // Without Unicode mode a class is a set of bytes, and a byte beyond ASCII
    // could match inside a multi-byte character.
    void require_ascii(const CharClass& set, std::size_t start, std::size_t end) const {
        if (!flags_.unicode && !set.is_ascii())
            fail(msg::INVALID_UTF8, start, end);
    }

    // open_nesting counts the bracket while its body is read; the class's height comes from
    // bracket_body.
    Item bracket() {
        std::size_t start = pos_;
        open_nesting(start);
        ClassOperand cls = bracket_body();
        --open_depth_;
        Item item = class_item(std::move(cls.set));
        item.height = cls.height;
        return item;
    }

    // The items of a bracket between operators; their ranges are merged once, at the end.
    struct ClassUnion {
        std::vector<unicode::CodePointRange> ranges;
        // The number of items, so that a lone item adds no level.
        std::size_t count = 0;
        std::size_t height = 0;

        void add(const CharClass& other, std::size_t h) {
            ranges.insert(ranges.end(), other.ranges().begin(), other.ranges().end());
            ++count;
            height = std::max(height, h);
        }
    };

    ClassOperand finish_union(ClassUnion& u, std::size_t start) {
        // Two or more items make a union that counts as one level; e.g. [ab] gets height 1 here
        // and 2 once bracket_body adds the bracket's own level.
        ClassOperand out{CharClass(std::move(u.ranges)), u.count >= 2 ? u.height + 1 : u.height};
        check_height(out.height, start, pos_);
        // Cleared for the operand after the next operator.
        u = ClassUnion{};
        return out;
    }

    ClassOperand apply(ClassOp op, ClassOperand lhs, ClassOperand rhs, std::size_t start) {
        // Both operands are folded before the operation, so (?i)[a-z--k] loses both 'K' and 'k'.
        fold(lhs.set);
        fold(rhs.set);
        switch (op) {
            case ClassOp::Intersection:
                lhs.set.intersect(rhs.set);
                break;
            case ClassOp::Difference:
                lhs.set.subtract(rhs.set);
                break;
            case ClassOp::SymmetricDifference:
                lhs.set.symmetric_difference(rhs.set);
                break;
        }
        lhs.height = std::max(lhs.height, rhs.height) + 1;
        check_height(lhs.height, start, pos_);
        return lhs;
    }

    ClassOperand bracket_body() {
        std::size_t start = pos_;
        if (!bump_and_bump_space())
            fail(msg::CLASS_UNCLOSED, start, pos_);
        bool negated = false;
        // A leading '^' negates; leading '-'s, and then a ']' right after the opening or the '^',
        // are literals, as in []a], [^]] and [-a].
        if (ch() == '^') {
            negated = true;
            if (!bump_and_bump_space())
                fail(msg::CLASS_UNCLOSED, start, pos_);
        }
        ClassUnion u;
        while (ch() == '-') {
            u.add(CharClass::of('-', '-'), 0);
            if (!bump_and_bump_space())
                fail(msg::CLASS_UNCLOSED, start, start);
        }
        if (u.count == 0 && ch() == ']') {
            u.add(CharClass::of(']', ']'), 0);
            if (!bump_and_bump_space())
                fail(msg::CLASS_UNCLOSED, start, pos_);
        }
        std::optional<ClassOperand> lhs;
        // Operators combine left to right: in [a-z--c--d], a-z minus c is taken first, then minus
        // d. pending is only read once lhs is set.
        ClassOp pending = ClassOp::Intersection;
        for (;;) {
            bump_space();
            if (eof())
                fail(msg::CLASS_UNCLOSED, start, start + 1);
            char32_t c = ch();
            if (c == '[') {
                // A '[' opens [:name:] when that parses, otherwise a nested bracket whose set
                // joins the union.
                if (auto ascii = ascii_class_item()) {
                    u.add(*ascii, 0);
                    continue;
                }
                open_nesting(pos_);
                ClassOperand nested = stack::with_stack([&] { return bracket_body(); });
                --open_depth_;
                u.add(nested.set, nested.height);
                continue;
            }
            if (c == ']') {
                // The last operand is combined with what came before, then folded, negated for a
                // leading '^', checked for ASCII-only mode, and given one level for the bracket
                // itself.
                ClassOperand rhs = finish_union(u, start);
                ClassOperand result = lhs ? apply(pending, std::move(*lhs), std::move(rhs), start) : std::move(rhs);
                bump();
                fold(result.set);
                if (negated)
                    negate(result.set);
                require_ascii(result.set, start, pos_);
                result.height += 1;
                check_height(result.height, start, pos_);
                return result;
            }
            // An operator is two equal characters with nothing between them; peek skips no verbose
            // blanks, so '& &' is two literal '&'.
            if ((c == '&' || c == '-' || c == '~') && peek() == c) {
                ClassOp op = c == '&'   ? ClassOp::Intersection
                             : c == '-' ? ClassOp::Difference
                                        : ClassOp::SymmetricDifference;
                // Both characters are passed at once, and the union so far becomes the right
                // operand.
                pos_ += 2;
                ClassOperand rhs = finish_union(u, start);
                lhs = lhs ? apply(pending, std::move(*lhs), std::move(rhs), start) : std::move(rhs);
                pending = op;
                continue;
            }
            // Anything else is a character, an escape or a range.
            class_range(u, start);
        }
    }

    // [:name:] and [:^name:] inside a bracket; nothing read when it is not one.
    std::optional<CharClass> ascii_class_item() {
        // Reads raw characters, with no verbose skipping. An unknown name backs up to the '[' so
        // that it opens a nested bracket: [[:foo:]] is the class of ':', 'f' and 'o'.
        std::size_t start = pos_;
        auto back_up = [this, start]() -> std::optional<CharClass> {
            pos_ = start;
            return std::nullopt;
        };
        if (!bump() || ch() != ':')
            return back_up();
        if (!bump())
            return back_up();
        bool negated = false;
        if (ch() == '^') {
            negated = true;
            if (!bump())
                return back_up();
        }
        std::size_t name_start = pos_;
        // Stops at the first ':' or at the end.
        while (ch() != ':' && bump()) {
        }
        if (eof())
            return back_up();
        std::u32string_view name32 = p_.substr(name_start, pos_ - name_start);
        if (!bump_if(U":]"))
            return back_up();
        std::string name;
        for (char32_t c : name32)
            utf8::append(name, c);
        auto set = ascii_class(name);
        if (!set)
            return back_up();
        // Folded and negated under the same rules as a bracket, and refused in ASCII mode when the
        // negation reaches beyond ASCII.
        fold(*set);
        if (negated)
            negate(*set);
        require_ascii(*set, start, pos_);
        return set;
    }

    Primitive class_primitive() {
        // '.', '^' and '$' are plain characters here; only a backslash starts an escape.
        if (ch() == '\\')
            return escape();
        Primitive p;
        p.start = pos_;
        p.c = ch();
        bump();
        p.end = pos_;
        return p;
    }

    // The code point of a range end or single character, as the class's mode has it.
    char32_t class_literal(const Primitive& p) const {
        // A \xHH up to FF stays a byte value in ASCII mode, so it may appear in (?-u)[^\x80-\xFF],
        // whose complement is ASCII.
        if (flags_.unicode || p.c <= 0x7F || (p.hex_byte && p.c <= 0xFF))
            return p.c;
        fail(msg::UNICODE_NOT_ALLOWED, p.start, p.end);
    }

    void class_range(ClassUnion& u, std::size_t bracket_start) {
        Primitive first = class_primitive();
        bump_space();
        if (eof())
            fail(msg::CLASS_UNCLOSED, bracket_start, bracket_start + 1);
        // A '-' is a range operator only when neither ']' nor another '-' follows it after verbose
        // blanks, so [a-] keeps it as a literal and [a--b] as an operator.
        std::optional<char32_t> after_dash = ch() == '-' ? peek_space() : std::nullopt;
        if (ch() != '-' || after_dash == U']' || after_dash == U'-') {
            u.add(class_set_item(first), 0);
            return;
        }
        if (!bump_and_bump_space())
            fail(msg::CLASS_UNCLOSED, bracket_start, bracket_start + 1);
        Primitive last = class_primitive();
        // Both ends must be single characters: [a-\d] fails.
        if (first.kind != Primitive::Kind::Literal)
            fail(msg::CLASS_RANGE_LITERAL, first.start, first.end);
        if (last.kind != Primitive::Kind::Literal)
            fail(msg::CLASS_RANGE_LITERAL, last.start, last.end);
        // Compared before class_literal's mode check, so [z-a] fails as reversed.
        if (first.c > last.c)
            fail(msg::CLASS_RANGE_INVALID, first.start, last.end);
        u.add(CharClass::of(class_literal(first), class_literal(last)), 0);
    }

    CharClass class_set_item(const Primitive& p) {
        // class_primitive never yields Dot; assertion escapes such as \b or \A are refused here.
        switch (p.kind) {
            case Primitive::Kind::Literal: {
                char32_t c = class_literal(p);
                return CharClass::of(c, c);
            }
            case Primitive::Kind::Perl:
                return perl(p);
            case Primitive::Kind::Unicode:
                return unicode(p);
            case Primitive::Kind::Dot:
            case Primitive::Kind::Assertion:
                break;
        }
        fail(msg::CLASS_ESCAPE_INVALID, p.start, p.end);
    }

    // The pattern is not owned and must outlive the Parser.
    std::u32string_view p_;
    std::size_t pos_ = 0;
    // The flags in force at pos_.
    Flags flags_;
    // Groups and classes open at pos_, the wrapper's group included.
    std::size_t open_depth_ = 0;
    // Every capture name read so far, across the whole pattern.
    std::vector<std::u32string> names_;
};

}  // namespace

// Each call parses with a fresh Parser; only a Failure becomes the returned error.
std::expected<Node, SyntaxError> parse_whole_text_pattern(std::u32string_view pattern) {
    try {
        return Parser(pattern).run_anchored();
    } catch (Failure& failure) {
        return std::unexpected(std::move(failure.error));
    }
}

}  // namespace kestrum::patterns
