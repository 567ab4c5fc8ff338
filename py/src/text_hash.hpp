// Hashing for tables keyed by text: every such table in the module (undeclared
// keys of a JSON object, the path texts of error records, compiled patterns)
// hashes with the interpreter's own keyed hash, whose key is secret to the
// process, so that no client can choose texts that all land in one bucket
// and make a check quadratic.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace kestrum::py {

// The interpreter's hash of the bytes (that of a bytes object of them). It
// reads only the process's hash key, so it needs no thread state.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return static_cast<std::size_t>(Py_HashBuffer(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
};

struct TextEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace kestrum::py
