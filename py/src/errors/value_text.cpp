#include "errors/value_text.hpp"

#include "pyref.hpp"

namespace kestrum::py {

namespace {

// UTF-8 of a str; lone surrogates survive as U+FFFD (three per surrogate, one
// per byte of its surrogatepass encoding). Fails only when str() itself does.
bool utf8_of_str(PyObject* s, std::string& out) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(s, &size)) {
        out.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    PyErr_Clear();
    PyRef raw = PyRef::steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    if (!raw) {
        PyErr_Clear();
        return false;
    }
    PyRef fixed = PyRef::steal(
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
    if (!fixed) {
        PyErr_Clear();
        return false;
    }
    const char* data = PyUnicode_AsUTF8AndSize(fixed.get(), &size);
    if (!data) {
        PyErr_Clear();
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

std::string unprintable_text(PyObject* repr_result) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(repr_result)));
    std::string text;
    if (name && utf8_of_str(name.get(), text))
        return "<unprintable " + text + " object>";
    PyErr_Clear();
    return "<unprintable object>";
}

}  // namespace

std::string truncate_chars(std::string text, std::size_t n) {
    // Below 32 bytes no text can exceed the limits in use (40 and 80).
    if (text.size() < 32 && n >= 32)
        return text;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (chars == n) {
            text.resize(i);
            text += "...";
            return text;
        }
        ++chars;
    }
    return text;
}

std::string safe_repr(PyObject* obj) {
    PyRef repr = PyRef::steal(PyObject_Repr(obj));
    if (!repr) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    PyRef str = PyRef::steal(PyObject_Str(repr.get()));
    if (!str) {
        PyErr_WriteUnraisable(repr.get());
        return truncate_chars(unprintable_text(repr.get()), VALUE_TEXT_LIMIT);
    }
    std::string text;
    if (!utf8_of_str(str.get(), text))
        return "<unrepresentable>";
    return truncate_chars(std::move(text), VALUE_TEXT_LIMIT);
}

bool str_text(PyObject* obj, std::string& out) {
    PyRef s = PyRef::steal(PyObject_Str(obj));
    if (!s) {
        PyErr_Clear();
        return false;
    }
    return utf8_of_str(s.get(), out);
}

std::string class_display_name(PyObject* cls) {
    PyRef name = PyRef::steal(PyObject_GetAttrString(cls, "__name__"));
    if (!name) {
        PyErr_Clear();
        return safe_repr(cls);
    }
    if (PyUnicode_Check(name.get())) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size))
            return std::string(data, static_cast<std::size_t>(size));
        PyErr_Clear();
    }
    return safe_repr(cls);
}

std::string type_qualname(PyObject* obj) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (name) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size))
            return std::string(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    return "<failed to extract type name>";
}

std::nullptr_t set_not_instance_error(PyObject* obj, const char* expected) {
    if (obj == Py_None)
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    else
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_qualname(obj).c_str(),
                     expected);
    return nullptr;
}

}  // namespace kestrum::py
