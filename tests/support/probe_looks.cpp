// The probe's window on the looks at pending signals: every look of the
// module's units goes through look_at_signals (signal_clock.hpp), whose hook
// this installs in the probe's own copy of the units. The probe's Validator
// is the module's class built from that copy, so that a test can run any
// public call and count the looks it makes (work, not time), or make a
// chosen look run a handler, as a signal that came just before it, or just
// after it (then the next look anywhere, even the interpreter's own inside
// an int's repr, runs it).
//
//   looks() -> the looks made so far in this process
//   trip(n, signum, before) -> None: the look numbered n (looks() counts it)
//       trips signum, before its handlers run or after; once
//   trip_each(signum) -> None: every look trips signum before its handlers
//       run, until trip_each(0)
//   Validator: the class, over the probe's units; union, intersection and
//       recursive, the combinators that make it
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "assembly/validator_object.hpp"
#include "signal_clock.hpp"
#include "validator/methods.hpp"

namespace {

using namespace kestrum::py;

std::atomic<std::uint64_t> g_looks{0};
std::atomic<std::uint64_t> g_trip_at{0};
int g_trip_signal = 0;
bool g_trip_before = false;
bool g_trip_after_this = false;
std::atomic<int> g_trip_each{0};  // a signal tripped before every look, or none

void count_look(bool before) noexcept {
    if (const int each = g_trip_each.load(std::memory_order_relaxed); before && each)
        PyErr_SetInterruptEx(each);
    if (before) {
        const std::uint64_t n = g_looks.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n != g_trip_at.load(std::memory_order_relaxed))
            return;
        g_trip_at.store(0, std::memory_order_relaxed);
        if (g_trip_before)
            PyErr_SetInterruptEx(g_trip_signal);
        else
            g_trip_after_this = true;
    } else if (g_trip_after_this) {
        g_trip_after_this = false;
        PyErr_SetInterruptEx(g_trip_signal);
    }
}

PyObject* probe_looks(PyObject*, PyObject*) {
    return PyLong_FromUnsignedLongLong(g_looks.load(std::memory_order_relaxed));
}

PyObject* probe_trip(PyObject*, PyObject* args) {
    unsigned long long n;
    int signum, before;
    if (!PyArg_ParseTuple(args, "Kip", &n, &signum, &before))
        return nullptr;
    g_trip_signal = signum;
    g_trip_before = before != 0;
    g_trip_after_this = false;
    g_trip_at.store(n, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyObject* probe_trip_each(PyObject*, PyObject* signum) {
    const long n = PyLong_AsLong(signum);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    g_trip_each.store(static_cast<int>(n), std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyMethodDef look_methods[] = {
    // The combinators over the probe's units, whose validators are the probe's class.
    {"union", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_union)), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"intersection", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_intersection)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"recursive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_recursive)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"trip_each", probe_trip_each, METH_O, nullptr},
    {"looks", probe_looks, METH_NOARGS, nullptr},
    {"trip", probe_trip, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_look_probe(PyObject* module) {
    g_look_hook.store(count_look, std::memory_order_relaxed);
    if (PyModule_AddFunctions(module, look_methods) < 0)
        return -1;
    PyObject* type = validator_type_object();
    return type ? PyModule_AddObjectRef(module, "Validator", type) : -1;
}
