// A plain recursive-descent JSON parser that knows the exact message and byte
// of every error. It is the slow path: after the fast parser has rejected a
// document it finds the first error in document order, and it converts the
// rare documents that the fast parser cannot take at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrum/json/builder.hpp"
#include "kestrum/json/number_text.hpp"
#include "kestrum/json/parse_error.hpp"
#include "kestrum/stack.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::json {

template <class B>
class ExactParser {
public:
    using Value = typename B::Value;

    ExactParser(std::string_view text, B& builder) noexcept
        : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), b_(builder) {}

    // The whole document: one value between optional whitespace.
    Outcome parse(Value& out) {
        skip_ws();
        if (i_ == n_)
            return fail(ParseErrorKind::EofWhileParsingValue, n_);
        if (Outcome r = value(1, out); r != Outcome::Ok)
            return r;
        skip_ws();
        if (i_ != n_)
            return fail(ParseErrorKind::TrailingCharacters, i_);
        return Outcome::Ok;
    }

    // Meaningful after parse answered Malformed.
    const ParseError& error() const noexcept { return error_; }

private:
    Outcome fail(ParseErrorKind kind, std::size_t at) noexcept {
        error_ = ParseError{kind, at};
        return Outcome::Malformed;
    }
    static Outcome built(bool ok) noexcept { return ok ? Outcome::Ok : Outcome::BuilderFailed; }
    static bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

    void skip_ws() noexcept {
        while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r'))
            ++i_;
    }

    // i_ is at the first byte of a value (not at the end).
    Outcome value(unsigned level, Value& out) {
        switch (p_[i_]) {
            case '"': {
                std::string_view s;
                bool stable = false;
                if (Outcome r = string(s, stable); r != Outcome::Ok)
                    return r;
                return built(b_.make_string(s, stable, out));
            }
            case '[':
                return stack::with_stack([&] { return array(level, out); });
            case '{':
                return stack::with_stack([&] { return object(level, out); });
            case 't':
                if (Outcome r = ident("rue"); r != Outcome::Ok)
                    return r;
                return built(b_.make_bool(true, out));
            case 'f':
                if (Outcome r = ident("alse"); r != Outcome::Ok)
                    return r;
                return built(b_.make_bool(false, out));
            case 'n':
                if (Outcome r = ident("ull"); r != Outcome::Ok)
                    return r;
                return built(b_.make_null(out));
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return number(out);
            default:
                return fail(ParseErrorKind::ExpectedValue, i_);
        }
    }

    Outcome ident(std::string_view rest) noexcept {
        std::size_t j = i_ + 1;
        for (char c : rest) {
            if (j == n_)
                return fail(ParseErrorKind::EofWhileParsingValue, n_);
            if (p_[j] != static_cast<unsigned char>(c))
                return fail(ParseErrorKind::ExpectedIdent, j);
            ++j;
        }
        i_ = j;
        return Outcome::Ok;
    }

    Outcome number(Value& out) {
        const std::size_t start = i_;
        std::size_t j = i_;
        if (p_[j] == '-') {
            ++j;
            if (j == n_)
                return fail(ParseErrorKind::EofWhileParsingValue, n_);
            if (!is_digit(p_[j]))
                return fail(ParseErrorKind::InvalidNumber, j);
        }
        if (p_[j] == '0') {
            ++j;
            if (j < n_ && is_digit(p_[j]))
                return fail(ParseErrorKind::InvalidNumber, j);
        } else {
            while (j < n_ && is_digit(p_[j]))
                ++j;
        }
        bool is_float = false;
        if (j < n_ && p_[j] == '.') {
            ++j;
            if (j == n_ || !is_digit(p_[j]))
                return fail(ParseErrorKind::InvalidNumber, j);
            while (j < n_ && is_digit(p_[j]))
                ++j;
            is_float = true;
        }
        if (j < n_ && (p_[j] == 'e' || p_[j] == 'E')) {
            ++j;
            if (j < n_ && (p_[j] == '+' || p_[j] == '-'))
                ++j;
            if (j == n_ || !is_digit(p_[j]))
                return fail(ParseErrorKind::InvalidNumber, j);
            while (j < n_ && is_digit(p_[j]))
                ++j;
            is_float = true;
        }
        if (!is_float && j - start > MAX_INTEGER_TEXT)
            return fail(ParseErrorKind::NumberOutOfRange, start + MAX_INTEGER_TEXT + 1);
        i_ = j;
        if constexpr (!B::BUILDS) {
            return Outcome::Ok;
        } else {
            std::string_view text(reinterpret_cast<const char*>(p_) + start, j - start);
            if (is_float)
                return built(b_.make_float(float_from_text(text), out));
            std::int64_t i;
            if (integer_fits_int64(text, i))
                return built(b_.make_int(i, out));
            std::uint64_t u;
            if (integer_fits_uint64(text, u))
                return built(b_.make_uint(u, out));
            return built(b_.make_big_int(text, out));
        }
    }

    // i_ is at the opening quote. On success `out` is the text with escapes
    // resolved: a view of the document (stable) or of scratch_ (not stable).
    Outcome string(std::string_view& out, bool& stable) {
        const std::size_t start = i_ + 1;
        std::size_t j = start;
        std::size_t chunk = start;
        bool escaped = false;
        scratch_.clear();
        for (;;) {
            if (j == n_)
                return fail(ParseErrorKind::EofWhileParsingString, n_);
            const unsigned char c = p_[j];
            if (c == '"')
                break;
            if (c == '\\') {
                scratch_.append(reinterpret_cast<const char*>(p_) + chunk, j - chunk);
                escaped = true;
                ++j;
                if (j == n_)
                    return fail(ParseErrorKind::EofWhileParsingString, n_);
                switch (p_[j]) {
                    case '"':
                        scratch_ += '"';
                        break;
                    case '\\':
                        scratch_ += '\\';
                        break;
                    case '/':
                        scratch_ += '/';
                        break;
                    case 'b':
                        scratch_ += '\b';
                        break;
                    case 'f':
                        scratch_ += '\f';
                        break;
                    case 'n':
                        scratch_ += '\n';
                        break;
                    case 'r':
                        scratch_ += '\r';
                        break;
                    case 't':
                        scratch_ += '\t';
                        break;
                    case 'u':
                        if (Outcome r = unicode_escape(j); r != Outcome::Ok)
                            return r;
                        break;
                    default:
                        return fail(ParseErrorKind::InvalidEscape, j);
                }
                ++j;
                chunk = j;
                continue;
            }
            if (c < 0x20)
                return fail(ParseErrorKind::ControlCharacterWhileParsingString, j);
            ++j;
        }
        // Bytes outside UTF-8 are only looked for once the string is otherwise
        // well formed up to its closing quote.
        std::string_view raw(reinterpret_cast<const char*>(p_) + start, j - start);
        if (std::size_t bad = utf8::first_invalid(raw); bad != raw.size())
            return fail(ParseErrorKind::InvalidUnicodeCodePoint, start + bad);
        i_ = j + 1;
        if (!escaped) {
            out = raw;
            stable = true;
        } else {
            scratch_.append(reinterpret_cast<const char*>(p_) + chunk, j - chunk);
            out = scratch_;
            stable = false;
        }
        return Outcome::Ok;
    }

    // The four hex digits after the 'u' at `at`; `at` moves to the last one.
    Outcome hex4(std::size_t& at, std::uint32_t& code) noexcept {
        if (at + 5 > n_)
            return fail(ParseErrorKind::EofWhileParsingString, n_);
        code = 0;
        for (int k = 0; k < 4; ++k) {
            ++at;
            const unsigned char c = p_[at];
            std::uint32_t h;
            if (c >= '0' && c <= '9')
                h = c - '0';
            else if (c >= 'a' && c <= 'f')
                h = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                h = c - 'A' + 10;
            else
                return fail(ParseErrorKind::InvalidEscape, at);
            code = code * 16 + h;
        }
        return Outcome::Ok;
    }

    // j is at the 'u' of an escape; on success it is at the escape's last byte.
    Outcome unicode_escape(std::size_t& j) {
        std::uint32_t code;
        if (Outcome r = hex4(j, code); r != Outcome::Ok)
            return r;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail(ParseErrorKind::LoneLeadingSurrogateInHexEscape, j);
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (j + 3 <= n_ && p_[j + 1] == '\\' && p_[j + 2] == 'u') {
                j += 2;
                std::uint32_t low;
                if (Outcome r = hex4(j, low); r != Outcome::Ok)
                    return r;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail(ParseErrorKind::LoneLeadingSurrogateInHexEscape, j);
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (j + 3 <= n_ && p_[j + 1] == '\\') {
                return fail(ParseErrorKind::UnexpectedEndOfHexEscape, j + 2);
            } else {
                return fail(ParseErrorKind::UnexpectedEndOfHexEscape, j + 1);
            }
        }
        utf8::append(scratch_, code);
        return Outcome::Ok;
    }

    // i_ is at the opening byte of a list or an object whose closing byte is
    // `close`. On success i_ is at its first member, or past the closing byte
    // of an empty one (`closed`).
    Outcome open(unsigned char close, ParseErrorKind eof, bool& closed) noexcept {
        ++i_;
        skip_ws();
        if (i_ == n_)
            return fail(eof, n_);
        closed = p_[i_] == close;
        if (closed)
            ++i_;
        return Outcome::Ok;
    }

    // i_ is just past a member of a list or an object whose closing byte is
    // `close`. Either the container ends here (`closed`, i_ past the closing
    // byte), or a comma follows and i_ is at the first byte of the next member.
    Outcome after_member(unsigned char close, ParseErrorKind eof, ParseErrorKind no_comma, bool& closed) noexcept {
        skip_ws();
        if (i_ == n_)
            return fail(eof, n_);
        closed = p_[i_] == close;
        if (closed) {
            ++i_;
            return Outcome::Ok;
        }
        if (p_[i_] != ',')
            return fail(no_comma, i_);
        ++i_;
        skip_ws();
        if (i_ == n_)
            return fail(ParseErrorKind::EofWhileParsingValue, n_);
        if (p_[i_] == close)
            return fail(ParseErrorKind::TrailingComma, i_);
        return Outcome::Ok;
    }

    // i_ is at '['.
    Outcome array(unsigned level, Value& out) {
        bool closed = false;
        if (Outcome r = open(']', ParseErrorKind::EofWhileParsingList, closed); r != Outcome::Ok)
            return r;
        const std::size_t mark = b_.open_array();
        if (closed)
            return built(b_.close_array(mark, out));
        if (level > JSON_DEPTH_LIMIT)
            return fail(ParseErrorKind::RecursionLimitExceeded, i_);
        for (;;) {
            Value item;
            if (Outcome r = value(level + 1, item); r != Outcome::Ok)
                return r;
            if (!b_.push_item(std::move(item)))
                return Outcome::BuilderFailed;
            if (Outcome r = after_member(']', ParseErrorKind::EofWhileParsingList,
                                         ParseErrorKind::ExpectedListCommaOrEnd, closed);
                r != Outcome::Ok)
                return r;
            if (closed)
                return built(b_.close_array(mark, out));
        }
    }

    // i_ is at '{'. The key and its colon are read before the nesting rule
    // looks at the first value.
    Outcome object(unsigned level, Value& out) {
        bool closed = false;
        if (Outcome r = open('}', ParseErrorKind::EofWhileParsingObject, closed); r != Outcome::Ok)
            return r;
        const std::size_t mark = b_.open_object();
        if (closed)
            return built(b_.close_object(mark, out));
        if (p_[i_] != '"')
            return fail(ParseErrorKind::KeyMustBeAString, i_);
        std::string key_copy;
        for (bool first = true;; first = false) {
            std::string_view key;
            bool stable = false;
            if (Outcome r = string(key, stable); r != Outcome::Ok)
                return r;
            if (!stable && B::BUILDS) {
                key_copy.assign(key);  // the value's strings reuse scratch_
                key = key_copy;
            }
            skip_ws();
            if (i_ == n_)
                return fail(ParseErrorKind::EofWhileParsingObject, n_);
            if (p_[i_] != ':')
                return fail(ParseErrorKind::ExpectedColon, i_);
            ++i_;
            skip_ws();
            if (i_ == n_)
                return fail(ParseErrorKind::EofWhileParsingValue, n_);
            if (first && level > JSON_DEPTH_LIMIT)
                return fail(ParseErrorKind::RecursionLimitExceeded, i_);
            if (!b_.push_key(key, stable))
                return Outcome::BuilderFailed;
            Value item;
            if (Outcome r = value(level + 1, item); r != Outcome::Ok)
                return r;
            if (!b_.push_entry(key, stable, std::move(item)))
                return Outcome::BuilderFailed;
            if (Outcome r = after_member('}', ParseErrorKind::EofWhileParsingObject,
                                         ParseErrorKind::ExpectedObjectCommaOrEnd, closed);
                r != Outcome::Ok)
                return r;
            if (closed)
                return built(b_.close_object(mark, out));
            if (p_[i_] != '"')
                return fail(ParseErrorKind::KeyMustBeAString, i_);
        }
    }

    const unsigned char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    B& b_;
    std::string scratch_;
    ParseError error_;
};

// The first error of `text` in document order, or nothing when it is well formed.
std::optional<ParseError> find_parse_error(std::string_view text);
// The same, asking go_on as it goes (builder.hpp): Malformed with the first
// error in *error, Ok for a well-formed document, or BuilderFailed when
// go_on stopped the scan.
Outcome scan_for_error(std::string_view text, ParseError& error, GoOn go_on);

}  // namespace kestrum::json
