// The tests' reading of a document the fast parser took: simdjson's own DOM
// interface walks its tape and hands every value to a builder. The module
// reads the tape itself (the values of the checks, the objects of load); this
// reading, through simdjson's interface, is what the tests hold the exact
// parser and the tape reader to. The lease's parser keeps every rule itself
// (parser_lease.hpp), so nothing is added here.
#pragma once

#include <cstdint>
#include <string_view>

#include <simdjson.h>

#include "kestrum/json/builder.hpp"
#include "kestrum/json/parse_document.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::json {

template <class B>
class DomWalk {
public:
    using Value = typename B::Value;

    explicit DomWalk(B& builder) noexcept : b_(builder) {}

    Outcome root(simdjson::dom::element e, Value& out) { return value(e, out); }

private:
    static Outcome built(bool ok) noexcept { return ok ? Outcome::Ok : Outcome::BuilderFailed; }

    Outcome value(simdjson::dom::element e, Value& out) {
        using simdjson::dom::element_type;
        switch (e.type()) {
            case element_type::ARRAY:
                return stack::with_stack([&] { return array(e.get_array().value_unsafe(), out); });
            case element_type::OBJECT:
                return stack::with_stack([&] { return object(e.get_object().value_unsafe(), out); });
            case element_type::INT64:
                return built(b_.make_int(e.get_int64().value_unsafe(), out));
            case element_type::UINT64:
                return built(b_.make_uint(e.get_uint64().value_unsafe(), out));
            case element_type::DOUBLE:
                return built(b_.make_float(e.get_double().value_unsafe(), out));
            case element_type::STRING:
                return built(b_.make_string(e.get_string().value_unsafe(), true, out));
            case element_type::BOOL:
                return built(b_.make_bool(e.get_bool().value_unsafe(), out));
            case element_type::NULL_VALUE:
                return built(b_.make_null(out));
            case element_type::BIGINT:
                break;  // the lease's parser leaves such integers to the exact parser
        }
        return Outcome::Malformed;
    }

    Outcome array(simdjson::dom::array a, Value& out) {
        const std::size_t mark = b_.open_array();
        for (simdjson::dom::element child : a) {
            Value item;
            if (Outcome r = value(child, item); r != Outcome::Ok)
                return r;
            if (!b_.push_item(std::move(item)))
                return Outcome::BuilderFailed;
        }
        return built(b_.close_array(mark, out));
    }

    Outcome object(simdjson::dom::object o, Value& out) {
        const std::size_t mark = b_.open_object();
        for (simdjson::dom::key_value_pair field : o) {
            if (!b_.push_key(field.key, true))
                return Outcome::BuilderFailed;
            Value item;
            if (Outcome r = value(field.value, item); r != Outcome::Ok)
                return r;
            if (!b_.push_entry(field.key, true, std::move(item)))
                return Outcome::BuilderFailed;
        }
        return built(b_.close_object(mark, out));
    }

    B& b_;
};

// A document through a builder, the fast parser's documents read by DomWalk.
template <class B>
Outcome parse_document(std::string_view text, ParserLease& lease, B& builder, typename B::Value& out,
                       ParseError* error) {
    return parse_document(
        text, lease, builder, out, error,
        [&builder](simdjson::dom::element doc, typename B::Value& v) { return DomWalk<B>(builder).root(doc, v); });
}

}  // namespace kestrum::json
