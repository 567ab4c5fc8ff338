#include "errors/quoted_text.hpp"

#include <cstdio>

#include "kestrum/unicode/properties.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::py {

std::string quoted_text(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes can still make it grow.
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = utf8::next_code_point(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                // continue skips the printability test below, so an escaped character is never
                // also appended as itself.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if ((c >= 0x20 && c < 0x7F) || (c >= 0x80 && unicode::is_printable(c) && !unicode::is_grapheme_extend(c))) {
            utf8::append(out, c);
        } else {
            char buf[16];
            int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrum::py
