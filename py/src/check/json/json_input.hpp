// Which Python objects are JSON documents, and their bytes: a str (subclasses
// too) as its UTF-8 encoding, a bytes object (subclasses too) as it is.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

namespace kestrum::py {

enum class JsonInputKind : std::uint8_t {
    Document,   // bytes holds the document
    NotUtf8,    // a str holding a lone surrogate; no exception is left set
    WrongType,  // neither str nor bytes; no exception is left set
    Failed,     // encoding the str failed otherwise (memory): the exception is set
};

struct JsonInput {
    JsonInputKind kind = JsonInputKind::WrongType;
    // Borrowed from `data`: valid while the object lives.
    std::string_view bytes;
};

JsonInput json_input_bytes(PyObject* data) noexcept;

}  // namespace kestrum::py
