#include "check/oracle/math_names.hpp"

#include <new>

#include "once_cell.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

OnceCell<const MathNames> MATH_NAMES;

// Runs inside the cell, attached to the interpreter; a thread that finds the
// cell busy waits parked outside it.
const MathNames* load_math_names() noexcept {
    PyRef name = PyRef::steal(PyUnicode_FromString("math"));
    if (!name)
        return nullptr;
    PyRef module = PyRef::steal(PyImport_Import(name.get()));
    if (!module)
        return nullptr;
    PyRef floor = PyRef::steal(PyObject_GetAttrString(module.get(), "floor"));
    if (!floor)
        return nullptr;
    PyRef ceil = PyRef::steal(PyObject_GetAttrString(module.get(), "ceil"));
    if (!ceil)
        return nullptr;
    auto* names = new (std::nothrow) MathNames{floor.get(), ceil.get()};
    if (!names) {
        PyErr_NoMemory();
        return nullptr;
    }
    // The cell keeps both references for the rest of the process.
    (void)floor.release();
    (void)ceil.release();
    return names;
}

}  // namespace

const MathNames* math_names() noexcept {
    return MATH_NAMES.get([] { return load_math_names(); });
}

}  // namespace kestrum::py
