// repr() and str() of a Validator: its schema in annotation syntax.
#include "assembly/validator_object.hpp"
#include "render/render_node.hpp"
#include "validator/methods.hpp"

namespace kestrum::py {

PyObject* validator_repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const ValidatorPayload& v = payload_of(self);
        RenderContext ctx{v.pool, v.definitions, {}, 0};
        const std::string text = render_node(v.root, ctx);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

}  // namespace kestrum::py
