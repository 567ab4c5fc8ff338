// Reading the items of a dict that compiling its items may change: one item
// per fetch, each fetch under the dict's critical section, each key and value
// held by a strong reference while the caller compiles it.
#pragma once

#include <Python.h>

#include "pyref.hpp"

namespace kestrum::py {

class DictItems {
public:
    explicit DictItems(PyObject* dict) noexcept;

    enum class Step { Item, End, Fault };

    // The next key and value (Item), the end of the dict (End), or Fault with
    // RuntimeError set when the dict changed size or keys since the start:
    // compiling from a dict that is being changed could admit the wrong keys.
    Step next(PyRef& key, PyRef& value) noexcept;

private:
    PyRef dict_;
    Py_ssize_t expected_size_;
    Py_ssize_t remaining_;
    Py_ssize_t position_ = 0;
};

// Calls f(key, value) (both borrowed, held for the call) for each item in
// order. False, with the exception set, as soon as a fetch faults or f
// returns false; true at the end of the dict.
template <class F>
bool for_each_item(PyObject* dict, F&& f) {
    DictItems items(dict);
    PyRef key;
    PyRef value;
    for (;;) {
        switch (items.next(key, value)) {
            case DictItems::Step::Fault:
                return false;
            case DictItems::Step::End:
                return true;
            case DictItems::Step::Item:
                break;
        }
        if (!f(key.get(), value.get()))
            return false;
    }
}

}  // namespace kestrum::py
