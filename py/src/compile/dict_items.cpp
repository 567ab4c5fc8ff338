/*
 * Fetches a dict's items one at a time under the dict's critical section, holding each key and
 * value in the caller's references. It stops with a fault once the size or key count drifts from
 * what the constructor saw.
 */
#include "compile/dict_items.hpp"

namespace kestrum::py {

DictItems::DictItems(PyObject* dict) noexcept
    : dict_(PyRef::borrow(dict)), expected_size_(PyDict_Size(dict)), remaining_(expected_size_) {}

DictItems::Step DictItems::next(PyRef& key, PyRef& value) noexcept {
    const char* fault = nullptr;
    bool found = false;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    Py_BEGIN_CRITICAL_SECTION(dict_.get());
    if (PyDict_GET_SIZE(dict_.get()) != expected_size_) {
        fault = "dictionary changed size during iteration";
    } else if (remaining_ == -1) {
        fault = "dictionary keys changed during iteration";
    } else if (PyDict_Next(dict_.get(), &position_, &k, &v)) {
        key = PyRef::borrow(k);
        value = PyRef::borrow(v);
        --remaining_;
        found = true;
    }
    Py_END_CRITICAL_SECTION();
    if (fault) {
        PyErr_SetString(PyExc_RuntimeError, fault);
        return Step::Fault;
    }
    return found ? Step::Item : Step::End;
}

}  // namespace kestrum::py
