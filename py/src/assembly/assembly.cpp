/*
 * Builds Validator objects by allocating an instance through the base object's tp_new and then
 * constructing the moved-in payload inside it.
 */
#include "assembly/assembly.hpp"

namespace kestrum::py {

PyRef wrap_validator(ValidatorPayload payload, PyTypeObject* type) {
    if (!type) {
        type = reinterpret_cast<PyTypeObject*>(validator_type_object());
        if (!type)
            return nullptr;
    }
    PyRef empty = PyRef::steal(PyTuple_New(0));
    if (!empty)
        return nullptr;
    PyRef obj = PyRef::steal(PyBaseObject_Type.tp_new(type, empty.get(), nullptr));
    if (!obj) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    // The fresh storage holds no payload yet, so it is constructed in place; the move cannot
    // throw, so no object ends up with a partial payload.
    new (&reinterpret_cast<ValidatorObject*>(obj.get())->payload) ValidatorPayload(std::move(payload));
    return obj;
}

PyRef validator_from_node(SchemaNode root) { return wrap_validator(ValidatorPayload{{}, {}, std::move(root), {}}); }

}  // namespace kestrum::py
