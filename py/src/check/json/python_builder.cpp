#include "check/json/python_builder.hpp"

#include "check/json/json_to_python.hpp"
#include "check/json/string_cache.hpp"

namespace kestrum::py {

bool PythonBuilder::make_big_int(std::string_view text, Value& out) {
    out = int_from_decimal_text(text);
    return bool(out);
}

bool PythonBuilder::make_string(std::string_view utf8, bool, Value& out) {
    out = cached_str(utf8);
    return bool(out);
}

bool PythonBuilder::push_entry(std::string_view key, bool, Value&& v) {
    PyRef k = cached_str(key);
    if (!k)
        return false;
    stack_.push_back(nullptr);
    stack_.back() = k.release();
    stack_.push_back(nullptr);
    stack_.back() = v.release();
    return signals_.tick();
}

bool PythonBuilder::close_array(std::size_t mark, Value& out) {
    const std::size_t n = stack_.size() - mark;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), stack_[mark + i]);
    stack_.resize(mark);
    out = PyRef::steal(list);
    return true;
}

bool PythonBuilder::close_object(std::size_t mark, Value& out) {
    // Sized for its entries up front, so that it never grows while filled.
    PyRef dict = PyRef::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>((stack_.size() - mark) / 2)));
    if (!dict)
        return false;
    // In document order: a repeated key keeps its first place and takes the
    // last value. A large object takes long: the looks go on, and a handler
    // may meet the dict half filled; the stack keeps every entry meanwhile.
    for (std::size_t i = mark; i < stack_.size(); i += 2)
        if (PyDict_SetItem(dict.get(), stack_[i], stack_[i + 1]) < 0 || !signals_.tick())
            return false;
    for (std::size_t i = mark; i < stack_.size(); ++i)
        Py_DECREF(stack_[i]);
    stack_.resize(mark);
    out = std::move(dict);
    return true;
}

void PythonBuilder::clear() noexcept {
    for (PyObject* p : stack_)
        Py_DECREF(p);
    stack_.clear();
}

}  // namespace kestrum::py
