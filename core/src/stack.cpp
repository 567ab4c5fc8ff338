#include "kestrum/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>

namespace kestrum::stack {

namespace {

// Room kept free below a step: enough for the frames between two checks and
// for the library calls (allocation, formatting) that a step may make.
constexpr std::size_t RED_ZONE = std::size_t(256) << 10;
constexpr std::size_t SEGMENT_SIZE = std::size_t(16) << 20;
constexpr std::size_t GUARD_SIZE = std::size_t(64) << 10;

std::atomic<SwitchHook> g_hook{nullptr};

struct Segment {
    void* base;  // usable memory, above the guard
    std::size_t size;
    void (*fn)(void*);
    void* arg;
    std::exception_ptr error;
    ucontext_t caller;
    ucontext_t callee;
};

// In the static TLS block and without a destructor, as every thread-local of
// the module: a thread's first touch then asks the C library for no memory,
// which it cannot fail to give without ending the process (the general model
// allocates the block lazily; a destructor is registered with an allocation).
constinit thread_local Segment* t_segment [[gnu::tls_model("initial-exec")]] = nullptr;

// Segments kept for reuse, a few for the whole process: a recursion that
// hovers at a boundary switches on every step, and mapping a fresh segment
// each time would cost far more than the switch and the lock. A thread takes
// the segment given back last, whose top pages it has most likely touched.
class SpareSegments {
public:
    static constexpr std::size_t KEEP = 4;

    [[gnu::noinline]] void* take() noexcept {
        {
            std::lock_guard lock(mutex_);
            if (count_ > 0)
                return spare_[--count_];
        }
        void* mem =
            mmap(nullptr, SEGMENT_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mem == MAP_FAILED)
            return nullptr;
        // An overrun faults on the guard instead of writing past the segment.
        // Splitting the mapping can itself run out (of mappings), and a
        // segment without its guard is not handed out.
        if (mprotect(mem, GUARD_SIZE, PROT_NONE) != 0) {
            munmap(mem, SEGMENT_SIZE);
            return nullptr;
        }
        return mem;
    }

    void give_back(void* mem) noexcept {
        {
            std::lock_guard lock(mutex_);
            if (count_ < KEEP) {
                spare_[count_++] = mem;
                return;
            }
        }
        munmap(mem, SEGMENT_SIZE);
    }

private:
    std::mutex mutex_;
    void* spare_[KEEP] = {};
    std::size_t count_ = 0;
};

// No destructor runs at exit, while other threads may still be on segments:
// the spare ones go with the process.
static_assert(std::is_trivially_destructible_v<SpareSegments>);
constinit SpareSegments g_spare;

void trampoline() {
    Segment* s = t_segment;
    try {
        s->fn(s->arg);
    } catch (...) {
        s->error = std::current_exception();
    }
    // Returning resumes s->caller through uc_link.
}

}  // namespace

constinit thread_local std::uintptr_t t_limit [[gnu::tls_model("initial-exec")]] = 0;

std::uintptr_t init_limit() noexcept {
    std::uintptr_t low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0)
            low = reinterpret_cast<std::uintptr_t>(addr);
        pthread_attr_destroy(&attr);
    }
    if (low == 0) {
        // Unknown bounds: assume a small stack below the current frame.
        low = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - (std::size_t(512) << 10);
    }
    t_limit = low + RED_ZONE;
    return t_limit;
}

void set_switch_hook(SwitchHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void run_on_new_segment(void (*fn)(void*), void* arg) {
    void* mem = g_spare.take();
    if (mem == nullptr)
        throw std::bad_alloc();

    Segment seg{static_cast<char*>(mem) + GUARD_SIZE, SEGMENT_SIZE - GUARD_SIZE, fn, arg, nullptr, {}, {}};
    if (getcontext(&seg.callee) != 0) {
        g_spare.give_back(mem);
        throw std::bad_alloc();
    }
    seg.callee.uc_stack.ss_sp = mem;
    seg.callee.uc_stack.ss_size = SEGMENT_SIZE;
    seg.callee.uc_link = &seg.caller;
    makecontext(&seg.callee, trampoline, 0);

    Segment* outer_segment = t_segment;
    std::uintptr_t outer_limit = t_limit;
    t_segment = &seg;
    t_limit = reinterpret_cast<std::uintptr_t>(mem) + GUARD_SIZE + RED_ZONE;
    SwitchHook hook = g_hook.load(std::memory_order_acquire);
    if (hook)
        hook(seg.base, seg.size);
    swapcontext(&seg.caller, &seg.callee);
    if (hook) {
        hook(outer_segment ? outer_segment->base : nullptr, outer_segment ? outer_segment->size : 0);
    }
    t_segment = outer_segment;
    t_limit = outer_limit;
    g_spare.give_back(mem);
    if (seg.error)
        std::rethrow_exception(seg.error);
}

}  // namespace kestrum::stack
