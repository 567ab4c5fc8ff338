#include "pyref.hpp"

#include <exception>

namespace kestrum::py {

constinit thread_local bool t_exception_state_made [[gnu::tls_model("initial-exec")]] = false;

void make_exception_state() noexcept {
    // The count of uncaught exceptions is read from the state, which the
    // first read makes (the count itself is of no interest).
    t_exception_state_made = std::uncaught_exceptions() >= 0;
}

}  // namespace kestrum::py
