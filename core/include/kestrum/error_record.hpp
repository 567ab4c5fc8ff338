// One failure found by a check: where in the value it lies, what was expected
// there, what was found, and its error code; and the text that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrum {

// One step of a path from the root of the value: a field, attribute or dict
// key, or a position in a list or tuple.
struct PathSegment {
    struct Key {
        std::string text;
    };
    struct Index {
        std::uint64_t position;
    };
    std::variant<Key, Index> v;

    static PathSegment key(std::string text) { return PathSegment{Key{std::move(text)}}; }
    static PathSegment index(std::uint64_t position) { return PathSegment{Index{position}}; }
    bool operator==(const PathSegment& other) const noexcept;
};

struct ErrorRecord {
    std::vector<PathSegment> path;  // empty: a failure at the root
    std::string expected;
    std::string value;
    std::string_view code;  // static text
};

// The path as it reads in a message: items[3].name, [0][2], [1].a.
std::string path_text(const std::vector<PathSegment>& path);

// Appends the record's text ("at {path}: expected {expected}, got {value} [{code}]",
// or without the "at" clause when the path text is empty) to out.
void fmt_error_record(const ErrorRecord& record, std::string& out);

// The record's text on its own.
std::string error_record_text(const ErrorRecord& record);

}  // namespace kestrum
