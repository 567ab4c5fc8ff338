#include "errors/value_text.hpp"

#include "pyref.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

namespace {

constinit thread_local FatalTexts* t_fatal_texts [[gnu::tls_model("initial-exec")]] = nullptr;

// Before a call that looks at pending signals itself (repr(), str(), an
// attribute lookup): a check's look first, so that a handler's exception
// reaches the check rather than the text.
void look_first() noexcept {
    if (FatalTexts* f = t_fatal_texts; f && !look_at_signals())
        f->take(fetch_exception());
}

// The repr of obj: that of an exact built-in scalar straight from its type,
// as repr() would give it, but without its look at pending signals; any
// other's through repr(), after a look of the check's. Null with the
// exception set.
PyRef repr_of(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    if (t == &PyLong_Type || t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyBool_Type || t == &PyBytes_Type ||
        obj == Py_None) {
        PyRef repr = PyRef::steal(t->tp_repr(obj));
        // No user code runs in it, but a long int's conversion looks at pending
        // signals as it goes: what else than an Exception stops it is a
        // handler's, for the check.
        if (FatalTexts* f = t_fatal_texts; !repr && f && !PyErr_ExceptionMatches(PyExc_Exception))
            f->take(fetch_exception());
        return repr;
    }
    look_first();
    return PyRef::steal(PyObject_Repr(obj));
}

// str(obj): an exact str is its own; any other through str().
PyRef str_of(PyObject* obj) noexcept {
    if (PyUnicode_CheckExact(obj))
        return PyRef::borrow(obj);
    look_first();
    return PyRef::steal(PyObject_Str(obj));
}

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
    PyRef fixed =
        PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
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

std::string unprintable_text(PyObject* result) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(result)));
    std::string text;
    if (name && utf8_of_str(name.get(), text))
        return "<unprintable " + text + " object>";
    PyErr_Clear();
    return "<unprintable object>";
}

// The text of a str that __repr__ or __str__ returned, printed once more
// through str(), where a str subclass may run its own __str__. When that
// raises, the exception goes to the unraisable hook, since a text never
// fails, and the text names the result's type. False only when the UTF-8
// conversion itself fails.
bool printed_text(PyObject* result, std::string& out) {
    PyRef str = str_of(result);
    if (!str) {
        PyErr_WriteUnraisable(result);
        out = unprintable_text(result);
        return true;
    }
    return utf8_of_str(str.get(), out);
}

// str(obj), or null with the exception dropped.
PyRef str_or_null(PyObject* obj) noexcept {
    PyRef s = str_of(obj);
    if (!s)
        PyErr_Clear();
    return s;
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

FatalTexts::FatalTexts(Sink sink, void* context) noexcept : sink_(sink), context_(context), outer_(t_fatal_texts) {
    t_fatal_texts = this;
}

FatalTexts::~FatalTexts() { t_fatal_texts = outer_; }

std::string safe_repr(PyObject* obj) {
    PyRef repr = repr_of(obj);
    if (!repr) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    std::string text;
    if (!printed_text(repr.get(), text))
        return "<unrepresentable>";
    return truncate_chars(std::move(text), VALUE_TEXT_LIMIT);
}

bool str_text(PyObject* obj, std::string& out) {
    PyRef s = str_or_null(obj);
    return s && utf8_of_str(s.get(), out);
}

bool printed_str_text(PyObject* obj, std::string& out) {
    PyRef s = str_or_null(obj);
    return s && printed_text(s.get(), out);
}

std::string class_display_name(PyObject* cls) {
    look_first();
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
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_qualname(obj).c_str(), expected);
    return nullptr;
}

}  // namespace kestrum::py
