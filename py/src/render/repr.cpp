// repr() and str() of a Validator: its schema in annotation syntax.
#include "validator/methods.hpp"
#include "validator/unavailable.hpp"

namespace kestrum::py {

PyObject* validator_repr(PyObject*) { return not_available("repr() of a Validator"); }

}  // namespace kestrum::py
