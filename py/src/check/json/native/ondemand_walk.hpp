// The fast path: one walk over simdjson's on-demand parser that reads every
// value once and hands it to a builder. simdjson checks most of the grammar;
// the walk adds what it leaves to us (the nesting rule, the number fallback
// for big integers and out-of-range floats, trailing content after the root).
// A rejection carries no detail: the exact error comes from the exact parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "check/json/native/builder.hpp"
#include "check/json/native/number_text.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::json {

// Walks one on-demand document and hands each value to a builder B as it is read. B supplies Value
// and the make_, push_, open_ and close_ calls. Any false from the builder becomes BuilderFailed,
// which is kept apart from Malformed, the outcome of bad input.
template <class B>
class OndemandWalk {
public:
    using Value = typename B::Value;

    // `end` is the end of the document inside the padded buffer.
    OndemandWalk(B& builder, const char* end) noexcept : b_(builder), end_(end) {}

    // The root's type chooses the route, and containers start at level 1. Every root except a
    // number must pass the at_end check, so that only whitespace follows it. A number root judges
    // its own trailing bytes in fallback.
    Outcome root(simdjson::ondemand::document& doc, Value& out) {
        namespace od = simdjson::ondemand;
        od::json_type type;
        if (doc.type().get(type))
            return Outcome::Malformed;
        Outcome r;
        switch (type) {
        case od::json_type::array: {
            od::array a;
            if (doc.get_array().get(a))
                return Outcome::Malformed;
            r = array(a, 1, out);
            break;
        }
        case od::json_type::object: {
            od::object o;
            if (doc.get_object().get(o))
                return Outcome::Malformed;
            r = object(o, 1, out);
            break;
        }
        case od::json_type::number:
            // A number that went through the fallback is not consumed, so
            // at_end() cannot judge what follows it: number() does.
            return number(doc, true, out);
        case od::json_type::boolean:
            // simdjson compares only four bytes of a root false, so it takes
            // "fals" and any fifth byte: the token is judged whole here.
            if (!is_bool_token(raw_token(doc)))
                return Outcome::Malformed;
            r = scalar(doc, type, out);
            break;
        default:
            r = scalar(doc, type, out);
            break;
        }
        // at_end is only asked after a success, so a malformed value or a builder failure is
        // reported as such and not as trailing content.
        if (r == Outcome::Ok && !doc.at_end())
            return Outcome::Malformed;
        return r;
    }

private:
    static Outcome built(bool ok) noexcept { return ok ? Outcome::Ok : Outcome::BuilderFailed; }

    static std::string_view raw_token(simdjson::ondemand::value& v) noexcept { return v.raw_json_token(); }
    static std::string_view raw_token(simdjson::ondemand::document& d) noexcept {
        std::string_view s;
        if (d.raw_json_token().get(s))
            return {};
        return s;
    }

    // Nested containers run under stack::with_stack, as on the tape route. The level is passed
    // unchanged, and array and object hold it to the depth limit.
    Outcome value(simdjson::ondemand::value v, unsigned level, Value& out) {
        namespace od = simdjson::ondemand;
        od::json_type type;
        if (v.type().get(type))
            return Outcome::Malformed;
        switch (type) {
        case od::json_type::array: {
            od::array a;
            if (v.get_array().get(a))
                return Outcome::Malformed;
            return stack::with_stack([&] { return array(a, level, out); });
        }
        case od::json_type::object: {
            od::object o;
            if (v.get_object().get(o))
                return Outcome::Malformed;
            return stack::with_stack([&] { return object(o, level, out); });
        }
        case od::json_type::number:
            return number(v, false, out);
        default:
            return scalar(v, type, out);
        }
    }

    template <class Src>
    Outcome scalar(Src& src, simdjson::ondemand::json_type type, Value& out) {
        namespace od = simdjson::ondemand;
        switch (type) {
        case od::json_type::string: {
            std::string_view s;
            if (src.get_string().get(s))
                return Outcome::Malformed;
            // The string is passed as stable, so a builder that copies only unstable text, such as
            // TreeBuilder, keeps this view as it is and makes no copy.
            return built(b_.make_string(s, true, out));
        }
        case od::json_type::boolean: {
            bool x;
            if (src.get_bool().get(x))
                return Outcome::Malformed;
            return built(b_.make_bool(x, out));
        }
        case od::json_type::null: {
            bool is_null = false;
            if (src.is_null().get(is_null) || !is_null)
                return Outcome::Malformed;
            return built(b_.make_null(out));
        }
        default:  // unknown: a byte that cannot start a value
            return Outcome::Malformed;
        }
    }

    // The typed reader is chosen by the type simdjson reports. TRAILING_CONTENT rejects the number
    // outright. Every other error, and a big_integer (which sets no error), goes to the text
    // fallback. For example, 18446744073709551616 reports big_integer, fits neither int64 nor
    // uint64, and reaches make_big_int as text.
    template <class Src>
    Outcome number(Src& src, bool at_root, Value& out) {
        namespace od = simdjson::ondemand;
        od::number_type nt;
        simdjson::error_code e = src.get_number_type().get(nt);
        if (e == simdjson::TRAILING_CONTENT)
            return Outcome::Malformed;
        if (!e) {
            switch (nt) {
            case od::number_type::signed_integer: {
                std::int64_t x;
                e = src.get_int64().get(x);
                if (!e)
                    return built(b_.make_int(x, out));
                break;
            }
            case od::number_type::unsigned_integer: {
                std::uint64_t x;
                e = src.get_uint64().get(x);
                if (!e)
                    return built(b_.make_uint(x, out));
                break;
            }
            case od::number_type::floating_point_number: {
                double x;
                e = src.get_double().get(x);
                if (!e)
                    return built(b_.make_float(x, out));
                break;
            }
            case od::number_type::big_integer:
                break;
            }
            // A typed read can also report TRAILING_CONTENT, and that too is rejected rather than
            // retried from the text.
            if (e == simdjson::TRAILING_CONTENT)
                return Outcome::Malformed;
        }
        return fallback(raw_token(src), at_root, out);
    }

    // Big integers, floats that overflow, and the few numbers simdjson reads
    // only inside arrays: checked and converted from their text.
    Outcome fallback(std::string_view token, bool at_root, Value& out) {
        // The raw token can carry the whitespace after the number, so it is trimmed before
        // classify_number sees it and before the root scan starts.
        while (!token.empty() && is_ws(token.back()))
            token.remove_suffix(1);
        // For a root number, the bytes from the token's end to end_ must all be whitespace. For
        // example, "12 x" stops at 'x', which is short of end_, so it is Malformed.
        if (at_root) {
            const char* p = token.data() + token.size();
            while (p < end_ && is_ws(*p))
                ++p;
            if (p != end_)
                return Outcome::Malformed;
        }
        switch (classify_number(token)) {
        case NumberClass::Invalid:
            return Outcome::Malformed;
        case NumberClass::Float:
            return built(b_.make_float(float_from_text(token), out));
        case NumberClass::Integer:
            break;
        }
        // Integer text longer than MAX_INTEGER_TEXT is rejected even when it is well-formed, and
        // this check comes before any conversion is tried.
        if (token.size() > MAX_INTEGER_TEXT)
            return Outcome::Malformed;
        // The narrowest form is tried first: int64, then uint64, then text. "9223372036854775808"
        // does not fit int64 but does fit uint64, so it goes to make_uint.
        std::int64_t i;
        if (integer_fits_int64(token, i))
            return built(b_.make_int(i, out));
        std::uint64_t u;
        if (integer_fits_uint64(token, u))
            return built(b_.make_uint(u, out));
        return built(b_.make_big_int(token, out));
    }

    // is_bool_token is used only for a root boolean. It trims trailing whitespace, so "false "
    // passes, while "fals" and "falsy" fail.
    static bool is_bool_token(std::string_view token) noexcept {
        while (!token.empty() && is_ws(token.back()))
            token.remove_suffix(1);
        return token == "true" || token == "false";
    }

    static bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    Outcome array(simdjson::ondemand::array a, unsigned level, Value& out) {
        const std::size_t mark = b_.open_array();
        bool first = true;
        for (auto result : a) {
            // Depth is checked only when a first element appears, so an empty container is
            // accepted at any level. The root array is level 1, and each nesting adds one. A
            // non-empty container whose level is above JSON_DEPTH_LIMIT is Malformed.
            if (first && level > JSON_DEPTH_LIMIT)
                return Outcome::Malformed;
            first = false;
            simdjson::ondemand::value v;
            if (result.get(v))
                return Outcome::Malformed;
            Value item;
            if (Outcome r = value(v, level + 1, item); r != Outcome::Ok)
                return r;
            // The builder takes the item only after it is complete. On any failure the walk
            // returns at once, and its items are left on the builder's stack past the mark.
            if (!b_.push_item(std::move(item)))
                return Outcome::BuilderFailed;
        }
        return built(b_.close_array(mark, out));
    }

    // object follows the same depth rule and the same order as array. The key is unescaped before
    // its value is read, and it goes to the builder as stable, like a string.
    Outcome object(simdjson::ondemand::object o, unsigned level, Value& out) {
        const std::size_t mark = b_.open_object();
        bool first = true;
        for (auto result : o) {
            if (first && level > JSON_DEPTH_LIMIT)
                return Outcome::Malformed;
            first = false;
            simdjson::ondemand::field f;
            if (std::move(result).get(f))
                return Outcome::Malformed;
            std::string_view key;
            if (f.unescaped_key().get(key))
                return Outcome::Malformed;
            Value item;
            // f.value() is read in full before push_entry is called, so each entry holds the key
            // and a finished value together.
            if (Outcome r = value(f.value(), level + 1, item); r != Outcome::Ok)
                return r;
            if (!b_.push_entry(key, true, std::move(item)))
                return Outcome::BuilderFailed;
        }
        return built(b_.close_object(mark, out));
    }

    B& b_;
    const char* end_;
};

}  // namespace kestrum::json
