// Operations whose bodies are not part of this build yet: they parse their
// arguments like the real ones, then say so rather than answer anything.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "pyref.hpp"
#include "validator/arguments.hpp"

namespace kestrum::py {

inline PyObject* not_available(std::string_view what) {
    PyErr_Format(PyExc_NotImplementedError, "%.*s is not implemented yet", static_cast<int>(what.size()),
                 what.data());
    return nullptr;
}

inline PyObject* parse_then_unavailable(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf,
                                        PyObject* kwnames, bool has_fail_fast = false) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments(desc, args, nargsf, kwnames, parsed))
            return nullptr;
        if (has_fail_fast && convert_fail_fast(parsed.slots[desc.positional.size()]) < 0)
            return nullptr;
        std::string name = desc.class_name.empty()
                               ? std::string(desc.function_name) + "()"
                               : std::string(desc.class_name) + "." + std::string(desc.function_name) + "()";
        return not_available(name);
    });
}

}  // namespace kestrum::py
