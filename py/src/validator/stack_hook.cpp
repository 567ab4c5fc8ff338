#include "validator/stack_hook.hpp"

#include <Python.h>

#include <cstddef>

#include "kestrum/stack.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

void follow_stack_switch(void* base, std::size_t size) {
    PyThreadState* ts = PyThreadState_GetUnchecked();
    if (!ts)
        return;
    if (!base) {
        PyUnstable_ThreadState_ResetStackProtection(ts);
        return;
    }
    // The switch may come in the middle of a failure already set; keep it.
    PyRef pending = fetch_exception();
    if (PyUnstable_ThreadState_SetStackProtection(ts, base, size) < 0)
        PyErr_Clear();
    if (pending)
        raise_exception(std::move(pending));
}

}  // namespace

void install_stack_hook() noexcept { kestrum::stack::set_switch_hook(follow_stack_switch); }

}  // namespace kestrum::py
