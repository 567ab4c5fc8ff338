#include "kestrum/error_record.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrum;

namespace {
PathSegment K(const char* s) { return PathSegment::key(s); }
PathSegment I(std::uint64_t i) { return PathSegment::index(i); }
}  // namespace

TEST(ErrorRecordText, PathTexts) {
    struct Row {
        std::vector<PathSegment> path;
        std::string text;
    };
    // The rows show the joining rule. A key gets a dot only when text already comes before it, so
    // an empty first key vanishes, and a trailing empty key after "a" leaves "a.". Keys are
    // inserted as written, so "a.b" as one key and "a", "b" as two keys give the same text.
    // Indices print in full, even at the uint64 maximum.
    std::vector<Row> rows = {
        {{}, ""},
        {{K("items"), I(3), K("name")}, "items[3].name"},
        {{I(0), I(2)}, "[0][2]"},
        {{I(1), K("a")}, "[1].a"},
        {{K("a"), I(0)}, "a[0]"},
        {{K("")}, ""},
        {{K(""), K("a")}, "a"},
        {{K("a"), K("")}, "a."},
        {{K("a.b")}, "a.b"},
        {{K("a"), K("b")}, "a.b"},
        {{K("x[0]")}, "x[0]"},
        {{I(std::numeric_limits<std::uint64_t>::max())}, "[18446744073709551615]"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(path_text(r.path), r.text);
}

TEST(ErrorRecordText, WithAndWithoutPath) {
    ErrorRecord at_field{{K("age")}, "int", "'x'", "int_type"};
    EXPECT_EQ(error_record_text(at_field), "at age: expected int, got 'x' [int_type]");

    ErrorRecord at_root{{}, "str", "1", "string_type"};
    EXPECT_EQ(error_record_text(at_root), "expected str, got 1 [string_type]");

    // The template follows the path text, not the number of segments.
    ErrorRecord empty_keys{{K(""), K("")}, "str", "1", "string_type"};
    EXPECT_EQ(error_record_text(empty_keys), "expected str, got 1 [string_type]");
}

TEST(ErrorRecordText, TextsAreInsertedUnchanged) {
    // Braces, a percent sign and brackets in the path, the expectation and the got text all come
    // through unchanged, so none of these texts is read as a format string.
    ErrorRecord r{{K("{a}")}, "one of {x}", "'%s [b]'", "literal_error"};
    EXPECT_EQ(error_record_text(r), "at {a}: expected one of {x}, got '%s [b]' [literal_error]");
}

TEST(ErrorRecordText, AppendsToTheSink) {
    // fmt_error_record appends after what the sink already holds, with no trailing newline of its
    // own.
    std::string out = "2 validation errors:\n";
    fmt_error_record(ErrorRecord{{I(1)}, "int", "None", "int_type"}, out);
    EXPECT_EQ(out, "2 validation errors:\nat [1]: expected int, got None [int_type]");
}
