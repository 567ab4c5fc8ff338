// The two functions of the math module that integer-range questions need,
// looked up once per process on first use and never released.
#pragma once

#include <Python.h>

namespace kestrum::py {

struct MathNames {
    PyObject* floor;  // math.floor, a reference held for the process
    PyObject* ceil;   // math.ceil, likewise
};

// The names, loading them when the cell is still empty: null with the
// exception set when math cannot be imported or lacks one of them, in which
// case the cell stays empty and the next call tries again.
const MathNames* math_names() noexcept;

}  // namespace kestrum::py
