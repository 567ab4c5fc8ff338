// Keeps the interpreter's own stack checks right while a thread runs on one
// of the core's heap stack segments: CPython compares the stack pointer with
// the bounds it knows for the thread, so it is told about each switch.
#pragma once

namespace kestrum::py {

// Installs the hook; called once by module start-up.
void install_stack_hook() noexcept;

}  // namespace kestrum::py
