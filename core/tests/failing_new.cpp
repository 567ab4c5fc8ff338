// A replacement of every form of operator new and delete that can be told to
// fail chosen allocations. It serves the core's tests, linked into them, and
// the module's, preloaded into a Python process (where Python's own
// allocations do not come here, so only the module's C++ ones fail).
#include "failing_new.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_countdown{0};  // allocations left before the one that fails; 0: none fails
// When true, only the chosen allocation fails. When false, that failure also sets g_failing, so
// every later allocation fails too.
std::atomic<bool> g_once{true};
// Once set, every allocation fails until fail_new_from clears it.
std::atomic<bool> g_failing{false};
// Every request that reaches should_fail, failed ones included.
std::atomic<long> g_counted{0};
// Blocks actually handed out. g_freed counts non-null releases, and allocations_live is the
// difference of the two.
std::atomic<long> g_made{0};
std::atomic<long> g_freed{0};

// Counts each request, then lowers the countdown only while it is positive; the request that takes
// it from 1 to 0 fails. For example, after fail_new_from(3, 1), requests 1 and 2 take it to 2 and
// 1, request 3 fails, and request 4 sees 0 and succeeds.
bool should_fail() noexcept {
    g_counted.fetch_add(1, std::memory_order_relaxed);
    if (g_failing.load(std::memory_order_relaxed))
        return true;
    if (g_countdown.load(std::memory_order_relaxed) <= 0 || g_countdown.fetch_sub(1, std::memory_order_relaxed) != 1)
        return false;
    if (!g_once.load(std::memory_order_relaxed))
        g_failing.store(true, std::memory_order_relaxed);
    return true;
}

// Size 0 is raised to 1 because malloc(0) may return null, which allocate_or_throw would report as
// bad_alloc. Alignments above max_align_t use aligned_alloc with the size rounded up to a multiple
// of the alignment (10 bytes at 64 becomes 64), as aligned_alloc requires. The plain forms pass 0
// and use malloc.
void* allocate(std::size_t size, std::size_t align) noexcept {
    if (should_fail())
        return nullptr;
    if (size == 0)
        size = 1;
    void* p = align <= alignof(std::max_align_t) ? std::malloc(size)
                                                 : std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p)
        g_made.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
    void* p = allocate(size, align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// A null pointer is ignored and not counted, as deleting null must be harmless. Blocks from malloc
// and from aligned_alloc both go back through free.
void release(void* p) noexcept {
    if (!p)
        return;
    g_freed.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

extern "C" {

// Clears the permanent-failure flag and every counter, then arms the countdown. A value of n at or
// below 0 turns failing off, because should_fail skips a countdown that is not positive.
void fail_new_from(long n, int once) {
    g_failing.store(false);
    g_once.store(once != 0);
    g_counted.store(0);
    g_made.store(0);
    g_freed.store(0);
    g_countdown.store(n);
}

long allocations_counted() { return g_counted.load(); }

// Can go negative when blocks allocated before the last fail_new_from are freed after it.
long allocations_live() { return g_made.load() - g_freed.load(); }

}  // extern "C"

// The throwing forms turn a null from allocate into std::bad_alloc, and the nothrow forms return
// the null. Plain forms pass alignment 0, so malloc serves them.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(align));
}

// The size and alignment arguments are ignored, since free needs neither.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
