// The frame of the walk: fatal exceptions, value texts, record builders and
// the quoted form of a text.
#include <algorithm>
#include <cstdio>

#include "check/walk/walk_context.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

struct CodeRange {
    char32_t lo, hi;
};

constexpr CodeRange GRAPHEME_EXTEND[] = {
#include "check/walk/grapheme_extend.inc"
};

bool is_grapheme_extend(char32_t c) noexcept {
    auto it = std::upper_bound(std::begin(GRAPHEME_EXTEND), std::end(GRAPHEME_EXTEND), c,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(GRAPHEME_EXTEND) && c <= (it - 1)->hi;
}

// The next code point of UTF-8 text at i; an invalid byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += n;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

WalkContext make_walk_context(const std::vector<PyRef>& pool, const std::vector<SchemaNode>& definitions,
                              const Precompute& tables, CheckState& state, WalkMode mode) noexcept {
    return WalkContext{pool.data(),           pool.size(),         definitions.data(), definitions.size(),
                       &tables.record_keys,   &tables.literal_indexes, &tables.regexes, &state.guard,
                       &state.fatal,          &state.stop,          mode};
}

bool is_fatal(PyObject* exception) noexcept {
    return !PyErr_GivenExceptionMatches(exception, PyExc_Exception) ||
           PyErr_GivenExceptionMatches(exception, PyExc_MemoryError) ||
           PyErr_GivenExceptionMatches(exception, PyExc_RecursionError);
}

void record_fatal(PyRef exception, const WalkContext& ctx) noexcept {
    if (!ctx.fatal->exception)
        ctx.fatal->exception = std::move(exception);
    *ctx.stop = 1;
}

bool fold_python_result(int outcome, const WalkContext& ctx) noexcept {
    if (outcome >= 0)
        return outcome == 1;
    PyRef exc = fetch_exception();
    if (exc && is_fatal(exc.get()))
        record_fatal(std::move(exc), ctx);
    return false;
}

void record_current_as_fatal(const WalkContext& ctx) noexcept {
    PyRef exc = fetch_exception();
    if (!exc)
        exc = PyRef::steal(PyObject_CallOneArg(PyExc_SystemError, Py_None));
    record_fatal(std::move(exc), ctx);
}

PyRef input_as_python(InputValue input) {
    if (input.is_native())
        return PyRef::borrow(input.object());
    return json_value_to_python(input.json_value());
}

std::string value_text(InputValue input) {
    if (input.is_native())
        return safe_repr(input.object());
    PyRef obj = json_value_to_python(input.json_value());
    if (!obj) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    return safe_repr(obj.get());
}

WalkRecord make_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path) {
    WalkRecord r{ErrorRecord{path, std::string(expected), {}, code}, {}, nullptr};
    if (input.is_native())
        r.pending = PyRef::borrow(input.object());
    else
        r.pending_json = &input.json_value();
    return r;
}

std::vector<ErrorRecord> finish_records(Errors& errors) {
    std::vector<ErrorRecord> out;
    out.reserve(errors.size());
    for (WalkRecord& w : errors) {
        if (w.pending)
            w.record.value = value_text(InputValue::native(w.pending.get()));
        else if (w.pending_json)
            w.record.value = value_text(InputValue::json(*w.pending_json));
        out.push_back(std::move(w.record));
    }
    return out;
}

void push_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path,
                       WalkMode mode, Errors& errors) {
    if (mode != WalkMode::MembershipOnly)
        errors.push_back(make_error_record(code, expected, input, path));
}

bool record_type_mismatch(bool result, const SchemaNode& node, InputValue input, const Path& path, WalkMode mode,
                          Errors& errors) {
    if (result || mode == WalkMode::MembershipOnly)
        return result;
    errors.push_back(make_error_record(error_code(node), kind_name(node), input, path));
    return false;
}

void record_length_mismatch(std::string_view code, std::string_view name, std::uint64_t n, bool has_rest,
                            InputValue input, const Path& path, WalkMode mode, Errors& errors) {
    if (mode == WalkMode::MembershipOnly)
        return;
    std::string expected(name);
    expected += has_rest ? " of length at least " : " of length ";
    expected += std::to_string(n);
    errors.push_back(make_error_record(code, expected, input, path));
}

WalkRecord make_keyed_error_record(const Path& path, std::string key, std::string_view code, std::string expected,
                                   std::string value) {
    WalkRecord r{ErrorRecord{path, std::move(expected), std::move(value), code}, {}, nullptr};
    r.record.path.push_back(PathSegment::key(std::move(key)));
    return r;
}

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c == ' ' || (c >= 0x21 && c < 0x7F) ||
            (c >= 0x80 && Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c)) && !is_grapheme_extend(c))) {
            append_utf8(out, c);
        } else {
            char buf[16];
            int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    out += '"';
    return out;
}

bool str_text(PyObject* obj, std::string& out) {
    PyRef s = PyRef::steal(PyObject_Str(obj));
    if (!s) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(s.get(), &size)) {
        out.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    PyErr_Clear();
    // Lone surrogates: through their surrogatepass bytes, each byte becoming U+FFFD.
    PyRef raw = PyRef::steal(PyUnicode_AsEncodedString(s.get(), "utf-8", "surrogatepass"));
    PyRef fixed = raw ? PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()),
                                                          "replace"))
                      : PyRef();
    const char* data = fixed ? PyUnicode_AsUTF8AndSize(fixed.get(), &size) : nullptr;
    if (!data) {
        PyErr_Clear();
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

}  // namespace kestrum::py
