// The builder that turns a parsed document straight into Python objects:
// None, bool, int (exact at any size), float, str (short ones through the
// string cache), list and dict. Pending elements wait on one stack of owned
// references; a closed list takes them over without further reference
// counting, with no look in between, so that no list with an empty slot is
// ever in a handler's reach. It looks at pending signals as it goes
// (SignalClock), also while a large object's dict is filled: a handler's
// exception fails the build.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pyref.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

class PythonBuilder {
public:
    static constexpr bool BUILDS = true;
    using Value = PyRef;

    PythonBuilder() = default;
    ~PythonBuilder() { clear(); }
    PythonBuilder(const PythonBuilder&) = delete;
    PythonBuilder& operator=(const PythonBuilder&) = delete;

    bool make_null(Value& out) noexcept {
        out = PyRef::borrow(Py_None);
        return true;
    }
    bool make_bool(bool b, Value& out) noexcept {
        out = PyRef::borrow(b ? Py_True : Py_False);
        return true;
    }
    bool make_int(std::int64_t i, Value& out) noexcept {
        out = PyRef::steal(PyLong_FromLongLong(i));
        return bool(out);
    }
    bool make_uint(std::uint64_t u, Value& out) noexcept {
        out = PyRef::steal(PyLong_FromUnsignedLongLong(u));
        return bool(out);
    }
    bool make_big_int(std::string_view text, Value& out);
    bool make_float(double d, Value& out) noexcept {
        out = PyRef::steal(PyFloat_FromDouble(d));
        return bool(out);
    }
    bool make_string(std::string_view utf8, bool stable, Value& out);

    std::size_t open_array() const noexcept { return stack_.size(); }
    std::size_t open_object() const noexcept { return stack_.size(); }
    bool push_item(Value&& v) {
        stack_.push_back(nullptr);
        stack_.back() = v.release();
        return signals_.tick();
    }
    bool push_key(std::string_view, bool) noexcept { return true; }
    bool push_entry(std::string_view key, bool stable, Value&& v);
    bool close_array(std::size_t mark, Value& out);
    bool close_object(std::size_t mark, Value& out);
    void clear() noexcept;

private:
    std::vector<PyObject*> stack_;  // owned references
    SignalClock signals_;
};

}  // namespace kestrum::py
