// A process-wide cell filled once by the first thread that needs it. Readers
// of a filled cell take no lock; a thread that has to wait for another's
// initialisation waits in PyMutex_Lock, which leaves the interpreter while it
// is parked, so the initialising thread can always finish.
#pragma once

#include <Python.h>

#include <atomic>

namespace kestrum::py {

template <class T>
class OnceCell {
public:
    T* peek() const noexcept { return value_.load(std::memory_order_acquire); }

    // The value, made by init() (a T* that lives for the process, or null with
    // an exception set) when the cell is empty. A failed init leaves the cell
    // empty, so a later call tries again.
    template <class F>
    T* get(F&& init) noexcept {
        if (T* v = peek()) [[likely]]
            return v;
        unsigned long me = PyThread_get_thread_ident();
        if (owner_.load(std::memory_order_relaxed) == me) {
            PyErr_SetString(PyExc_RuntimeError, "kestrum: initialisation re-entered itself on the same thread");
            return nullptr;
        }
        PyMutex_Lock(&mutex_);
        T* v = peek();
        if (!v) {
            owner_.store(me, std::memory_order_relaxed);
            try {
                v = init();
            } catch (...) {
                v = nullptr;
                PyErr_NoMemory();
            }
            owner_.store(0, std::memory_order_relaxed);
            if (v)
                value_.store(v, std::memory_order_release);
        }
        PyMutex_Unlock(&mutex_);
        return v;
    }

private:
    std::atomic<T*> value_{nullptr};
    std::atomic<unsigned long> owner_{0};
    PyMutex mutex_{};
};

}  // namespace kestrum::py
