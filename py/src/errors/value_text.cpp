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

// The current exception, which no text may drop: to the check, when one runs.
void to_check() noexcept {
    if (FatalTexts* f = t_fatal_texts)
        f->take(fetch_exception());
}

// Whether an exact int has more decimal digits than the interpreter converts
// (sys.set_int_max_str_digits): 1 or 0, or -1 with the exception set. The
// limit is 0 (none) or at least 640 digits, so an int below 2**2120, which
// has at most 639, never meets it; a longer one has more than `limit` digits
// when its magnitude is at least 10**limit.
int beyond_digit_limit(PyObject* v) noexcept {
    const Py_ssize_t bytes = PyLong_AsNativeBytes(v, nullptr, 0, -1);
    if (bytes < 0)
        return -1;
    if (bytes <= 2120 / 8)
        return 0;
    int limit = 0;
    if (PyConfig_GetInt("int_max_str_digits", &limit) < 0)
        return -1;
    // It needs `bytes` bytes with a sign bit: 2**(8 * bytes - 9) <= |v| <
    // 2**(8 * bytes). Below 10**limit or at least it by those bounds alone
    // (30102 / 100000 and 30103 / 100000 are just below and just above
    // log10(2)), 10**limit is made only for an int within a few bits of it.
    if (limit <= 0)
        return 0;
    const long long bits = static_cast<long long>(bytes) * 8, scaled_limit = static_cast<long long>(limit) * 100000;
    if (bits * 30103 <= scaled_limit)
        return 0;
    if ((bits - 9) * 30102 >= scaled_limit)
        return 1;
    const PyRef ten = PyRef::steal(PyLong_FromLong(10));
    const PyRef digits = PyRef::steal(PyLong_FromLong(limit));
    const PyRef bound = ten && digits ? PyRef::steal(PyNumber_Power(ten.get(), digits.get(), Py_None)) : PyRef();
    const PyRef magnitude = bound ? PyRef::steal(PyNumber_Absolute(v)) : PyRef();
    return magnitude ? PyObject_RichCompareBool(magnitude.get(), bound.get(), Py_GE) : -1;
}

// The repr of obj: that of an exact built-in scalar straight from its type,
// as repr() would give it, but without its look at pending signals; any
// other's through repr(), after a look of the check's. Null with the
// exception set, or with none when an int has too many digits for a text.
PyRef repr_of(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    if (t == &PyLong_Type || t == &PyUnicode_Type || t == &PyFloat_Type || t == &PyBool_Type || t == &PyBytes_Type ||
        obj == Py_None) {
        // No user code runs in it, and its one failure of its own, an int
        // past the digit limit, is ruled out first. But a long int's
        // conversion looks at pending signals as it goes, even a one-digit
        // one: whatever else stops it is a handler's exception (or memory
        // running out), for the check, whatever its class.
        if (t == &PyLong_Type) {
            if (const int beyond = beyond_digit_limit(obj); beyond != 0) {
                if (beyond < 0)
                    to_check();
                return {};
            }
        }
        PyRef repr = PyRef::steal(t->tp_repr(obj));
        if (!repr)
            to_check();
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
