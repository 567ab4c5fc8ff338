// The thin ownership layer over the CPython C API. A PyRef owns exactly one
// strong reference and releases it when it goes; a plain PyObject* is always
// borrowed. Nothing here hides a Python call or swallows an exception.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

namespace kestrum::py {

class PyRef {
public:
    PyRef() noexcept = default;
    PyRef(std::nullptr_t) noexcept {}
    PyRef(const PyRef& other) noexcept : p_(Py_XNewRef(other.p_)) {}
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }

    // Takes over a new reference (the result of most C API calls), null included.
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    // Takes a new reference to a borrowed object.
    static PyRef borrow(PyObject* p) noexcept { return PyRef(Py_XNewRef(p)); }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept { Py_CLEAR(p_); }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// The exception currently set, taken out of the thread state (null when none).
inline PyRef fetch_exception() noexcept { return PyRef::steal(PyErr_GetRaisedException()); }

// Makes exc the current exception; a null exc that no call set becomes a
// SystemError rather than a silent success.
inline void raise_exception(PyRef exc) noexcept {
    if (exc)
        PyErr_SetRaisedException(exc.release());
    else if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
}

// Whether this thread has made the C++ runtime's exception state (below).
extern constinit thread_local bool t_exception_state_made [[gnu::tls_model("initial-exec")]];
void make_exception_state() noexcept;

// Runs body at the boundary where Python calls in: a C++ allocation failure
// becomes MemoryError and no C++ exception leaves. `failed` is what the slot
// returns with an exception set.
template <class R, class F>
R guarded(R failed, F&& body) noexcept {
    // The C++ runtime keeps a thread's exception state in memory that the C
    // library makes on the thread's first throw, and that it cannot fail to
    // make without ending the process: a std::bad_alloc thrown because memory
    // ran out would be such a throw. A thread's first call makes the state
    // before it allocates anything.
    if (!t_exception_state_made) [[unlikely]]
        make_exception_state();
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error in kestrum");
    }
    return failed;
}

}  // namespace kestrum::py
