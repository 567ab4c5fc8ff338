// The once-initialised cell of a validator's Precompute: empty when the
// validator is made, filled by the first check, read without a lock after
// that. Threads that arrive while another builds wait in PyMutex_Lock, which
// leaves the interpreter while parked, so the builder can always finish.
#pragma once

#include <Python.h>

#include <atomic>
#include <new>

#include "check/precompute/precompute.hpp"

namespace kestrum::py {

class PrecomputeCell {
public:
    PrecomputeCell() noexcept = default;
    // A copied validator has nodes of its own, so its tables start empty.
    PrecomputeCell(const PrecomputeCell&) noexcept {}
    PrecomputeCell(PrecomputeCell&& other) noexcept : value_(other.value_.exchange(nullptr)) {}
    // Assignment happens only to payloads not yet in a validator, never
    // during a check.
    PrecomputeCell& operator=(const PrecomputeCell& other) noexcept {
        if (this != &other)
            delete value_.exchange(nullptr);
        return *this;
    }
    PrecomputeCell& operator=(PrecomputeCell&& other) noexcept {
        if (this != &other)
            delete value_.exchange(other.value_.exchange(nullptr));
        return *this;
    }
    ~PrecomputeCell() { delete value_.load(std::memory_order_acquire); }

    const Precompute* peek() const noexcept { return value_.load(std::memory_order_acquire); }

    // The tables, built by build() (returning a Precompute by value) when the
    // cell is empty; null with MemoryError set when the build ran out of
    // memory, leaving the cell empty for the next check to try again.
    template <class F>
    const Precompute* get(F&& build) noexcept {
        if (const Precompute* p = peek()) [[likely]]
            return p;
        PyMutex_Lock(&mutex_);
        Precompute* p = value_.load(std::memory_order_acquire);
        if (!p) {
            try {
                p = new Precompute(build());
                value_.store(p, std::memory_order_release);
            } catch (const std::bad_alloc&) {
                p = nullptr;
            }
        }
        PyMutex_Unlock(&mutex_);
        if (!p)
            PyErr_NoMemory();
        return p;
    }

private:
    std::atomic<Precompute*> value_{nullptr};
    PyMutex mutex_{};
};

}  // namespace kestrum::py
