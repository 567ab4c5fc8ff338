// When a long call looks at pending signals (a Ctrl-C, a handler's
// exception): its work is counted on a SignalClock, and a look falls due
// about every INTERVAL units, a few milliseconds at the slowest. A unit is an
// item that a quick route settles or a load builds (a few nanoseconds); a
// step of the walk, which costs ten to a hundred times more, counts
// WALK_STEP. A look runs the handlers, whose code may touch whatever the
// call reads and reach any container there is (gc.get_objects()): a loop
// ticks only where it holds no lock and reads nothing borrowed without a
// reference, and re-reads what it goes on with (a list's length, a dict's
// size); no container with an empty slot is left across a look.
//
// Every look of the module goes through look_at_signals, where a test can
// count them and raise at any one of them (tests/support/probe_looks.cpp).
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrum::py {

// What a test does around each look, before and after the handlers run: null
// outside the tests, where a look costs one load of it more.
using LookHook = void (*)(bool before) noexcept;
inline std::atomic<LookHook> g_look_hook{nullptr};

// The cyclic collector paused while it lives. A look would run the
// collection that is due when it comes, and a call that makes many
// containers (load's build, the dicts of many errors) brings one due every
// few thousand of them: it would find nothing in them (all reachable from
// what the call returns, none in a cycle), only cost (load of 100 MB ran
// hundreds). And it runs the collector's callbacks and finalizers, Python
// code in which a handler that runs has its exception dropped by the
// interpreter as unraisable: a Ctrl-C lost. Paused, the collection waits for
// the interpreter's next chance after the call. The collector has one switch
// for the whole process: looks in progress are counted under a lock, and the
// last one out sets it back as the first one found it; between looks it is
// as the program left it, for every thread. A gc.disable() that a handler
// calls meanwhile is undone with the pause.
class CollectorPause {
public:
    CollectorPause() noexcept {
        PyMutex_Lock(&lock_);
        if (pauses_++ == 0)
            was_enabled_ = PyGC_Disable() != 0;
        PyMutex_Unlock(&lock_);
    }
    ~CollectorPause() {
        PyMutex_Lock(&lock_);
        if (--pauses_ == 0 && was_enabled_)
            PyGC_Enable();
        PyMutex_Unlock(&lock_);
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    static inline constinit PyMutex lock_{};
    static inline constinit std::size_t pauses_ = 0;
    static inline constinit bool was_enabled_ = false;
};

// Runs the handlers of the signals that came, the collector paused: false
// with the exception set when one raised.
inline bool look_at_signals() noexcept {
    const CollectorPause pause;
    const LookHook hook = g_look_hook.load(std::memory_order_relaxed);
    if (hook) [[unlikely]]
        hook(true);
    const bool go_on = PyErr_CheckSignals() == 0;
    if (hook) [[unlikely]]
        hook(false);
    return go_on;
}

class SignalClock {
public:
    static constexpr std::int64_t INTERVAL = 16384;
    static constexpr std::int64_t WALK_STEP = 16;
    // The quick loops count this many items at once (a power of two), so that
    // a short run costs nothing to count.
    static constexpr std::size_t CHUNK = 4096;

    // What a look does: whether the call may go on. By default, the
    // handlers' look: false with the exception set when one raised.
    using Look = bool (*)(void* context) noexcept;

    SignalClock() noexcept = default;
    SignalClock(Look look, void* context) noexcept : look_(look), context_(context) {}
    SignalClock(const SignalClock&) = delete;
    SignalClock& operator=(const SignalClock&) = delete;

    // Counts n units; whether a look is now due.
    bool spend(std::int64_t n) noexcept { return (left_ -= n) <= 0; }
    // The units left before a look falls due (none when one has).
    std::int64_t left() const noexcept { return left_ > 0 ? left_ : 0; }

    // Looks now: whether the call may go on.
    bool look() noexcept {
        left_ = INTERVAL;
        return look_(context_);
    }
    // Counts n units and looks when a look falls due: whether the call may go on.
    bool tick(std::int64_t n = 1) noexcept { return !spend(n) || look(); }

private:
    static bool handlers(void*) noexcept { return look_at_signals(); }

    std::int64_t left_ = INTERVAL;
    Look look_ = handlers;
    void* context_ = nullptr;
};

}  // namespace kestrum::py
