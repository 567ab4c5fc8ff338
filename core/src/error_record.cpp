/*
 * Turns record paths and error records into text. path_text writes the location, and
 * fmt_error_record appends the full message.
 */
#include "kestrum/error_record.hpp"

#include <charconv>

namespace kestrum {

bool PathSegment::operator==(const PathSegment& other) const noexcept {
    // Segments are equal only when they hold the same alternative. Then keys compare their text
    // and indices compare their position.
    if (v.index() != other.v.index())
        return false;
    if (const auto* k = std::get_if<Key>(&v))
        return k->text == std::get<Key>(other.v).text;
    return std::get<Index>(v).position == std::get<Index>(other.v).position;
}

std::string path_text(const std::vector<PathSegment>& path) {
    std::string out;
    for (const PathSegment& seg : path) {
        if (const auto* k = std::get_if<PathSegment::Key>(&seg.v)) {
            // A key is preceded by a dot except at the start. An index is never preceded by a dot:
            // Key a, Index 3, Key b gives "a[3].b".
            if (!out.empty())
                out += '.';
            out += k->text;
        } else {
            char digits[24];
            auto [end, ec] =
                std::to_chars(digits, digits + sizeof digits, std::get<PathSegment::Index>(seg.v).position);
            (void)ec;
            out += '[';
            out.append(digits, end);
            out += ']';
        }
    }
    return out;
}

void fmt_error_record(const ErrorRecord& record, std::string& out) {
    // The output has the form "at a[3]: expected X, got Y [code]". The "at ...: " prefix is left
    // out when the path is empty. Text is appended to out, which is not cleared first.
    std::string path = path_text(record.path);
    if (!path.empty()) {
        out += "at ";
        out += path;
        out += ": ";
    }
    out += "expected ";
    out += record.expected;
    out += ", got ";
    out += record.value;
    out += " [";
    out += record.code;
    out += ']';
}

std::string error_record_text(const ErrorRecord& record) {
    std::string out;
    fmt_error_record(record, out);
    return out;
}

}  // namespace kestrum
