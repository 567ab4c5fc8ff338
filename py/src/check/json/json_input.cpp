#include "check/json/json_input.hpp"

namespace kestrum::py {

JsonInput json_input_bytes(PyObject* data) noexcept {
    if (PyUnicode_Check(data)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(data, &size);
        if (utf8)
            return {JsonInputKind::Document, {utf8, static_cast<std::size_t>(size)}};
        // Only a lone surrogate makes the encoding fail; anything else
        // (memory) is left for the caller to raise.
        if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            PyErr_Clear();
            return {JsonInputKind::NotUtf8, {}};
        }
        return {JsonInputKind::Failed, {}};
    }
    if (PyBytes_Check(data))
        return {JsonInputKind::Document, {PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data))}};
    return {JsonInputKind::WrongType, {}};
}

}  // namespace kestrum::py
