// Patterns of Regex constraints: what the syntax accepts and rejects, what the
// RE2 translation matches, the nesting limit on the wrapped pattern, and the
// error texts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "kestrum/patterns/pattern.hpp"
#include "kestrum/utf8.hpp"

namespace {

using kestrum::patterns::compile_pattern;
using kestrum::patterns::pattern_matches;
using kestrum::patterns::translate_pattern;

// Returns n copies of s joined together; n of zero gives an empty string. Used to build deep
// nestings, long repetitions and long texts.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// ---- accepted and rejected patterns ----

struct Syntax {
    // Passed to compile_pattern unchanged. Raw literals keep backslashes literal, so the string is
    // exactly the pattern syntax.
    const char* pattern;
    // True when compile_pattern must succeed. False when it must fail for any reason, syntax or
    // size alike.
    bool accepted;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Failures
// therefore show the quoted pattern instead of the struct's raw bytes.
void PrintTo(const Syntax& row, std::ostream* os) { *os << testing::PrintToString(row.pattern); }

// Named by the expected answer and the row's index; failures print the pattern.
std::string syntax_name(const testing::TestParamInfo<Syntax>& info) {
    // The index counts rows within one instantiation, and gtest adds the suite prefix. Names stay
    // unique and hold only letters, digits and underscores, as gtest requires.
    return (info.param.accepted ? "accepted_" : "rejected_") + std::to_string(info.index);
}

class SyntaxTest : public testing::TestWithParam<Syntax> {};

// Only success or failure is checked. When a wanted acceptance fails, the error text is printed to
// show why.
TEST_P(SyntaxTest, AcceptsExactlyTheSyntax) {
    auto compiled = compile_pattern(GetParam().pattern);
    if (GetParam().accepted)
        EXPECT_TRUE(compiled.has_value()) << compiled.error();
    else
        EXPECT_FALSE(compiled.has_value()) << "accepted";
}

// Covers the set operations &&, -- and ~~, nested classes, and a leading ']' or a leading or
// trailing '-' taken literally. Unknown POSIX names inside brackets are accepted. Ranges with a
// class at either end, reversed ranges, assertions inside a class, and empty or unclosed classes
// all fail.
INSTANTIATE_TEST_SUITE_P(
    Classes, SyntaxTest,
    testing::Values(Syntax{R"(\d\D\s\S\w\W)", true}, Syntax{R"([\d\s][^\W])", true}, Syntax{"[a-z&&[^aeiou]]", true},
                    Syntax{R"([\w--\d])", true}, Syntax{"[a-c~~b-d]", true}, Syntax{"[[a-c][x-z]]", true},
                    Syntax{"[&&a]", true}, Syntax{"[a&&]", true}, Syntax{"[a&&b]", true}, Syntax{"[]a]", true},
                    Syntax{"[-a-]", true}, Syntax{"[[:alpha:][:^digit:]]", true}, Syntax{"[[:foo:]]", true},
                    Syntax{R"([a-\d])", false}, Syntax{R"([\d-z])", false}, Syntax{R"([\b])", false},
                    Syntax{R"([\A])", false}, Syntax{"[z-a]", false}, Syntax{"[a", false}, Syntax{"[]", false},
                    Syntax{"[^]", false}, Syntax{"[[a]", false}),
    syntax_name);

// Names start with a letter or underscore and continue with letters, digits, '_', '.', '[' or ']'.
// A name repeated across the two group syntaxes fails, as do the backreference and recursion forms
// (?P=…) and (?P>…).
INSTANTIATE_TEST_SUITE_P(GroupNames, SyntaxTest,
                         testing::Values(Syntax{"(?<n>a)(?P<m>b)", true}, Syntax{"(?<_x.y[0]>a)", true},
                                         Syntax{"(?<é>a)", true}, Syntax{"(?<a1>a)", true}, Syntax{"(?<1a>a)", false},
                                         Syntax{"(?<a-b>a)", false}, Syntax{"(?<.a>a)", false}, Syntax{"(?<>a)", false},
                                         Syntax{"(?<a>a)(?<a>b)", false}, Syntax{"(?P<a>a)(?<a>b)", false},
                                         Syntax{"(?<a", false}, Syntax{"(?P=a)", false}, Syntax{"(?P>a)", false}),
                         syntax_name);

// A flag may appear once per group, and a '-' must be followed by at least one flag and may appear
// only once. Unknown flags, atomic groups, an unterminated flag group and a space inside the flag
// list fail. The space fails even though x is being turned on in that same list.
INSTANTIATE_TEST_SUITE_P(Flags, SyntaxTest,
                         testing::Values(Syntax{"(?x)a b", true}, Syntax{"(?i)a", true}, Syntax{"(?m)^a$", true},
                                         Syntax{"(?s).", true}, Syntax{"(?U)a*", true}, Syntax{"(?R).", true},
                                         Syntax{"(?-u:a)", true}, Syntax{"(?u)a", true}, Syntax{"(?i-s:a)", true},
                                         Syntax{"(?:)", true}, Syntax{"(?y)", false}, Syntax{"(?ii)", false},
                                         Syntax{"(?i-i)", false}, Syntax{"(?--i)", false}, Syntax{"(?i-)", false},
                                         Syntax{"(?-)", false}, Syntax{"(?)", false}, Syntax{"(?", false},
                                         Syntax{"(?i", false}, Syntax{"(?>a)", false}, Syntax{"(?i )a", false}),
                         syntax_name);

// Without Unicode mode only patterns that match ASCII characters whole are allowed.
INSTANTIATE_TEST_SUITE_P(AsciiMode, SyntaxTest,
                         testing::Values(Syntax{R"((?-u:\w\d\s[a-z][[:alpha:]]\x7F\b\B))", true},
                                         Syntax{R"((?-u:[^\x80-\xFF]))", true}, Syntax{R"((?-u:é))", false},
                                         Syntax{R"((?-u:\x{e9}))", false}, Syntax{R"((?-u:\xFF))", false},
                                         Syntax{R"((?-u:[^a]))", false}, Syntax{R"((?-u:\W))", false},
                                         Syntax{R"((?-u:[\S]))", false}, Syntax{R"((?-u:.))", false},
                                         Syntax{R"((?-u:(?s:.)))", false}, Syntax{R"((?-u:\pL))", false},
                                         Syntax{R"((?-u:[[:^alpha:]]))", false}, Syntax{R"((?i-u:é))", false},
                                         Syntax{R"((?-u:[é]))", false}),
                         syntax_name);

// a{1001} goes past RE2's count limit and must still compile. a{4294967296} is one past the
// largest count listed with the too-large cases below. Stacked repetition operators are accepted,
// including repetitions of an anchor or an empty group. A repetition with nothing before it fails,
// even directly after a flag group.
INSTANTIATE_TEST_SUITE_P(Repetition, SyntaxTest,
                         testing::Values(Syntax{"a{1001}", true}, Syntax{"a{0}", true}, Syntax{"a{2,}", true},
                                         Syntax{"a{ 2 , 3 }", true}, Syntax{"a{2}?", true}, Syntax{"a**", true},
                                         Syntax{"a{5}{5}", true}, Syntax{"a{2}*", true}, Syntax{"a+?+", true},
                                         Syntax{"a??", true}, Syntax{"a++", true}, Syntax{"^*", true},
                                         Syntax{R"(\b{5})", true}, Syntax{"(?:)*", true}, Syntax{"{", false},
                                         Syntax{"a{", false}, Syntax{"a{1", false}, Syntax{"a{,3}", false},
                                         Syntax{"a{1,", false}, Syntax{"a{x}", false}, Syntax{"a{}", false},
                                         Syntax{"a{3,2}", false}, Syntax{"a{2, }", false}, Syntax{"a{1 2}", false},
                                         Syntax{"a{4294967296}", false}, Syntax{"*", false}, Syntax{"a|*", false},
                                         Syntax{"(*)", false}, Syntax{"(?i)*", false}),
                         syntax_name);

// Hex and Unicode escapes reach U+10FFFF. Values past that, surrogates, empty or short digit runs
// and unclosed braces fail. Octal, backreference, quoting and engine-specific escapes fail too, as
// does an escaped letter or non-ASCII character with no meaning. Escaped ASCII punctuation and
// space are always literal.
INSTANTIATE_TEST_SUITE_P(Escapes, SyntaxTest,
                         testing::Values(Syntax{R"(\u0041\u{41}\U0000007F\U{7F}\x41\x{10FFFF})", true},
                                         Syntax{R"(\!\ \#\&\~\-\"\%\/\:\@\`\=)", true},
                                         Syntax{R"(\a\f\t\n\r\v\A\z\b\B)", true}, Syntax{R"(\x{110000})", false},
                                         Syntax{R"(\u{D800})", false}, Syntax{R"(\uD800)", false},
                                         Syntax{R"(\x{DFFF})", false}, Syntax{R"(\x{})", false},
                                         Syntax{R"(\x4)", false}, Syntax{R"(\xg1)", false}, Syntax{R"(\u12)", false},
                                         Syntax{R"(\x{41)", false}, Syntax{R"(\0)", false}, Syntax{R"(\012)", false},
                                         Syntax{R"(\1)", false}, Syntax{R"(\8)", false}, Syntax{R"(\Qa\E)", false},
                                         Syntax{R"(\C)", false}, Syntax{R"(\K)", false}, Syntax{R"(\G)", false},
                                         Syntax{R"(\Z)", false}, Syntax{R"(\e)", false}, Syntax{R"(\k<a>)", false},
                                         Syntax{R"(\é)", false}, Syntax{"\\", false}),
                         syntax_name);

// Names go through loose matching, so case, spaces, underscores, hyphens and an "is" prefix do not
// matter, and both "=" and ":" separate name from value. A bare \p{Script}, properties with no
// value table such as Bidi_Class, values of the wrong property and malformed braces fail. "cf",
// "sc" and "lc" are accepted as category names.
INSTANTIATE_TEST_SUITE_P(
    PropertyNames, SyntaxTest,
    testing::Values(Syntax{R"(\pL\PL\pN\p{L}\p{Lu}\p{Cn}\p{LC})", true},
                    Syntax{R"(\p{Letter}\p{letter}\p{ Letter }\p{is_Letter}\p{Uppercase-Letter})", true},
                    Syntax{R"(\p{Greek}\p{greek}\p{Grek}\p{sc=Greek}\p{sc:grek}\p{Script=Greek})", true},
                    Syntax{R"(\p{scx=Greek}\p{Script_Extensions=Grek})", true},
                    Syntax{R"(\p{gc=L}\p{gc!=L}\p{General_Category=Uppercase_Letter})", true},
                    Syntax{R"(\p{Alphabetic}\p{White_Space}\p{WSpace}\p{ASCII}\p{Any}\p{Assigned})", true},
                    Syntax{R"(\p{Age=3.0}\p{age:V3_0}\p{Emoji}\p{Extended_Pictographic})", true},
                    Syntax{R"(\p{WB=ALetter}\p{GCB=Extend}\p{SB=Upper})", true}, Syntax{R"(\p{cf}\p{sc}\p{lc})", true},
                    Syntax{R"(\p{Foo})", false}, Syntax{R"(\p{sc=Foo})", false}, Syntax{R"(\p{foo=bar})", false},
                    Syntax{R"(\p{Bidi_Class=L})", false}, Syntax{R"(\p{Script})", false},
                    Syntax{R"(\p{Age=99.0})", false}, Syntax{R"(\p{gc=Greek})", false}, Syntax{R"(\p{)", false},
                    Syntax{R"(\p)", false}, Syntax{R"(\p{L)", false}, Syntax{R"(\p\d)", false},
                    Syntax{R"(\pé)", false}),
    syntax_name);

// The empty pattern and empty alternatives are valid. Unbalanced parentheses and all four
// look-around forms fail.
INSTANTIATE_TEST_SUITE_P(GroupsAndLookAround, SyntaxTest,
                         testing::Values(Syntax{"", true}, Syntax{"()", true}, Syntax{"a|", true}, Syntax{"|", true},
                                         Syntax{"(", false}, Syntax{")", false}, Syntax{"a)", false},
                                         Syntax{"(a", false}, Syntax{"((a)", false}, Syntax{"(?=a)", false},
                                         Syntax{"(?!a)", false}, Syntax{"(?<=a)", false}, Syntax{"(?<!a)", false}),
                         syntax_name);

// A pattern is parsed on its own before it is wrapped: one that would only
// parse with the wrapper's "\A(?:" and ")\z" around it is refused.
INSTANTIATE_TEST_SUITE_P(WrapperCannotBeReached, SyntaxTest,
                         testing::Values(Syntax{"a)|(b", false}, Syntax{"a)|(?:b", false},
                                         Syntax{R"(a)\z|(?:b)", false}, Syntax{"a)(", false}, Syntax{"a\\", false},
                                         Syntax{"[a]\\", false}, Syntax{"(?i)a)|(?-i:b", false},
                                         Syntax{"(?x)a)#", false}, Syntax{"(?x)a#)", true},
                                         Syntax{"(?x)a # note", true}, Syntax{"(?x:a#)", false}, Syntax{"[)]", true},
                                         Syntax{"\\)", true}),
                         syntax_name);

// What RE2 cannot express is refused rather than given another meaning.
INSTANTIATE_TEST_SUITE_P(Unsupported, SyntaxTest,
                         testing::Values(Syntax{R"(\b{start})", false}, Syntax{R"(\b{end})", false},
                                         Syntax{R"(\b{start-half})", false}, Syntax{R"(\b{end-half})", false},
                                         Syntax{R"(\<)", false}, Syntax{R"(\>)", false}, Syntax{R"(\b{foo})", false},
                                         Syntax{R"(\b{)", false}, Syntax{"(?mR)^", false}, Syntax{"(?mR)$", false},
                                         Syntax{"(?Rm:a$)", false}, Syntax{"(?R)^a$", true}, Syntax{"(?mR).", true},
                                         Syntax{"(?m)(?R:.)^", true}),
                         syntax_name);

// ---- what accepted patterns match ----

struct Match {
    // Compiled and expected to succeed; the test stops at once if it does not.
    const char* pattern;
    // Compared against the whole pattern, never a substring of it.
    const char* text;
    bool matches;
};

// Prints the pattern and the text quoted, so control and non-ASCII characters stay visible in
// failure messages.
void PrintTo(const Match& row, std::ostream* os) {
    *os << testing::PrintToString(row.pattern) << " on " << testing::PrintToString(row.text);
}

// Same naming scheme as syntax_name, keyed on the expected match instead.
std::string match_name(const testing::TestParamInfo<Match>& info) {
    return (info.param.matches ? "matches_" : "no_match_") + std::to_string(info.index);
}

class MatchTest : public testing::TestWithParam<Match> {};

// ASSERT stops a row whose pattern fails to compile, since the match check below would dereference
// an empty expected.
TEST_P(MatchTest, MatchesTheWholeText) {
    auto compiled = compile_pattern(GetParam().pattern);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    // The translation is printed to help diagnose a wrong answer; value_or puts "?" in its place
    // if translating fails.
    EXPECT_EQ(pattern_matches(*compiled, GetParam().text), GetParam().matches)
        << "translated: " << translate_pattern(GetParam().pattern).value_or("?");
}

// Matching is whole-text. Alternation never stretches into a concatenation, and '$' does not allow
// a trailing newline. Under (?m), '^' and '$' only mark line breaks inside the text and never let
// a match end early.
INSTANTIATE_TEST_SUITE_P(WholeText, MatchTest,
                         testing::Values(Match{"[a-z]+", "abc", true}, Match{"[a-z]+", "abc1", false},
                                         Match{"a|b", "ab", false}, Match{"", "", true}, Match{"", "a", false},
                                         Match{"a$", "a\n", false}, Match{"(?m)a$\n^b", "a\nb", true},
                                         Match{"()", "", true}, Match{"a+?", "aaa", true}, Match{"a|b", "a", true},
                                         Match{"a|b", "xb", false}, Match{"a|b", "ax", false},
                                         Match{"(?m)^a$", "a\nb", false}, Match{"(?m)^b$", "a\nb", false},
                                         Match{"[)]", ")", true}, Match{"\\)", ")", true}, Match{"\\)", "x)", false}),
                         match_name);

// A verbose-mode comment runs to the end of its line, or of the pattern: never
// into the wrapper.
INSTANTIATE_TEST_SUITE_P(CommentsEndThePattern, MatchTest,
                         testing::Values(Match{"(?x)a # note", "a", true}, Match{"(?x)a # note", "ax", false},
                                         Match{"(?x)a#)|(b", "a", true}, Match{"(?x)a#)|(b", "xb", false},
                                         Match{"(?x)a|b #", "ab", false}, Match{"(?x)a|b #", "b", true},
                                         Match{"(?x)a # )\nb", "ab", true}),
                         match_name);

// Unicode mode widens \d, \s and \w to non-ASCII digits, spaces, letters and joiners. Inside
// (?-u:…) each falls back to its ASCII meaning.
INSTANTIATE_TEST_SUITE_P(
    PerlClasses, MatchTest,
    testing::Values(Match{R"(\d)", "\u0663", true}, Match{R"(\d)", "x", false}, Match{R"(\D)", "\u0663", false},
                    Match{R"(\s)", "\v", true}, Match{R"(\s)", "\u0085", true}, Match{R"(\s)", "\u00A0", true},
                    Match{R"(\s)", "\u3000", true}, Match{R"(\S)", "\u00A0", false}, Match{R"(\s)", "x", false},
                    Match{R"(\w)", "é", true}, Match{R"(\w)", "ß", true}, Match{R"(\w)", "_", true},
                    Match{R"(\w)", "\u0663", true}, Match{R"(\w)", "\u200D", true}, Match{R"(\w)", "-", false},
                    Match{R"(\W)", "é", false}, Match{R"([^\W\d])", "a", true}, Match{R"([^\W\d])", "1", false},
                    Match{R"((?-u:\w)+)", "é", false}, Match{R"((?-u:\w)+)", "abc", true},
                    Match{R"((?-u:\s))", "\u00A0", false}, Match{R"((?-u:\s))", "\v", true},
                    Match{R"((?-u:\d))", "\u0663", false}),
    match_name);

// && intersects, -- subtracts and ~~ keeps the symmetric difference. Operators chain left to
// right, so [a-z&&b-y--c] holds b but not c. An empty intersection matches nothing, and POSIX
// classes stay ASCII even in Unicode mode.
INSTANTIATE_TEST_SUITE_P(
    ClassAlgebra, MatchTest,
    testing::Values(Match{"[a-z&&[^aeiou]]", "b", true}, Match{"[a-z&&[^aeiou]]", "a", false},
                    Match{"[a-z&&[^aeiou]]", "&", false}, Match{"[a-z&&[^aeiou]]", "b]", false},
                    Match{R"([\w--\d])", "1", false}, Match{R"([\w--\d])", "a", true}, Match{"[a-c~~b-d]", "a", true},
                    Match{"[a-c~~b-d]", "b", false}, Match{"[a-c~~b-d]", "d", true}, Match{"[a-z&&b-y--c]", "c", false},
                    Match{"[a-z&&b-y--c]", "b", true}, Match{"[[a-c][x-z]]", "y", true}, Match{"[a&&b]", "a", false},
                    Match{"[a&&b]", "", false}, Match{"[a&&b]|c", "c", true}, Match{"[]a]", "]", true},
                    Match{"[a-]", "-", true}, Match{"[-a]", "-", true}, Match{"[a-b-c]", "-", true},
                    Match{"[.]", "x", false}, Match{"[.]", ".", true}, Match{"[[:alpha:]]", "a", true},
                    Match{"[[:alpha:]]", "é", false}, Match{"[[:^alpha:]]", "é", true}, Match{"[:alpha:]", ":", true},
                    Match{"[[:foo:]]", "f", true}, Match{"[^a]", "\n", true},
                    Match{R"([\x{0}-\x{10FFFF}])", "\U0010FFFF", true}, Match{R"([^\x{0}-\x{10FFFF}])", "a", false}),
    match_name);

// Simple case folding is used. k folds with the Kelvin sign and ß folds with ẞ, but never with
// "ss". A negated class excludes every folded form, and (?i-u:…) folds ASCII only. Inline flags
// last to the end of the enclosing group.
INSTANTIATE_TEST_SUITE_P(CaseFolding, MatchTest,
                         testing::Values(Match{"(?i)k", "K", true}, Match{"(?i)k", "\u212A", true},
                                         Match{"(?i)[a-c]", "B", true}, Match{R"((?i)\p{Lu})", "a", true},
                                         Match{"(?i)[^k]", "\u212A", false}, Match{"(?i)ß", "ẞ", true},
                                         Match{"(?i)ß", "ss", false}, Match{"(?i)σ", "ς", true},
                                         Match{"(?i-u:k)", "\u212A", false}, Match{"(?i-u:k)", "K", true},
                                         Match{"(?i)a(?-i)b", "AB", false}, Match{"(?i)a(?-i)b", "Ab", true},
                                         Match{"a(?i)b|c", "C", true}, Match{"(?i:a)b", "AB", false}),
                         match_name);

// Verbose mode drops unescaped spaces and #-comments, but not spaces inside a class or inside a
// (?-x:…) group. (?R) makes '.' exclude \r as well, and adding s lets it match \r again.
INSTANTIATE_TEST_SUITE_P(VerboseAndLines, MatchTest,
                         testing::Values(Match{"(?x) a b c", "abc", true}, Match{R"((?x)a\ b)", "a b", true},
                                         Match{"(?x)[a b]", " ", false}, Match{"(?x)a#c\nb", "ab", true},
                                         Match{"(?x)a{ 2 }", "aa", true}, Match{"(?x)(?-x:a b)", "a b", true},
                                         Match{"(?R).", "\r", false}, Match{"(?R).", "a", true},
                                         Match{"(?Rs).", "\r", true}, Match{".", "\r", true}, Match{".", "\n", false},
                                         Match{"(?s).", "\n", true},
                                         // Word boundaries are ASCII ones: a non-ASCII letter is not a word character.
                                         Match{R"(a\b)", "a", true}, Match{R"(é\b)", "é", false},
                                         Match{R"(a\B)", "a", false}),
                         match_name);

// Stacked counts multiply, so a{2}{3} takes exactly six a's and a{2}* takes even runs. a{0}
// matches only the empty string.
INSTANTIATE_TEST_SUITE_P(Counts, MatchTest,
                         testing::Values(Match{"a{2}{3}", "aaaaaa", true}, Match{"a{2}{3}", "aaaa", false},
                                         Match{"a{2}*", "aaaa", true}, Match{"a{2}*", "aaa", false},
                                         Match{"a**", "aaa", true}, Match{"a{0}", "", true},
                                         Match{"a{0}b", "ab", false}, Match{"(?:ab){2,}", "ababab", true}),
                         match_name);

// \p{Greek} is the Script value and \p{scx=Greek} the extensions, so U+0342 is in the second only.
// Age=3.0 includes earlier ages. Any covers the whole range, and Assigned excludes U+10FFFF. The
// Unknown script value takes unassigned code points.
INSTANTIATE_TEST_SUITE_P(
    EscapesAndProperties, MatchTest,
    testing::Values(Match{R"(\u{e9}\U0001F600\x41\u0042\U{43})", "é😀ABC", true}, Match{R"(\p{Greek})", "α", true},
                    Match{R"(\p{Greek})", "a", false}, Match{R"(\p{sc=Grek})", "α", true},
                    Match{R"(\p{scx=Greek})", "\u0342", true}, Match{R"(\p{Greek})", "\u0342", false},
                    Match{R"(\p{gc=Lu})", "A", true}, Match{R"(\p{gc!=Lu})", "A", false}, Match{R"(\P{L})", "1", true},
                    Match{R"(\p{Age=3.0})", "\u20AC", true}, Match{R"(\p{Age=3.0})", "😀", false},
                    Match{R"(\p{White_Space})", "\u3000", true}, Match{R"(\p{ASCII})", "é", false},
                    Match{R"(\p{Cn})", "\U0010FFFF", true}, Match{R"(\p{Any})", "\U0010FFFF", true},
                    Match{R"(\p{Assigned})", "\U0010FFFF", false}, Match{R"(\p{sc})", "$", true},
                    Match{R"(\p{cf})", "\u200D", true}, Match{R"(\p{Grééek})", "α", true},
                    Match{R"(\p{Bidi_Mirrored})", "(", true}, Match{R"(\p{Unknown})", "\U0010FFFF", true},
                    Match{R"(\p{Unknown})", "a", false}),
    match_name);

// A NUL must act as an ordinary character in both pattern and text.
TEST(RegexMatching, NulIsAnOrdinaryCharacter) {
    using namespace std::string_view_literals;
    // The sv literals carry their lengths, so the embedded NUL bytes reach the pattern and text. A
    // plain C string would stop at the first NUL.
    auto compiled = compile_pattern("a\0[\0-\x01]"sv);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_TRUE(pattern_matches(*compiled, "a\0\x01"sv));
    EXPECT_FALSE(pattern_matches(*compiled, "a\0"sv));
}

// ---- repetition counts beyond RE2's own limits ----

TEST(RegexCounts, CountsAboveAThousandAreExact) {
    // Checks 1001 together with its neighbours 1000 and 1002, so the translated count is exact and
    // not merely at least 1001.
    auto exact = compile_pattern("a{1001}");
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_TRUE(pattern_matches(*exact, repeat("a", 1001)));
    EXPECT_FALSE(pattern_matches(*exact, repeat("a", 1000)));
    EXPECT_FALSE(pattern_matches(*exact, repeat("a", 1002)));

    // Bounded ranges past 1000 keep both ends: 1002 matches, while 1003 and a single a do not.
    auto range = compile_pattern("a{2,1002}");
    ASSERT_TRUE(range.has_value()) << range.error();
    EXPECT_TRUE(pattern_matches(*range, repeat("a", 1002)));
    EXPECT_FALSE(pattern_matches(*range, repeat("a", 1003)));
    EXPECT_FALSE(pattern_matches(*range, "a"));

    // An open range past 1000 still sets its lower bound, so 1000 b's fall short.
    auto open = compile_pattern("b{1001,}");
    ASSERT_TRUE(open.has_value()) << open.error();
    EXPECT_TRUE(pattern_matches(*open, repeat("b", 1500)));
    EXPECT_FALSE(pattern_matches(*open, repeat("b", 1000)));
}

TEST(RegexCounts, NestedCountsWhoseProductExceedsAThousand) {
    // Each factor stays below 1000 but the product, 1100, does not; the pattern must still compile
    // and count exactly.
    auto product = compile_pattern("(?:a{100}){11}");
    ASSERT_TRUE(product.has_value()) << product.error();
    EXPECT_TRUE(pattern_matches(*product, repeat("a", 1100)));
    EXPECT_FALSE(pattern_matches(*product, repeat("a", 1000)));

    // Three nested counts of 10 multiply to exactly 1000.
    auto three = compile_pattern("(?:(?:a{10}){10}){10}");
    ASSERT_TRUE(three.has_value()) << three.error();
    EXPECT_TRUE(pattern_matches(*three, repeat("a", 1000)));
}

// Each case must fail with RE2's own size message. That shows the translation reached RE2 and was
// refused for its size, not rejected as bad syntax.
TEST(RegexCounts, HugeCountsFailQuicklyAsTooLarge) {
    for (const char* pattern :
         {"a{4294967295}", "(?:a{1000}){2000}", "(?:(?:a{1000}){1000}){1000}", R"(\w{100000})", "(?:){4000000000}"}) {
        auto compiled = compile_pattern(pattern);
        ASSERT_FALSE(compiled.has_value()) << pattern;
        EXPECT_EQ(compiled.error(), "pattern too large - compile failed") << pattern;
    }
}

TEST(RegexCounts, LongCountsAreSplitIntoCountsRe2Takes) {
    auto translated = translate_pattern("a{2500}");
    ASSERT_TRUE(translated.has_value());
    // 2500 splits into chunks of at most 1000, here 1000 + 1000 + 500, written one after another
    // inside the wrapper.
    EXPECT_EQ(*translated, "\\A(?:a{1000}a{1000}a{500})\\z");
    // A split range must keep its upper bound: 2500 x's match and 2501 do not.
    auto compiled = compile_pattern("x{2,2500}");
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_TRUE(pattern_matches(*compiled, repeat("x", 2500)));
    EXPECT_FALSE(pattern_matches(*compiled, repeat("x", 2501)));
}

// RE2 reports expressions too big for its own walks on stderr; none may reach it.
TEST(RegexCounts, HugeExpressionsStayQuiet) {
    // Everything written to stderr during the loop is captured. A pattern may either compile or
    // fail; the test only requires that it fail with the size message and print nothing.
    testing::internal::CaptureStderr();
    for (const char* pattern :
         {"^{1001}{1001}{2}", "^{1001}{999}", R"((?:\b{1000}){1000})", "(?:){1001}{1001}", "(?:a|b){1001}{1001}"}) {
        auto compiled = compile_pattern(pattern);
        if (!compiled) {
            EXPECT_EQ(compiled.error(), "pattern too large - compile failed") << pattern;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RegexCounts, LongPatternsStayCheap) {
    // Many distinct characters in one class, and a long case-insensitive text.
    std::string cjk = "[";
    // Step 2 over 20000 code points gives a class of 10000 members. U+4E00 is in it and U+4E01 is
    // not.
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; c += 2)
        kestrum::utf8::append(cjk, c);
    cjk += "]";
    auto wide = compile_pattern(cjk);
    ASSERT_TRUE(wide.has_value()) << wide.error();
    EXPECT_TRUE(pattern_matches(*wide, "\u4E00"));
    EXPECT_FALSE(pattern_matches(*wide, "\u4E01"));

    // A hundred thousand case-insensitive k's. The text ends with the Kelvin sign, which must fold
    // to k at that last position.
    auto folded = compile_pattern("(?i)" + repeat("k", 100000));
    ASSERT_TRUE(folded.has_value()) << folded.error();
    EXPECT_TRUE(pattern_matches(*folded, repeat("K", 99999) + "\u212A"));
}

// ---- the nesting limit, counted on "\A(?:pattern)\z" ----

TEST(RegexNesting, GroupsCountFromTheWrapper) {
    // The wrapper's concatenation and group take two of the 250 levels.
    auto at_limit = repeat("(", 248) + "a" + repeat(")", 248);
    // 249 groups plus the wrapper's two levels make 251, one past the limit of 250.
    auto beyond = repeat("(", 249) + "a" + repeat(")", 249);
    EXPECT_TRUE(compile_pattern(at_limit).has_value());
    auto error = compile_pattern(beyond);
    ASSERT_FALSE(error.has_value());
    // Matched as a substring, so only the limit's wording and its number are pinned.
    EXPECT_NE(error.error().find("exceed the configured nest limit (250)"), std::string::npos) << error.error();
}

TEST(RegexNesting, ConcatenationsClassesAndRepetitionsCount) {
    struct Case {
        std::string at_limit;
        std::string beyond;
    };
    // Each pair puts a pattern exactly at the limit against one level deeper. Concatenations,
    // alternations, classes, intersections and each stacked '*' also take a level, which is why
    // the group counts differ from the single-character case.
    std::vector<Case> cases = {
        {repeat("(", 247) + "ab" + repeat(")", 247), repeat("(", 248) + "ab" + repeat(")", 248)},
        {repeat("(", 247) + "a|b" + repeat(")", 247), repeat("(", 248) + "a|b" + repeat(")", 248)},
        {repeat("[", 248) + "a" + repeat("]", 248), repeat("[", 249) + "a" + repeat("]", 249)},
        {repeat("[", 247) + "ab" + repeat("]", 247), repeat("[", 248) + "ab" + repeat("]", 248)},
        {"[a" + repeat("&&a", 247) + "]", "[a" + repeat("&&a", 248) + "]"},
        {"a" + repeat("*", 248), "a" + repeat("*", 249)},
    };
    // Truncated pattern prefixes keep the failure messages short.
    for (const auto& c : cases) {
        auto ok = compile_pattern(c.at_limit);
        EXPECT_TRUE(ok.has_value()) << c.at_limit.substr(0, 8) << ": " << (ok ? "" : ok.error().substr(0, 60));
        EXPECT_FALSE(compile_pattern(c.beyond).has_value()) << c.beyond.substr(0, 8);
    }
}

TEST(RegexNesting, DeepestPatternsCompileOnASmallStack) {
    // Python lets threads run on stacks as small as 32 KiB.
    struct Outcome {
        bool groups = false;
        bool classes = false;
    } outcome;
    // The results come back through Outcome and are checked after the join, on the test's own
    // thread.
    auto body = [](void* arg) -> void* {
        auto* out = static_cast<Outcome*>(arg);
        out->groups = compile_pattern(repeat("(?i:", 248) + "a" + repeat(")", 248)).has_value();
        out->classes = compile_pattern(repeat("[", 248) + "a" + repeat("]", 248)).has_value();
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // std::thread offers no way to choose a stack size, so a pthread with a 64 KiB stack is
    // created directly.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &outcome), 0);
    // Joining before outcome is read makes the thread's writes visible to this thread.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(outcome.groups);
    EXPECT_TRUE(outcome.classes);
}

TEST(RegexNesting, VeryDeepPatternsAreRejectedWithoutExhaustingTheStack) {
    // Each input is hundreds or thousands of times deeper than the limit of 250. The test passes
    // only if compiling returns an error instead of exhausting the stack.
    for (const auto& pattern : {repeat("(", 200000), repeat("[", 200000), "a" + repeat("*", 200000),
                                repeat("(?:", 100000) + "a" + repeat(")", 100000)}) {
        auto compiled = compile_pattern(pattern);
        ASSERT_FALSE(compiled.has_value());
    }
}

// ---- error texts ----

TEST(RegexErrors, SyntaxErrorsShowTheWrappedPatternMarked) {
    // The mark falls on the pattern's own parenthesis, which the wrapper's
    // cannot close.
    auto error = compile_pattern("(");
    ASSERT_FALSE(error.has_value());
    // The wrapped text is "\A(?:(", and its prefix is five characters long. The pattern's '('
    // therefore sits at column 6, and the caret is indented four margin spaces plus five.
    EXPECT_EQ(error.error(), "regex parse error:\n    \\A(?:()\\z\n         ^\nerror: unclosed group");

    auto unopened = compile_pattern("a)|(b");
    ASSERT_FALSE(unopened.has_value());
    // The stray ')' is the pattern's second character, column 7 once wrapped, so the caret has ten
    // spaces before it.
    EXPECT_EQ(unopened.error(), "regex parse error:\n    \\A(?:a)|(b)\\z\n          ^\nerror: unopened group");

    auto backslash = compile_pattern("a\\");
    ASSERT_FALSE(backslash.has_value());
    // The lone backslash is also the pattern's second character, so its caret lands in the same
    // column.
    EXPECT_EQ(backslash.error(),
              "regex parse error:\n    \\A(?:a\\)\\z\n          ^\n"
              "error: incomplete escape sequence, reached end of pattern prematurely");

    auto look = compile_pattern("(?=a)");
    ASSERT_FALSE(look.has_value());
    // The look-around starts the pattern, so its caret falls right after the prefix, under the
    // group's '('.
    EXPECT_EQ(look.error(),
              "regex parse error:\n    \\A(?:(?=a))\\z\n         ^\n"
              "error: look-around, including look-ahead and look-behind, is not supported");
}

TEST(RegexErrors, MultiLinePatternsNumberTheirLines) {
    auto error = compile_pattern("a\n\\y");
    ASSERT_FALSE(error.has_value());
    std::string divider(79, '~');
    EXPECT_EQ(error.error(), "regex parse error:\n" + divider + "\n1: \\A(?:a\n2: \\y)\\z\n   ^^\n" + divider +
                                 "\nerror: unrecognized escape sequence");
}

TEST(RegexErrors, InvalidUtf8IsRejected) {
    // 0xFF never occurs in UTF-8, so decoding fails before any parsing and no caret report is
    // built.
    auto error = compile_pattern("a\xff");
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "pattern is not valid UTF-8");
}

// ---- RE2 sees only plain syntax ----

TEST(RegexTranslation, NoUserSyntaxReachesRe2) {
    auto translated = translate_pattern(R"((?x)(?<word>\w+) [a-z&&[^x]] \u{41} a{1001})");
    ASSERT_TRUE(translated.has_value()) << translated.error();
    for (const char* construct : {"(?x", "(?<", "\\w", "&&", "\\u", "{1001}"})
        EXPECT_EQ(translated->find(construct), std::string::npos) << construct;
}

// Random patterns joined from pieces of the syntax (the same ones on every
// run), handed to `visit` when they are accepted; how many were.
template <class Visit>
int for_accepted_random_patterns(int tries, Visit&& visit) {
    // The pieces mix valid fragments with dangling ones such as lone brackets, backslashes, flag
    // openers and set operators. Many joins are rejected, and the accepted ones probe the edges of
    // the syntax.
    static constexpr std::string_view PIECES[] = {
        "a",          "b",   "é",       "\\",      "(",         ")", "(?:", "(?i)", "(?x)", "(?-u:", "(?s", "(?mR)",
        "(?<n",       ">",   "[",       "]",       "[^",        "-", "&&",  "--",   "~~",   "|",     "*",   "+",
        "?",          "{",   "}",       "{2}",     "{1,3}",     ",", "^",   "$",    ".",    "\\d",   "\\W", "\\pL",
        "\\p{Greek}", "\\b", "\\x{41}", "\\u00e9", "[:alpha:]", " ", "#",   "\n",   "0",    ":"};
    // A fixed seed and a linear congruential step give the same sequence on every run. Dropping
    // the low 8 bits discards the bits with the shortest cycles.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    int accepted = 0;
    for (int i = 0; i < tries; ++i) {
        std::string pattern;
        // One to twelve pieces per pattern.
        std::size_t n = 1 + next() % 12;
        for (std::size_t k = 0; k < n; ++k)
            pattern += PIECES[next() % std::size(PIECES)];
        auto translated = translate_pattern(pattern);
        // Rejected patterns are skipped without counting; only accepted ones reach visit.
        if (!translated)
            continue;
        ++accepted;
        visit(pattern, *translated);
    }
    return accepted;
}

// Whatever the validator lets through must be plain RE2 syntax: RE2 may only
// refuse a translation for its size.
TEST(RegexTranslation, AcceptedPatternsAlwaysCompile) {
    // Every accepted pattern must compile. A failure prints the pattern, its translation and RE2's
    // error together.
    int accepted = for_accepted_random_patterns(20000, [](const std::string& pattern, const std::string& translated) {
        auto compiled = compile_pattern(pattern);
        EXPECT_TRUE(compiled.has_value())
            << pattern << " -> " << translated << ": " << (compiled ? "" : compiled.error());
    });
    // A floor of 1000 accepted patterns out of 20000 keeps the test meaningful if the pieces
    // change so that few joins parse.
    EXPECT_GT(accepted, 1000);
}

// Whatever an accepted pattern holds, its translation is the two anchors around
// a body that RE2 reads on its own, so every match is one of the whole text.
TEST(RegexTranslation, AnchorsHoldForEveryAcceptedPattern) {
    // The wrapper is stripped and the body compiled alone. A body that leans on the wrapper to be
    // complete either fails to compile here or gives a different answer below.
    static constexpr std::string_view PREFIX = "\\A(?:", SUFFIX = ")\\z";
    static constexpr std::string_view TEXTS[] = {"",    "a", "b",  "ab", "ba", "aa", "é", "a\n",
                                                 "\nb", ")", "a)", "(b", " ",  "0",  "A", "a b"};
    // Same options as compile_pattern apart from the memory budget.
    RE2::Options options;
    options.set_log_errors(false);
    options.set_never_capture(true);
    for_accepted_random_patterns(5000, [&](const std::string& pattern, const std::string& translated) {
        ASSERT_TRUE(translated.starts_with(PREFIX) && translated.ends_with(SUFFIX)) << translated;
        std::string body = translated.substr(PREFIX.size(), translated.size() - PREFIX.size() - SUFFIX.size());
        RE2 alone(body, options);
        ASSERT_TRUE(alone.ok()) << pattern << " -> " << body << ": " << alone.error();
        auto compiled = compile_pattern(pattern);
        ASSERT_TRUE(compiled.has_value()) << pattern;
        for (std::string_view text : TEXTS) {
            // FullMatch anchors the bare body at both ends by itself. Agreement on every text
            // shows the wrapper adds nothing but that anchoring.
            EXPECT_EQ(pattern_matches(*compiled, text), RE2::FullMatch(text, alone)) << pattern << " on " << text;
        }
    });
}

// Random texts over letters that random patterns name, or that sit on the
// edges of their classes (the same ones on every run).
class RandomTexts {
public:
    // The seed alone fixes the sequence; equal seeds give equal texts.
    explicit RandomTexts(std::uint32_t seed) : state_(seed) {}

    std::string next(std::size_t max_length) {
        static constexpr std::string_view LETTERS[] = {"a", "b", "é", "\n", " ", "0", "A", ")", "\u212A", "_", "\r"};
        std::string text;
        // The length is drawn from 0 to max_length. Each letter is a whole UTF-8 sequence, so
        // every text is valid UTF-8.
        std::size_t n = step() % (max_length + 1);
        for (std::size_t k = 0; k < n; ++k)
            text += LETTERS[step() % std::size(LETTERS)];
        return text;
    }

private:
    // The same linear congruential step as the pattern generator, kept in per-object state so each
    // RandomTexts runs independently.
    std::uint32_t step() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }

    std::uint32_t state_;
};

// pattern_matches asks RE2 for an anchored test; a search for the wrapped
// pattern, anchors and all, is the reference. Texts run past 16 bytes, where
// RE2 leaves its one-pass engine for the DFA.
TEST(RegexMatching, TheAnchoredTestAgreesWithASearch) {
    RandomTexts texts(777);
    int matched = 0;
    for_accepted_random_patterns(5000, [&](const std::string& pattern, const std::string&) {
        auto compiled = compile_pattern(pattern);
        ASSERT_TRUE(compiled.has_value()) << pattern;
        for (int t = 0; t < 8; ++t) {
            // Mostly short texts, which random patterns match now and then.
            std::string text = texts.next(t < 6 ? 3 : 23);
            // PartialMatch searches the text, but the compiled \A and \z make that search a
            // whole-text test. It must therefore agree with the anchored call.
            bool expected = RE2::PartialMatch(text, *compiled->re);
            matched += expected;
            EXPECT_EQ(pattern_matches(*compiled, text), expected) << pattern << " on " << text;
        }
    });
    // The texts are not all rejections.
    EXPECT_GT(matched, 200);
}

// ---- anchors that repeat the wrapper's ----

TEST(RegexTranslation, AnchorsThatRepeatTheWrappersAreLeftOut) {
    // Top-level leading ^ or \A and trailing $ or \z are dropped because the wrapper already
    // states them. Only one is dropped at each end, so ^^a$$ keeps its inner pair.
    static constexpr std::pair<const char*, const char*> ROWS[] = {
        {"^[a-z]+$", "\\A(?:[a-z]+)\\z"},
        {R"(\Aa\z)", "\\A(?:a)\\z"},
        {"^$", "\\A(?:)\\z"},
        {"^", "\\A(?:)\\z"},
        {"(?i)^a$", "\\A(?:[Aa])\\z"},
        {"^^a$$", "\\A(?:\\Aa\\z)\\z"},
        // Anchors elsewhere say more than the wrapper's, and stay.
        {"^a|b$", "\\A(?:(?:\\Aa|b\\z))\\z"},
        {"(^a$)", "\\A(?:(?:\\Aa\\z))\\z"},
        {"a^", "\\A(?:a\\A)\\z"},
        {"$a", "\\A(?:\\za)\\z"},
        {"(?m)^a$", "\\A(?:(?m:^)a(?m:$))\\z"},
    };
    // value_or puts "?" in place of a failed translation, which then fails the comparison with the
    // row printed.
    for (auto [pattern, expected] : ROWS)
        EXPECT_EQ(translate_pattern(pattern).value_or("?"), expected) << pattern;
}

// The same pattern in a group keeps every anchor it writes: both must give
// one answer on any text.
TEST(RegexMatching, LeavingOutRepeatedAnchorsKeepsTheAnswers) {
    // A different seed from the earlier test gives another set of texts.
    RandomTexts texts(4242);
    int compared = 0;
    for_accepted_random_patterns(5000, [&](const std::string& pattern, const std::string&) {
        // Wrapping the pattern in a non-capturing group hides its anchors from the top level, so
        // none are dropped. That gives a reference to compare against.
        auto grouped = compile_pattern("(?:" + pattern + ")");
        if (!grouped)
            return;  // a verbose-mode comment that swallows the group's end
        auto compiled = compile_pattern(pattern);
        ASSERT_TRUE(compiled.has_value()) << pattern;
        // Only patterns that compiled both ways are counted.
        ++compared;
        for (int t = 0; t < 8; ++t) {
            std::string text = texts.next(t < 6 ? 3 : 23);
            EXPECT_EQ(pattern_matches(*compiled, text), pattern_matches(*grouped, text)) << pattern << " on " << text;
        }
    });
    // At least 1000 patterns must be compared, so the skipped group failures cannot hollow out the
    // test.
    EXPECT_GT(compared, 1000);
}

TEST(RegexMatching, OneCompiledPatternServesManyThreads) {
    // One CompiledPattern is shared by eight threads. Each thread counts wrong answers in its own
    // slot, so no counter is shared.
    auto compiled = compile_pattern(R"(\w+@\w+\.[a-z]{2,})");
    ASSERT_TRUE(compiled.has_value());
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // "élan" needs Unicode \w to match. "a@b" lacks the dot and the two-letter suffix,
                // so it must not match.
                if (!pattern_matches(*compiled, "élan@exemple.fr") || pattern_matches(*compiled, "a@b"))
                    ++wrong[t];
            }
        });
    }
    // Joining every thread before reading wrong makes each slot's final count visible.
    for (auto& th : threads)
        th.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

}  // namespace
