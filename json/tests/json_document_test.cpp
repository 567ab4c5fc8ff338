// The JSON document layer: exact messages and positions of malformed
// documents, the nesting and number rules, the tapes and the values read from
// them, and agreement of
// the fast parser with the exact one on mutated documents.
#include <gtest/gtest.h>

#include <barrier>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <format>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrum/json/exact_parser.hpp"
#include "kestrum/json/json_document.hpp"
#include "kestrum/json/number_text.hpp"
#include "kestrum/json/parse_document.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/json/parser_lease.hpp"
#include "kestrum/json/tape.hpp"
#include "kestrum/json/tape_writer.hpp"

#include "dom_walk.hpp"

using namespace kestrum::json;
using namespace std::string_literals;

namespace {

// Renders every value it is given, so that two parsers can be compared.
struct CanonBuilder {
    static constexpr bool BUILDS = true;
    using Value = std::string;
    // Holds the rendered children of every open container, innermost last. A container's mark is
    // the stack size when it opened; close joins the entries from mark up and cuts the stack back
    // to mark.
    std::vector<std::string> stack;

    bool make_null(Value& o) { return o = "null", true; }
    bool make_bool(bool b, Value& o) { return o = b ? "true" : "false", true; }
    // Integers within int64 render as i<n>. Larger ones render as b<n>, whether they come from
    // make_uint or make_big_int, so the same number reads the same whichever way a parser hands it
    // over.
    bool make_int(std::int64_t i, Value& o) { return o = std::format("i{}", i), true; }
    bool make_uint(std::uint64_t u, Value& o) { return o = std::format("b{}", u), true; }
    bool make_big_int(std::string_view t, Value& o) { return o = "b" + std::string(t), true; }
    // Hex floats are exact, so values compare bit for bit: 100.0 is 1.5625 × 2^6 and renders as
    // f1.9p+6, and -0.0 renders as f-0p+0.
    bool make_float(double d, Value& o) { return o = std::format("f{:a}", d), true; }
    // A string renders as the hex of its bytes, so "é" becomes sc3a9. NUL, control bytes and
    // invalid UTF-8 all compare exactly.
    bool make_string(std::string_view s, bool, Value& o) {
        o = "s";
        for (unsigned char c : s)
            o += std::format("{:02x}", c);
        return true;
    }
    std::size_t open_array() { return stack.size(); }
    std::size_t open_object() { return stack.size(); }
    bool push_item(Value&& v) { return stack.push_back(std::move(v)), true; }
    bool push_key(std::string_view, bool) { return true; }
    // Each member becomes key:value in document order, so duplicate keys stay visible, as in
    // {s61:i1,s61:i2}.
    bool push_entry(std::string_view k, bool stable, Value&& v) {
        Value key;
        make_string(k, stable, key);
        return stack.push_back(key + ":" + v), true;
    }
    bool close(std::size_t mark, Value& o, char open, char close) {
        o = open;
        for (std::size_t i = mark; i < stack.size(); ++i)
            o += (i > mark ? "," : "") + stack[i];
        o += close;
        stack.resize(mark);
        return true;
    }
    bool close_array(std::size_t mark, Value& o) { return close(mark, o, '[', ']'); }
    bool close_object(std::size_t mark, Value& o) { return close(mark, o, '{', '}'); }
    void clear() { stack.clear(); }
};

// Renders a tree read from a tape with CanonBuilder's spelling, recursing through items and
// members. Values read through JsonDocument then compare as plain strings with what the parsers
// build.
std::string canon(const JsonValue& v) {
    CanonBuilder b;
    std::string out;
    switch (v.kind()) {
        case JsonKind::Null:
            b.make_null(out);
            break;
        case JsonKind::Bool:
            b.make_bool(v.as_bool(), out);
            break;
        case JsonKind::Int:
            b.make_int(v.as_int(), out);
            break;
        case JsonKind::BigInt:
            // A BigInt within uint64 goes through make_uint and any other through make_big_int.
            // Both spell b<digits>, so 18446744073709551615 renders the same either way.
            if (std::optional<std::uint64_t> u = v.as_uint64())
                b.make_uint(*u, out);
            else
                b.make_big_int(v.text(), out);
            break;
        case JsonKind::Float:
            b.make_float(v.as_float(), out);
            break;
        case JsonKind::Str:
            b.make_string(v.text(), true, out);
            break;
        case JsonKind::Array: {
            out = "[";
            bool first = true;
            for (JsonValue item : v.items())
                out += (first ? "" : ",") + canon(item), first = false;
            out += "]";
            break;
        }
        case JsonKind::Object: {
            out = "{";
            bool first = true;
            for (JsonMember m : v.members()) {
                std::string key;
                b.make_string(m.key.text(), true, key);
                out += (first ? "" : ",") + key + ":" + canon(m.value), first = false;
            }
            out += "}";
            break;
        }
    }
    return out;
}

// What the fast parser itself answers for a document.
simdjson::error_code fast_parser_code(std::string_view text) {
    ParserLease lease;
    simdjson::dom::element doc;
    // Any code comes back as it is, including one that does not prove the document malformed;
    // proves_malformed judges it afterwards.
    return lease.parse(text).get(doc);
}

// The fast path alone, without the exact parser behind it.
std::optional<std::string> fast_parse(std::string_view text) {
    // JsonDocument::parse sends documents that begin with a byte order mark straight to the exact
    // parser, so the fast path on its own never takes them.
    if (starts_with_bom(text))
        return std::nullopt;
    ParserLease lease;
    simdjson::dom::element doc;
    // Any error code counts as not taken here, including codes that only mean the fast parser
    // could not read the document.
    if (lease.parse(text).get(doc))
        return std::nullopt;
    CanonBuilder b;
    std::string out;
    DomWalk<CanonBuilder> walk(b);
    // DomWalk fails on a BIGINT element, which also leaves the document to the exact parser.
    if (walk.root(doc, out) != Outcome::Ok)
        return std::nullopt;
    return out;
}

// The document as read word by word from the fast parser's tape, rendered as
// CanonBuilder renders it (big integers taken as they are).
std::string tape_canon(const Tape& tape, std::size_t i) {
    // i indexes a value word. Each child is reached by stepping with after, which skips a whole
    // subtree. The index after the last child must be the container's closing word.
    CanonBuilder b;
    std::string out;
    switch (tape.type(i)) {
        case Tape::Array: {
            out = "[";
            std::size_t j = i + 1;
            for (std::size_t k = 0; k < tape.count(i); ++k, j = tape.after(j))
                out += (k ? "," : "") + tape_canon(tape, j);
            EXPECT_EQ(j, tape.close(i));
            return out + "]";
        }
        case Tape::Object: {
            out = "{";
            std::size_t j = i + 1;
            // A member is a key word followed by its value, so the key is at j, its value at j +
            // 1, and the next key lies after the value's subtree.
            for (std::size_t k = 0; k < tape.count(i); ++k, j = tape.after(j + 1)) {
                std::string key;
                b.make_string(tape.text(j), true, key);
                out += (k ? "," : "") + key + ":" + tape_canon(tape, j + 1);
            }
            EXPECT_EQ(j, tape.close(i));
            return out + "}";
        }
        case Tape::String:
            b.make_string(tape.text(i), true, out);
            return out;
        case Tape::BigInt:
            b.make_big_int(tape.text(i), out);
            return out;
        case Tape::Int64:
            b.make_int(tape.int64(i), out);
            return out;
        case Tape::Uint64:
            b.make_uint(tape.uint64(i), out);
            return out;
        case Tape::Double:
            b.make_float(tape.float64(i), out);
            return out;
        case Tape::True:
        case Tape::False:
            b.make_bool(tape.type(i) == Tape::True, out);
            return out;
        case Tape::Null:
            b.make_null(out);
            return out;
        default:
            break;
    }
    // Reached for a word that starts no value, such as a root word.
    ADD_FAILURE() << "unknown tape word at " << i;
    return out;
}

// Both paths together, as every caller reads a document.
std::optional<std::string> full_parse(std::string_view text) {
    // Goes through the parse_document overload in dom_walk.hpp, so a document the fast parser
    // takes is read by DomWalk and any other by the exact parser.
    ParserLease lease;
    CanonBuilder b;
    std::string out;
    if (parse_document(text, lease, b, out, nullptr) != Outcome::Ok)
        return std::nullopt;
    return out;
}

std::optional<std::string> exact_parse(std::string_view text) {
    CanonBuilder b;
    // The exact parser alone, with nothing tried before it: the reference that every other reading
    // is compared with.
    ExactParser<CanonBuilder> parser(text, b);
    std::string out;
    if (parser.parse(out) != Outcome::Ok)
        return std::nullopt;
    return out;
}

// Wraps inner in levels containers: [[1]] for 2 levels of '[', and {"k":{"k":1}} for '{'. In the
// object form each level takes the 5 bytes {"k": before the inner value.
std::string nested(int levels, std::string_view inner, char open = '[', char close = ']') {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += open == '{' ? "{\"k\":"s : std::string(1, open);
    s += inner;
    s.append(levels, close);
    return s;
}

// position is the 0-based byte index the parser reports; text adds the line and column that
// line_column derives from it.
struct ErrorRow {
    std::string document;
    ParseErrorKind kind;
    std::uint64_t position;
    std::string text;  // the whole message with its line and column
};

// Failure reports show the document rather than the row's bytes.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << ::testing::PrintToString(row.document); }

// A test's name: the message without its position, its quoted punctuation
// spelled out, in letters, digits and underscores, then the row's index (the
// documents run to thousands of bytes).
std::string row_name(const ::testing::TestParamInfo<ErrorRow>& info) {
    // Keeps the message before its position, such as "expected `,` or `]`".
    std::string message = info.param.text.substr(0, info.param.text.find(" at line "));
    constexpr std::pair<std::string_view, std::string_view> SPELLED[] = {
        {"`,`", "comma"}, {"`]`", "bracket"}, {"`}`", "brace"}, {"`:`", "colon"}};
    // Each backquoted mark becomes a word, so that message reads "expected comma or bracket".
    for (auto [quoted, word] : SPELLED)
        for (std::size_t at; (at = message.find(quoted)) != std::string::npos;)
            message.replace(at, quoted.size(), word);
    std::string name;
    bool in_parentheses = false;
    for (char c : message) {
        in_parentheses = (in_parentheses || c == '(') && c != ')';
        if (in_parentheses || c == ')')
            continue;
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() != '_')
        name += '_';
    return name + std::to_string(info.index);
}

class MalformedDocument : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(MalformedDocument, ReportsTheFirstErrorWithItsLineAndColumn) {
    const ErrorRow& row = GetParam();
    // find_parse_error always runs the exact scan, whatever the fast parser would answer.
    std::optional<ParseError> error = find_parse_error(row.document);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, row.kind);
    EXPECT_EQ(error->position, row.position);
    EXPECT_EQ(parse_error_text(row.document, *error), row.text);
    JsonDocument doc;
    // Without an error pointer, JsonDocument returns false as soon as the fast parser proves the
    // document malformed. With one, it scans for the message, which must equal what
    // find_parse_error gives.
    EXPECT_FALSE(doc.parse(row.document));
    // The document that reports it finds the same first error.
    ParseError reported;
    EXPECT_FALSE(doc.parse(row.document, &reported));
    EXPECT_EQ(reported, *error);
    // Every row is also refused by the fast path on its own, so no malformed document is ever read
    // as a value.
    EXPECT_FALSE(fast_parse(row.document).has_value());
}

// The UTF-8 byte order mark. A document that begins with it is refused as expected value at index
// 0.
const std::string BOM = "\xEF\xBB\xBF";
using K = ParseErrorKind;

INSTANTIATE_TEST_SUITE_P(
    MessageTable, MalformedDocument,
    ::testing::Values(
        ErrorRow{"", K::EofWhileParsingValue, 0, "EOF while parsing a value at line 1 column 0"},
        ErrorRow{"  ", K::EofWhileParsingValue, 2, "EOF while parsing a value at line 1 column 2"},
        ErrorRow{"[1,", K::EofWhileParsingValue, 3, "EOF while parsing a value at line 1 column 3"},
        ErrorRow{"{\"a\":", K::EofWhileParsingValue, 5, "EOF while parsing a value at line 1 column 5"},
        ErrorRow{"{\"a\":1,", K::EofWhileParsingValue, 7, "EOF while parsing a value at line 1 column 7"},
        ErrorRow{"tru", K::EofWhileParsingValue, 3, "EOF while parsing a value at line 1 column 3"},
        ErrorRow{"[nul", K::EofWhileParsingValue, 4, "EOF while parsing a value at line 1 column 4"},
        ErrorRow{"-", K::EofWhileParsingValue, 1, "EOF while parsing a value at line 1 column 1"},
        ErrorRow{"[1", K::EofWhileParsingList, 2, "EOF while parsing a list at line 1 column 2"},
        ErrorRow{"[", K::EofWhileParsingList, 1, "EOF while parsing a list at line 1 column 1"},
        ErrorRow{"{\"a\":1", K::EofWhileParsingObject, 6, "EOF while parsing an object at line 1 column 6"},
        ErrorRow{"{\"a\"", K::EofWhileParsingObject, 4, "EOF while parsing an object at line 1 column 4"},
        ErrorRow{"\"abc", K::EofWhileParsingString, 4, "EOF while parsing a string at line 1 column 4"},
        ErrorRow{"[\"\\u12", K::EofWhileParsingString, 6, "EOF while parsing a string at line 1 column 6"},
        ErrorRow{"{\"a\" 1}", K::ExpectedColon, 5, "expected `:` at line 1 column 6"},
        ErrorRow{"[1 2]", K::ExpectedListCommaOrEnd, 3, "expected `,` or `]` at line 1 column 4"},
        ErrorRow{"[1}", K::ExpectedListCommaOrEnd, 2, "expected `,` or `]` at line 1 column 3"},
        ErrorRow{"{\"a\":1 \"b\":2}", K::ExpectedObjectCommaOrEnd, 7, "expected `,` or `}` at line 1 column 8"},
        ErrorRow{"[trux]", K::ExpectedIdent, 4, "expected ident at line 1 column 5"},
        ErrorRow{"nulL", K::ExpectedIdent, 3, "expected ident at line 1 column 4"},
        ErrorRow{"NaN", K::ExpectedValue, 0, "expected value at line 1 column 1"},
        ErrorRow{"Infinity", K::ExpectedValue, 0, "expected value at line 1 column 1"},
        ErrorRow{"[,1]", K::ExpectedValue, 1, "expected value at line 1 column 2"},
        ErrorRow{BOM + "[1]", K::ExpectedValue, 0, "expected value at line 1 column 1"},
        ErrorRow{"\f1", K::ExpectedValue, 0, "expected value at line 1 column 1"},
        ErrorRow{"[\"\\x\"]", K::InvalidEscape, 3, "invalid escape at line 1 column 4"},
        ErrorRow{"[\"\\u12G4\"]", K::InvalidEscape, 6, "invalid escape at line 1 column 7"},
        ErrorRow{"01", K::InvalidNumber, 1, "invalid number at line 1 column 2"},
        ErrorRow{"[00]", K::InvalidNumber, 2, "invalid number at line 1 column 3"},
        ErrorRow{"-Infinity", K::InvalidNumber, 1, "invalid number at line 1 column 2"},
        ErrorRow{"-NaN", K::InvalidNumber, 1, "invalid number at line 1 column 2"},
        ErrorRow{"[1.]", K::InvalidNumber, 3, "invalid number at line 1 column 4"},
        ErrorRow{"[1e+]", K::InvalidNumber, 4, "invalid number at line 1 column 5"},
        ErrorRow{"1.", K::InvalidNumber, 2, "invalid number at line 1 column 2"},
        ErrorRow{std::string(4301, '1'), K::NumberOutOfRange, 4301, "number out of range at line 1 column 4301"},
        ErrorRow{"[-" + std::string(4300, '9') + "]", K::NumberOutOfRange, 4302,
                 "number out of range at line 1 column 4303"},
        ErrorRow{"[\"\xFF\"]", K::InvalidUnicodeCodePoint, 2, "invalid unicode code point at line 1 column 3"},
        ErrorRow{"\"\xC0\x80\"", K::InvalidUnicodeCodePoint, 1, "invalid unicode code point at line 1 column 2"},
        ErrorRow{"\"\xED\xA0\x80\"", K::InvalidUnicodeCodePoint, 1, "invalid unicode code point at line 1 column 2"},
        ErrorRow{"[\"a\tb\"]", K::ControlCharacterWhileParsingString, 3,
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        // A control character is found before a bad byte earlier in the same string.
        ErrorRow{"\"\xFF\x01\"", K::ControlCharacterWhileParsingString, 2,
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorRow{"{1:2}", K::KeyMustBeAString, 1, "key must be a string at line 1 column 2"},
        ErrorRow{"{\"a\":1,2:3}", K::KeyMustBeAString, 7, "key must be a string at line 1 column 8"},
        ErrorRow{"[\"\\udc00\"]", K::LoneLeadingSurrogateInHexEscape, 7,
                 "lone leading surrogate in hex escape at line 1 column 8"},
        ErrorRow{"[\"\\ud800\\ud800\"]", K::LoneLeadingSurrogateInHexEscape, 13,
                 "lone leading surrogate in hex escape at line 1 column 14"},
        ErrorRow{"{\"\\udc00\":1}", K::LoneLeadingSurrogateInHexEscape, 7,
                 "lone leading surrogate in hex escape at line 1 column 8"},
        ErrorRow{"[\"\\ud800\"]", K::UnexpectedEndOfHexEscape, 8, "unexpected end of hex escape at line 1 column 9"},
        ErrorRow{"[\"\\ud800\\n\"]", K::UnexpectedEndOfHexEscape, 9,
                 "unexpected end of hex escape at line 1 column 10"},
        ErrorRow{"[1,]", K::TrailingComma, 3, "trailing comma at line 1 column 4"},
        ErrorRow{"{\"a\":1, }", K::TrailingComma, 8, "trailing comma at line 1 column 9"},
        ErrorRow{"1 2", K::TrailingCharacters, 2, "trailing characters at line 1 column 3"},
        ErrorRow{"[1] 2", K::TrailingCharacters, 4, "trailing characters at line 1 column 5"},
        ErrorRow{"[] []", K::TrailingCharacters, 3, "trailing characters at line 1 column 4"},
        ErrorRow{"nulll", K::TrailingCharacters, 4, "trailing characters at line 1 column 5"},
        ErrorRow{"1e400 x", K::TrailingCharacters, 6, "trailing characters at line 1 column 7"},
        ErrorRow{"123456789012345678901234567890 x", K::TrailingCharacters, 31,
                 "trailing characters at line 1 column 32"},
        ErrorRow{nested(201, "1"), K::RecursionLimitExceeded, 201, "recursion limit exceeded at line 1 column 202"},
        // In an object the key and its colon come first; the value is where it is reported.
        ErrorRow{nested(201, "1", '{', '}'), K::RecursionLimitExceeded, 201 * 5,
                 "recursion limit exceeded at line 1 column 1006"},
        // Lines: only line feeds count, and a line feed itself begins the next line.
        ErrorRow{"[1,\n x]", K::ExpectedValue, 5, "expected value at line 2 column 2"},
        ErrorRow{"\"a\nb\"", K::ControlCharacterWhileParsingString, 2,
                 "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorRow{"\n\n  [1,\r\n   ]", K::TrailingComma, 12, "trailing comma at line 4 column 4"},
        ErrorRow{"[1,\n", K::EofWhileParsingValue, 4, "EOF while parsing a value at line 2 column 0"},
        ErrorRow{"{\n\"a\": [1, 2,\n  3\n}", K::ExpectedListCommaOrEnd, 18, "expected `,` or `]` at line 4 column 1"}),
    row_name);

TEST(ParseErrorText, RawTabMessageIs81Characters) {
    std::string text = parse_error_text("\"\t\"", *find_parse_error("\"\t\""));
    EXPECT_EQ(text, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2");
    EXPECT_EQ(text.size(), 81u);
}

TEST(ParseErrorText, FirstErrorInDocumentOrderWins) {
    // The fast parser notices the bad byte, the raw tab and the open string
    // first; the message names the earlier empty element.
    for (std::string doc : {"[1,,2, \"\xFF\"]"s, "[1,,2, \"a\tb\"]"s, "[1,,2, \"abc"s}) {
        std::optional<ParseError> e = find_parse_error(doc);
        ASSERT_TRUE(e.has_value()) << doc;
        EXPECT_EQ(*e, (ParseError{K::ExpectedValue, 3})) << doc;
    }
    // The bad value at index 1 is reported, not the list left open behind it.
    EXPECT_EQ(*find_parse_error("[x, 1"), (ParseError{K::ExpectedValue, 1}));
}

TEST(LineColumn, FollowsTheByteIndex) {
    EXPECT_EQ(line_column("", 0), (LineColumn{1, 0}));
    EXPECT_EQ(line_column("[1,", 3), (LineColumn{1, 3}));
    EXPECT_EQ(line_column("ab", 0), (LineColumn{1, 1}));
    EXPECT_EQ(line_column("a\n", 1), (LineColumn{2, 0}));
    EXPECT_EQ(line_column("a\nbc", 3), (LineColumn{2, 2}));
    // An index past the end is clamped to the size, here 4, giving column 4 - 2 = 2.
    EXPECT_EQ(line_column("a\nbc", 99), (LineColumn{2, 2}));
    EXPECT_EQ(line_column("a\n", 2), (LineColumn{2, 0}));
    // A non-ASCII character counts as several columns.
    EXPECT_EQ(line_column("\"\xC3\xA9x", 3), (LineColumn{1, 4}));
}

// Accepted documents: the values of the full parse equal what the exact
// parser builds, and the fast path agrees.
class WellFormedDocument : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// Each document must also have no error from find_parse_error. Both JsonDocument's tree and the
// exact parser's own build must give the expected rendering.
TEST_P(WellFormedDocument, ParsesToTheExpectedTree) {
    const auto& [document, expected] = GetParam();
    EXPECT_FALSE(find_parse_error(document).has_value());
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(document));
    EXPECT_EQ(canon(doc.root()), expected);
    EXPECT_EQ(exact_parse(document), expected);
}

// -0 stays an integer and renders as i0, while -0.0 keeps its sign as a float.
// 1.7976931348623159e308 lies past the largest double and rounds to infinity, 1e-400 lies below
// the smallest subnormal and rounds to zero, and 1e-320 stays a subnormal. Integers from -2^63 to
// 2^63 - 1 render as i, and anything beyond as b.
INSTANTIATE_TEST_SUITE_P(
    Values, WellFormedDocument,
    ::testing::Values(
        std::pair{" 1 \n"s, "i1"s}, std::pair{"-0"s, "i0"s}, std::pair{"-0.0"s, "f-0p+0"s}, std::pair{"1.0"s, "f1p+0"s},
        std::pair{"1e2"s, "f1.9p+6"s}, std::pair{"9223372036854775807"s, "i9223372036854775807"s},
        std::pair{"-9223372036854775808"s, "i-9223372036854775808"s},
        std::pair{"-9223372036854775809"s, "b-9223372036854775809"s},
        std::pair{"18446744073709551615"s, "b18446744073709551615"s},
        std::pair{"123456789012345678901234567890"s, "b123456789012345678901234567890"s},
        std::pair{"[123456789012345678901234567890, 3]"s, "[b123456789012345678901234567890,i3]"s},
        std::pair{"1e400"s, "finf"s}, std::pair{"-1e400"s, "f-inf"s}, std::pair{"[1e400]"s, "[finf]"s},
        std::pair{"1e-400"s, "f0p+0"s}, std::pair{"-1e-400"s, "f-0p+0"s}, std::pair{"1.7976931348623159e308"s, "finf"s},
        std::pair{"[1e-320]"s, "[f1.fap-1064]"s}, std::pair{"{\"a\":1,\"a\":2}"s, "{s61:i1,s61:i2}"s},
        std::pair{"\"\\u00e9\\ud83d\\ude00\\n\\/\""s, "sc3a9f09f98800a2f"s}, std::pair{"\"\\u0000\x7f\""s, "s007f"s},
        std::pair{"{\"k\\u0041\":[]}"s, "{s6b41:[]}"s}, std::pair{"[true,false,null,{}]"s, "[true,false,null,{}]"s},
        std::pair{"\"\xE2\x82\xAC\xF0\x9F\x98\x80\""s, "se282acf09f9880"s}),
    // Named by the kind of the expected root and the row's index.
    [](const auto& info) {
        // Only the first character of the expected rendering decides the name, so "[b123...,i3]",
        // the eleventh row, is named array_10.
        std::string kind;
        switch (info.param.second.front()) {
            case 'i':
                kind = "int_";
                break;
            case 'b':
                kind = "big_int_";
                break;
            case 'f':
                kind = "float_";
                break;
            case 's':
                kind = "string_";
                break;
            case '[':
                kind = "array_";
                break;
            case '{':
                kind = "object_";
                break;
            default:
                kind = "other_";
                break;
        }
        return kind + std::to_string(info.index);
    });

// 200 levels is the deepest a value may sit. An empty container as the 201st level is accepted,
// but any value inside the 201st container, as with [1] or {"a":[]} at 200 levels, is refused.
TEST(Nesting, TwoHundredLevelsAcceptedTwoHundredOneRejected) {
    JsonDocument doc;
    for (char open : {'[', '{'}) {
        char close = open == '[' ? ']' : '}';
        EXPECT_TRUE(doc.parse(nested(200, "1", open, close))) << open;
        EXPECT_FALSE(doc.parse(nested(201, "1", open, close))) << open;
        // 201 levels when the innermost container is empty.
        EXPECT_TRUE(doc.parse(nested(200, "[]", open, close))) << open;
        EXPECT_TRUE(doc.parse(nested(200, "{}", open, close))) << open;
        EXPECT_FALSE(doc.parse(nested(200, "[1]", open, close))) << open;
        EXPECT_FALSE(doc.parse(nested(200, "{\"a\":[]}", open, close))) << open;
        EXPECT_FALSE(doc.parse(nested(5000, "1", open, close))) << open;
    }
    ASSERT_TRUE(doc.parse(nested(200, "1")));
    JsonValue v = doc.root();
    int depth = 0;
    // Follows the first item down, counting arrays until it reaches the 1 at the bottom.
    while (v.kind() == JsonKind::Array) {
        ++depth;
        v = *v.items().begin();
    }
    EXPECT_EQ(depth, 200);
    EXPECT_EQ(v.as_int(), 1);
}

// The exact parser asks its caller whether to go on at least every
// GoOn::EVERY values, in arrays and in objects, and a "no" stops it at once,
// as a failure that is not a malformed document; the fast parser never asks.
struct Asked {
    std::uint64_t times = 0;
    std::uint64_t answer_no_at = 0;  // the ask that answers no; 0: none
};

// Counts each ask and answers no exactly on the answer_no_at-th one. With 0, the count would have
// to wrap round before it matched, so every answer is yes.
bool ask(void* context) noexcept {
    auto& a = *static_cast<Asked*>(context);
    return ++a.times != a.answer_no_at;
}

// A document that only the exact parser takes (1e400 is beyond the double
// range), and how many values lie below its root.
struct Counted {
    std::string text;
    std::uint64_t values;
};

// The leading 1e400 keeps the whole document from the fast parser. values counts every value under
// the root: n + 1 items, plus one inner value for each nested item. For example, n = 2 nested
// gives [1e400,{"k":2},[1]] and 5 values.
Counted exact_only(std::string_view shape, std::uint64_t n) {
    Counted doc{shape == "members" ? "{\"x\":1e400" : "[1e400", n + 1};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (shape == "items") {
            doc.text += ",1";
        } else if (shape == "members") {
            doc.text += ",\"k\":1";
        } else {  // items that hold a value each
            doc.text += i % 2 ? ",[1]" : ",{\"k\":2}";
            ++doc.values;
        }
    }
    doc.text += shape == "members" ? "}" : "]";
    return doc;
}

TEST(GoOn, TheExactParserAsksAtLeastOncePerRunOfEveryValues) {
    constexpr std::uint64_t every = GoOn::EVERY;
    JsonDocument doc;
    for (std::string_view shape : {"items", "members", "nested"}) {
        // Covers sizes just below, at and well past multiples of EVERY.
        for (std::uint64_t n : {std::uint64_t{10}, every - 2, every, 3 * every + 7, 10 * every}) {
            const Counted counted = exact_only(shape, n);
            Asked on;
            ASSERT_TRUE(doc.parse(counted.text, nullptr, GoOn{ask, &on})) << shape << " " << n;
            EXPECT_FALSE(doc.stopped());
            // With at least one ask per run of EVERY values, 10 × EVERY items force at least 10
            // asks.
            EXPECT_GE(on.times, counted.values / every) << shape << " " << n;
            // The root holds the 1e400 and the n added items, whatever their shape.
            EXPECT_EQ(doc.root().size(), n + 1);
        }
    }
}

TEST(GoOn, ANoStopsTheExactParserAtOnce) {
    JsonDocument doc;
    for (std::string_view shape : {"items", "members", "nested"}) {
        // 6 × EVERY items give at least six asks, so each no_at below, up to 5, is reached before
        // the document ends.
        const Counted counted = exact_only(shape, 6 * GoOn::EVERY);
        for (std::uint64_t no_at : {1, 2, 5}) {
            Asked stop{0, no_at};
            ParseError error{};
            // The error pointer is passed, but a stop writes no error; stopped() is what tells a
            // stop apart from a malformed document.
            EXPECT_FALSE(doc.parse(counted.text, &error, GoOn{ask, &stop})) << shape << " " << no_at;
            EXPECT_TRUE(doc.stopped());
            EXPECT_EQ(stop.times, no_at) << shape;  // asked no more once told
        }
    }
    // A malformed document is not a stopped one.
    Asked on;
    ParseError error{};
    // The trailing comma makes the outcome Malformed rather than a stop, so stopped() stays false.
    EXPECT_FALSE(doc.parse("[1e400,]", &error, GoOn{ask, &on}));
    EXPECT_FALSE(doc.stopped());
    // The fast parser reads the same values without asking.
    const std::string many = exact_only("nested", 6 * GoOn::EVERY).text;
    Asked fast;
    // Cutting "[1e400," off the front and putting [ back leaves the same nested items without the
    // out-of-range float. The fast parser then takes all of it and never calls ask.
    ASSERT_TRUE(doc.parse("[" + many.substr(std::string_view("[1e400,").size()), nullptr, GoOn{ask, &fast}));
    EXPECT_EQ(fast.times, 0);
}

TEST(Numbers, IntegerTextLimitIs4300CharactersSignIncluded) {
    JsonDocument doc;
    for (std::string wrap : {"%"s, "[%]"s, " % "s}) {
        auto put = [&](const std::string& n) { return std::string(wrap).replace(wrap.find('%'), 1, n); };
        // 4300 digits fit; with a minus sign, only 4299 do. This holds at the root, inside an
        // array and between blanks.
        EXPECT_TRUE(doc.parse(put(std::string(4300, '7'))));
        EXPECT_TRUE(doc.parse(put("-" + std::string(4299, '7'))));
        EXPECT_FALSE(doc.parse(put(std::string(4301, '7'))));
        EXPECT_FALSE(doc.parse(put("-" + std::string(4300, '7'))));
        // Only integers count: a long mantissa with a fraction is a float.
        EXPECT_TRUE(doc.parse(put(std::string(5000, '7') + ".5")));
    }
    // simdjson reads a root integer of exactly 1083 characters as a float and fails.
    ASSERT_TRUE(doc.parse(std::string(1083, '1')));
    // The root integer goes to the exact parser and comes back as its own text, unrounded.
    EXPECT_EQ(doc.root().kind(), JsonKind::BigInt);
    EXPECT_EQ(doc.root().text(), std::string(1083, '1'));
    ASSERT_TRUE(doc.parse("-" + std::string(1082, '1')));
    EXPECT_EQ(doc.root().text(), "-" + std::string(1082, '1'));
    // A long fraction makes a float, not a big integer, however many digits it has.
    ASSERT_TRUE(doc.parse("0." + std::string(1100, '1')));
    EXPECT_EQ(doc.root().kind(), JsonKind::Float);
}

// Each spelling breaks the number grammar: leading zeros, a dot with no digits after it, an
// exponent with no digits, a plus sign, hex, a doubled sign, trailing letters, a second dot, a
// lone minus, or a non-finite name.
TEST(Numbers, MalformedNumbersRejected) {
    JsonDocument doc;
    for (std::string s : {"[01]", "[00]", "[1.e3]", "[1e+]", "[+1]", ".5", "[0x10]", "[--1]", "[1x]", "-", "[1.5.3]",
                          "1e", "[-]", "[Infinity]", "[NaN]"})
        EXPECT_FALSE(doc.parse(s)) << s;
}

TEST(Numbers, BigIntegerBytesAreExact) {
    // Zero makes no limb, since its carry is 0, so the single 0 byte is added after the loop.
    EXPECT_EQ(decimal_to_le_bytes("0"), std::vector<std::uint8_t>{0});
    // Whole 32-bit limbs are written, so 255 comes out as one limb of four bytes.
    EXPECT_EQ(decimal_to_le_bytes("255"), std::vector<std::uint8_t>({255, 0, 0, 0}));
    // 2^64 = 18446744073709551616
    auto b = decimal_to_le_bytes("18446744073709551616");
    // 2^64 takes three limbs, 12 bytes, and only the ninth byte is 1.
    ASSERT_GE(b.size(), 9u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[8], 1);
    // 10^30 = 0xC9F2C9CD04674EDEA40000000
    auto t = decimal_to_le_bytes("1" + std::string(30, '0'));
    std::vector<std::uint8_t> want = {0x00, 0x00, 0x00, 0x40, 0xEA, 0xED, 0x74, 0x46, 0xD0, 0x9C, 0x2C, 0x9F, 0x0C};
    // 10^30 spans 100 bits and four limbs, 16 bytes. The top three bytes are zero, so the result
    // is cut to the 13 bytes in want.
    t.resize(want.size());
    EXPECT_EQ(t, want);
}

TEST(Numbers, FloatsFromTextMatchFloat) {
    // Values past the double range become infinity and values below it become zero, each keeping
    // its sign; 4.9e-324 is the smallest subnormal.
    EXPECT_EQ(float_from_text("1e400"), INFINITY);
    EXPECT_EQ(float_from_text("-1e400"), -INFINITY);
    EXPECT_EQ(float_from_text("1e-400"), 0.0);
    EXPECT_TRUE(std::signbit(float_from_text("-1e-400")));
    EXPECT_EQ(float_from_text("4.9e-324"), 4.9e-324);
    EXPECT_EQ(float_from_text("0.1"), 0.1);
    EXPECT_EQ(float_from_text("1.7976931348623157e308"), 1.7976931348623157e308);
    // The 400 zeros after the 1 are cancelled by e-400, and the result is exactly 1.0, since every
    // digit is read.
    EXPECT_EQ(float_from_text("1" + std::string(400, '0') + "e-400"), 1.0);
}

TEST(Whitespace, OnlyTheFourJsonBlanks) {
    JsonDocument doc;
    // Space, tab, CR and LF are taken before, between and after tokens.
    EXPECT_TRUE(doc.parse(" \t\r\n[ 1 ,\t2 ]\r\n "));
    // Form feed, vertical tab, a UTF-8 no-break space and a NUL after the value are each refused.
    // The s suffix keeps the NUL inside the string.
    for (std::string s : {"\f[1]"s, "[1]\x0b"s, "[1\x0b]"s, "\xC2\xA0[1]"s, "[1]\0"s})
        EXPECT_FALSE(doc.parse(s)) << s;
}

TEST(Strings, BadEscapesAndSurrogatesRejectedInKeysAndValues) {
    JsonDocument doc;
    for (std::string s : {"[\"\\udc00\"]", "{\"\\udc00\":1}", "[\"\\ud800\"]", "{\"\\ud800x\":1}",
                          "[\"\\ud800\\u0041\"]", "{\"\\q\":1}", "[\"\\u12\"]", "[\"a\x01\"]", "{\"a\x1f\":1}",
                          "[\"\xC3\"]", "{\"\xF5\x80\x80\x80\":1}", "[\"\xF0\x8F\xBF\xBF\"]"})
        EXPECT_FALSE(doc.parse(s)) << s;
    ASSERT_TRUE(doc.parse("[\"\\ud83d\\ude00\", \"plain\"]"));
    EXPECT_EQ(canon(doc.root()), "[sf09f9880,s706c61696e]");
}

TEST(Literals, RootLiteralsAreReadWhole) {
    JsonDocument doc;
    // A literal must end where its word ends: a letter or digit right after it is refused, at the
    // root and inside containers.
    for (std::string s : {"falsy", "falsx", "false1", "truex", "nulll", "fals", "[falsy]", "{\"a\":falsy}"})
        EXPECT_FALSE(doc.parse(s)) << s;
    for (std::string s : {"false", " false \n", "true\t", "null\r\n"})
        EXPECT_TRUE(doc.parse(s)) << s;
    // falsy is reported at the y, index 4, as expected ident rather than trailing characters.
    EXPECT_EQ(find_parse_error("falsy"), (ParseError{ParseErrorKind::ExpectedIdent, 4}));
}

TEST(Document, ReparseAndNestedUseOnOneThread) {
    JsonDocument outer;
    ASSERT_TRUE(outer.parse("{\"a\": [\"x\\ty\", 2]}"));
    {
        // A second document while the first is alive takes a parser of its own.
        JsonDocument inner;
        ASSERT_TRUE(inner.parse("[\"zzzzzzzzzz\", \"q\"]"));
        EXPECT_EQ(canon(inner.root()), "[s7a7a7a7a7a7a7a7a7a7a,s71]");
    }
    // The outer tree is still read whole after the inner document is gone; the escaped \t renders
    // as byte 09.
    EXPECT_EQ(canon(outer.root()), "{s61:[s780979,i2]}");
    // A second parse on the same document replaces its tree, and a failed one returns false.
    ASSERT_TRUE(outer.parse("[]"));
    EXPECT_EQ(outer.root().size(), 0u);
    EXPECT_TRUE(outer.root().items().empty());
    EXPECT_FALSE(outer.parse("[1,]"));
}

// Documents on a thread read one after another, growing and shrinking, read
// back whole, also beside a document still alive from an earlier call.
TEST(Document, DocumentsOfChangingSizesOneAfterAnother) {
    // Puts n objects {"k":[i,"si"]} in one array, so the text grows with n and each item can be
    // checked by its index.
    auto document = [](std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i)
            text += (i ? ",{\"k\":[" : "{\"k\":[") + std::to_string(i) + ",\"s" + std::to_string(i) + "\"]}";
        return text + "]";
    };
    auto check = [](const JsonDocument& doc, std::size_t n) {
        ASSERT_EQ(doc.root().size(), n);
        std::size_t i = 0;
        for (JsonValue item : doc.root().items()) {
            ASSERT_EQ(item.size(), 1u);
            JsonMember member = *item.members().begin();
            ASSERT_EQ(member.key.text(), "k");
            auto values = member.value.items().begin();
            ASSERT_EQ((*values).as_int(), static_cast<std::int64_t>(i));
            ASSERT_EQ((*++values).text(), "s" + std::to_string(i));
            ++i;
        }
        ASSERT_EQ(i, n);
    };
    // Sizes go up and down, so a parser taken from the pool is reused for a smaller document and
    // must grow for a larger one.
    for (std::size_t n : {1000u, 10u, 20000u, 300u, 50000u}) {
        const std::string text = document(n);
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(text));
        check(doc, n);
    }
    // A large document stays alive while a small one is parsed and dropped beside it.
    const std::string big = document(30000), small = document(7);
    JsonDocument outer;
    ASSERT_TRUE(outer.parse(big));
    {
        JsonDocument inner;
        ASSERT_TRUE(inner.parse(small));
        check(inner, 7);
    }
    check(outer, 30000);
}

// Documents held on many threads at once each keep the parser whose tape they
// were read into, while the pool hands parsers given back by one thread to
// another, at sizes that grow past what a parser was made for and shrink again.
TEST(Document, ManyThreadsHoldingDocumentsAtOnce) {
    constexpr std::size_t THREADS = 8;
    // Each thread starts at a different place in sizes, so in any round the eight documents all
    // differ in size.
    const std::vector<std::size_t> sizes = {3, 2000, 40, 60000, 700, 5, 120000, 9000};
    auto document = [](std::size_t n, std::size_t tag) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i)
            text += std::format("{}[{},\"t{}-{}\"]", i ? "," : "", i, tag, i);
        return text + "]";
    };
    // Each round waits twice. The first wait comes after every thread has parsed, so all eight
    // documents are alive while each is checked. The second comes after the checks, so no document
    // is dropped, and its parser given back, until every thread has finished checking.
    std::barrier held(THREADS);
    // No gtest assertion is made on these threads; each keeps only its first failure as text,
    // which is checked after the joins.
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3 * sizes.size(); ++round) {
                const std::size_t n = sizes[(t + round) % sizes.size()];
                const std::string text = document(n, t);
                JsonDocument doc;
                const bool parsed = doc.parse(text);
                // Every thread holds its document while the others parse theirs.
                held.arrive_and_wait();
                // Each item is [i,"t<thread>-<i>"], so a tape read from another thread's document
                // would show the wrong tag or index.
                bool whole = parsed && doc.root().size() == n;
                std::size_t i = 0;
                for (auto item = doc.root().items().begin(); whole && i < n; ++item, ++i) {
                    auto pair = (*item).items().begin();
                    whole = (*pair).as_int() == static_cast<std::int64_t>(i) &&
                            (*++pair).text() == std::format("t{}-{}", t, i);
                }
                if (!whole && failures[t].empty())
                    failures[t] = std::format("round {}, {} items", round, n);
                held.arrive_and_wait();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < THREADS; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

// Documents of every kind of value that the fast parser takes.
const std::vector<std::string> TAPE_DOCUMENTS = {
    R"({"a": [1, -2.5e3, "x\u00e9\n", true, false, null], "b": {"c": {}, "d": []}, "e": 12345678901234567890})",
    R"([0, -0, 18446744073709551615, -9223372036854775808, "", {"k": "v", "k": [[[]]]}, [{}]])",
    "\"just a string\"",
    "-12.5e-3",
    "true",
    "[]",
    "{}",
};

// The tape read word by word gives what the DOM API gives.
TEST(Tape, ReadsWhatTheDomApiReads) {
    // The tape read word by word must give exactly what simdjson's DOM interface gives for the
    // same parse.
    const std::vector<std::string>& documents = TAPE_DOCUMENTS;
    for (const std::string& text : documents) {
        ParserLease lease;
        simdjson::dom::element doc;
        ASSERT_FALSE(lease.parse(text).get(doc)) << text;
        CanonBuilder b;
        std::string dom;
        ASSERT_EQ(DomWalk<CanonBuilder>(b).root(doc, dom), Outcome::Ok);
        EXPECT_EQ(tape_canon(dom_tape(lease.document()), Tape::ROOT), dom) << text;
    }
}

// The exact parser writes the tape the fast parser writes, narrow or wide
// (for documents beyond 4 GiB): read word by word, it gives what the exact
// parser reads, also for the documents only it takes.
TEST(Tape, TheExactParserWritesTheSameTape) {
    // Adds documents only the exact parser takes, a 23-digit integer beside -1e400 and a
    // 4300-digit integer, plus 200 nested arrays ending in {}.
    std::vector<std::string> documents = TAPE_DOCUMENTS;
    for (std::string only_exact : {"[12345678901234567890123, -1e400]"s, "[" + std::string(4300, '9') + "]"})
        documents.push_back(only_exact);
    documents.push_back(nested(200, "{}"));
    for (const std::string& text : documents) {
        for (bool wide : {false, true}) {
            // Each document is written both narrow and wide, then read back through tape_canon and
            // through JsonValue.
            TapeWriter writer(wide);
            TapeWriter::Value root;
            ASSERT_EQ(ExactParser<TapeWriter>(text, writer).parse(root), Outcome::Ok) << text;
            const Tape tape = writer.finish();
            const std::optional<std::string> expected = exact_parse(text);
            ASSERT_TRUE(expected) << text;
            EXPECT_EQ(tape_canon(tape, Tape::ROOT), *expected) << text;
            EXPECT_EQ(canon(JsonValue(tape, Tape::ROOT)), *expected) << text;
        }
    }
}

// A container's count saturates on the tape; past it the elements are counted.
TEST(Tape, CountsContainersPastTheSavedCount) {
    // 2^24 + 2 elements, each 0 in the array or "":0 in the object, read by the fast parser. The
    // array text is about 2n bytes, about 32 MiB, and the object text about 5n.
    constexpr std::size_t n = (std::size_t(1) << 24) + 2;
    std::string array = "[";
    array.reserve(2 * n + 2);
    for (std::size_t i = 0; i < n; ++i)
        array += i ? ",0" : "0";
    array += "]";
    std::string object = "{";
    for (std::size_t i = 0; i < n; ++i)
        object += i ? ",\"\":0" : "\"\":0";
    object += "}";
    for (const std::string* text : {&array, &object}) {
        ParserLease lease;
        simdjson::dom::element doc;
        ASSERT_FALSE(lease.parse(*text).get(doc));
        const Tape tape = dom_tape(lease.document());
        // count must still give the real n although the word's own count saturates, and after must
        // still step just past the closing word.
        EXPECT_EQ(tape.count(Tape::ROOT), n);
        EXPECT_EQ(tape.after(Tape::ROOT), tape.close(Tape::ROOT) + 1);
    }
}

// Well-formed documents that the fast parser cannot take: its rejection must
// not be read as proof, and the document must still parse.
TEST(FastParserRejection, IsNoProofForDocumentsOnlyTheExactParserTakes) {
    // Each goes past what the fast parser reads: doubles out of range, a huge exponent, integers
    // of 1083 characters, a fraction of 1100 digits, or a 4300-digit integer.
    const std::vector<std::string> documents = {
        "1e400",
        "[-1e400, 1]",
        "{\"a\": 1.7976931348623159e308}",
        "1e99999999999999999999",
        std::string(1083, '1'),
        "-" + std::string(1082, '1'),
        "1." + std::string(1100, '5'),
        "[" + std::string(4300, '9') + "]",
    };
    for (const std::string& text : documents) {
        // The fast parser's code for each of these must not count as proof of a malformed
        // document.
        EXPECT_FALSE(proves_malformed(fast_parser_code(text))) << text;
        JsonDocument doc;
        ParseError error;
        // With an error pointer, JsonDocument scans for a message once the fast parser proves a
        // document malformed; without one, it returns at once. Both ways must reach the exact
        // parser here and succeed.
        EXPECT_TRUE(doc.parse(text, &error)) << text;
        EXPECT_TRUE(doc.parse(text)) << text;
    }
}

// Mutations of well-formed documents: whatever the fast path accepts, the exact
// parser accepts with the same values, and the two together read exactly what
// the exact parser reads.
TEST(Differential, FastAndExactParsersAgreeOnMutatedDocuments) {
    const std::vector<std::string> seeds = {
        R"({"a": [1, -2.5e3, "x\u00e9\n", true, false, null], "b": {"c": {}, "d": []}, "e": 12345678901234567890123})",
        R"([0, -0, 1.0e-5, 1E+2, "\ud83d\ude00", "é€😀", {"k": "v", "k": [[[]]]}])",
        R"(  "just a string with \"escapes\" and \\ backslashes"  )",
        "[1e400, -1e400, 1e-400, 18446744073709551615, 9223372036854775808]",
        "-12.5e-3",
        "true",
        "false",
        "null",
        "[[[[[[1]]]]]]",
    };
    // The edit characters are JSON's own syntax, the blanks, control bytes, bytes that break
    // UTF-8, and a NUL, which is added with s so that it stays in the string.
    const std::string alphabet = "[]{}\",:0123456789-+.eE\\ntfrul \t\n\r\x01\x7f\xc3\xa9\xff\xed\xa0\x80u/ab"s + "\0"s;
    // A fixed seed, so a failing document comes back on every run.
    std::mt19937 rng(12345);
    int checked = 0, accepted = 0, fast_rejected = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string doc = seeds[rng() % seeds.size()];
        // Each round makes one to three inserts, deletions or overwrites at random positions.
        int edits = 1 + rng() % 3;
        for (int k = 0; k < edits; ++k) {
            std::size_t pos = doc.empty() ? 0 : rng() % (doc.size() + 1);
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0:
                    doc.insert(doc.begin() + pos, c);
                    break;
                case 1:
                    if (pos < doc.size())
                        doc.erase(pos, 1);
                    break;
                default:
                    if (pos < doc.size())
                        doc[pos] = c;
                    break;
            }
        }
        std::optional<std::string> fast = fast_parse(doc);
        std::optional<std::string> exact = exact_parse(doc);
        // A rejection that is taken as proof without the exact parser is one.
        if (!starts_with_bom(doc) && proves_malformed(fast_parser_code(doc))) {
            ASSERT_FALSE(exact.has_value()) << "document: " << doc;
        }
        // The fast path may leave a document to the exact parser (a float
        // beyond the double range), never accept one differently.
        if (fast)
            ASSERT_EQ(fast, exact) << "document: " << doc;
        else
            fast_rejected += exact.has_value();
        // parse_document, with both parsers, must read exactly what the exact parser reads,
        // including where the fast one gave up.
        ASSERT_EQ(full_parse(doc), exact) << "document: " << doc;
        // find_parse_error finds an error exactly when the exact parser refuses the document.
        EXPECT_EQ(exact.has_value(), !find_parse_error(doc).has_value()) << doc;
        ++checked;
        accepted += exact.has_value();
    }
    EXPECT_EQ(checked, 200000);
    // At least 1000 of the 200000 mutants must stay well formed, so the agreement checks are run
    // on accepted documents too.
    EXPECT_GT(accepted, 1000);
    // Only the few documents with an out-of-range float take the slow path.
    EXPECT_LT(fast_rejected, accepted / 2);
}

}  // namespace
