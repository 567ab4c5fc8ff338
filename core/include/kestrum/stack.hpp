// Deep trees are walked by plain recursion. Every recursive step goes through
// `with_stack`, which runs the step on the current stack while enough of it is
// left and otherwise on a fresh segment of its own, so that how deep a schema
// or a value may nest is bounded by memory rather than by the thread's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrum::stack {

// Lowest stack address that a step may start below without a new segment; 0
// until the thread's first check reads its stack bounds. Read before every
// recursive step, so it lives in the static TLS block: a plain load, where
// the general model would call __tls_get_addr from a shared module. The
// module's thread-local data then goes into the space the loader keeps for
// modules loaded later; it is a few dozen bytes.
extern constinit thread_local std::uintptr_t t_limit [[gnu::tls_model("initial-exec")]];

std::uintptr_t init_limit() noexcept;

inline bool near_limit() noexcept {
    std::uintptr_t limit = t_limit;
    if (limit == 0) [[unlikely]]
        limit = init_limit();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit;
}

// Runs fn(arg) on a new segment and returns there; an exception thrown by fn is
// rethrown here. Throws std::bad_alloc when no segment can be had.
void run_on_new_segment(void (*fn)(void*), void* arg);

// Told whenever a thread moves onto a segment (base and size of its memory)
// and back (base null: the thread's own stack again), so that a runtime that
// checks the stack pointer itself can follow. Set once, before any use.
using SwitchHook = void (*)(void* base, std::size_t size);
void set_switch_hook(SwitchHook hook) noexcept;

template <class F>
decltype(auto) with_stack(F&& f) {
    if (!near_limit()) [[likely]]
        return std::forward<F>(f)();
    using R = decltype(std::forward<F>(f)());
    if constexpr (std::is_void_v<R>) {
        auto call = [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); };
        run_on_new_segment(call, &f);
    } else if constexpr (std::is_reference_v<R>) {
        std::remove_reference_t<R>* out = nullptr;
        auto g = [&] { out = &f(); };
        run_on_new_segment([](void* p) { (*static_cast<decltype(g)*>(p))(); }, &g);
        return static_cast<R>(*out);
    } else {
        std::optional<R> out;
        auto g = [&] { out.emplace(f()); };
        run_on_new_segment([](void* p) { (*static_cast<decltype(g)*>(p))(); }, &g);
        return R(std::move(*out));
    }
}

}  // namespace kestrum::stack
