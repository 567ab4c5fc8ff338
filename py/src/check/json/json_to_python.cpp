#include "check/json/json_to_python.hpp"

#include "check/json/json_input.hpp"
#include "check/json/python_builder.hpp"
#include "exception/validation_error.hpp"
#include "kestrum/json/number_text.hpp"
#include "kestrum/json/parse_document.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

constexpr const char* LONE_SURROGATE = "input string is not valid UTF-8 (contains a lone surrogate)";

PyRef tree_to_python(const json::JsonValue& value) {
    using json::JsonKind;
    switch (value.kind()) {
        case JsonKind::Null:
            return PyRef::borrow(Py_None);
        case JsonKind::Bool:
            return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case JsonKind::Int:
            return PyRef::steal(PyLong_FromLongLong(value.as_int()));
        case JsonKind::BigInt:
            return int_from_decimal_text(value.text());
        case JsonKind::Float:
            return PyRef::steal(PyFloat_FromDouble(value.as_float()));
        case JsonKind::Str: {
            std::string_view s = value.text();
            return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
        }
        case JsonKind::Array: {
            auto items = value.items();
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
            if (!list)
                return {};
            for (std::size_t i = 0; i < items.size(); ++i) {
                PyRef item = stack::with_stack([&] { return tree_to_python(items[i]); });
                if (!item)
                    return {};
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
            }
            return list;
        }
        case JsonKind::Object: {
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict)
                return {};
            // Value first, then key: a repeated key ends with its last value at
            // the place of its first occurrence.
            for (const json::JsonEntry& entry : value.entries()) {
                PyRef item = stack::with_stack([&] { return tree_to_python(entry.value); });
                if (!item)
                    return {};
                PyRef key = PyRef::steal(
                    PyUnicode_FromStringAndSize(entry.key.data(), static_cast<Py_ssize_t>(entry.key.size())));
                if (!key || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0)
                    return {};
            }
            return dict;
        }
    }
    PyErr_SetString(PyExc_SystemError, "unknown JSON value kind");
    return {};
}

}  // namespace

PyRef int_from_decimal_text(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::vector<std::uint8_t> bytes = json::decimal_to_le_bytes(text);
    PyRef magnitude = PyRef::steal(PyLong_FromUnsignedNativeBytes(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                                                  Py_ASNATIVEBYTES_LITTLE_ENDIAN));
    if (!magnitude || !negative)
        return magnitude;
    return PyRef::steal(PyNumber_Negative(magnitude.get()));
}

void raise_malformed_json(std::string_view document, const json::ParseError& error) {
    raise_exception(json_invalid_error(json::parse_error_text(document, error)));
}

PyRef json_value_to_python(const json::JsonValue& value) {
    return guarded(PyRef(), [&] { return tree_to_python(value); });
}

PyRef parse_json_to_python(PyObject* data) {
    return guarded(PyRef(), [&]() -> PyRef {
        JsonInput input = json_input_bytes(data);
        switch (input.kind) {
            case JsonInputKind::Document:
                break;
            case JsonInputKind::WrongType:
                PyErr_SetString(PyExc_TypeError, "JSON input must be a str or bytes object");
                return {};
            case JsonInputKind::NotUtf8:
                raise_exception(json_invalid_error(LONE_SURROGATE));
                return {};
            case JsonInputKind::Failed:
                return {};
        }
        json::ParserLease lease;
        PythonBuilder builder;
        PyRef out;
        json::ParseError error;
        switch (json::parse_document(input.bytes, lease, builder, out, &error)) {
            case json::Outcome::Ok:
                return out;
            case json::Outcome::BuilderFailed:
                return {};
            case json::Outcome::Malformed:
                break;
        }
        raise_malformed_json(input.bytes, error);
        return {};
    });
}

}  // namespace kestrum::py
