// Classes described by their type hints: a dataclass or NamedTuple becomes an
// Object of the class with one required attribute per hint; a typed dict
// becomes a closed Dict whose fields are required as __required_keys__ says.
#include <optional>
#include <string>
#include <vector>

#include "compile/build_schema.hpp"
#include "compile/dict_items.hpp"
#include "compile/handovers.hpp"
#include "compile/records.hpp"
#include "compile/typing_names.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

// The hints of cls, which must be a dict.
PyRef hints_dict(PyObject* cls, PyObject* typing) {
    PyRef hints = type_hints_with_extras(cls, typing);
    if (hints && !PyDict_Check(hints.get()))
        return set_not_instance_error(hints.get(), "dict");
    return hints;
}

std::optional<std::string> hint_name(PyObject* key) {
    PyRef text = PyRef::steal(PyObject_Str(key));
    if (!text)
        return std::nullopt;
    return key_to_string(text.get());
}

// Appends one field per hint, in order; required(key), asked once the hint's
// node is built, answers 1, 0, or -1 with the exception set. False with the
// exception set.
template <class Required>
bool append_hint_fields(PyObject* hints, BuildContext& ctx, std::vector<SchemaNode>& definitions,
                        std::vector<Field>& fields, Required&& required) {
    // One field per hint: a vector grown by doubling would hold up to twice
    // the fields for the life of the validator.
    fields.reserve(fields.size() + static_cast<std::size_t>(PyDict_GET_SIZE(hints)));
    return for_each_item(hints, [&](PyObject* key, PyObject* value) {
        std::optional<std::string> name = hint_name(key);
        if (!name)
            return false;
        std::optional<SchemaNode> n = build_schema(value, ctx, definitions);
        if (!n)
            return false;
        const int is_required = required(key);
        if (is_required < 0)
            return false;
        fields.push_back(Field{std::move(*name), std::move(*n), is_required == 1});
        return true;
    });
}

}  // namespace

PyRef type_hints_with_extras(PyObject* obj, PyObject* typing) {
    const CompileNames& names = compile_names();
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!kwargs || PyDict_SetItem(kwargs.get(), names.include_extras, Py_True) < 0)
        return nullptr;
    PyRef get_type_hints = PyRef::steal(PyObject_GetAttr(typing, names.get_type_hints));
    if (!get_type_hints)
        return nullptr;
    PyObject* args[] = {obj};
    return PyRef::steal(PyObject_VectorcallDict(get_type_hints.get(), args, 1, kwargs.get()));
}

std::optional<SchemaNode> build_object_from_hints(PyObject* cls, BuildContext& ctx,
                                                  std::vector<SchemaNode>& definitions) {
    PyRef hints = hints_dict(cls, ctx.typing.get());
    if (!hints)
        return std::nullopt;
    node::Object result{intern_constant(ctx, cls), {}};
    // A default makes the constructor's argument optional, not the attribute.
    if (!append_hint_fields(hints.get(), ctx, definitions, result.attributes, [](PyObject*) { return 1; }))
        return std::nullopt;
    return result;
}

std::optional<SchemaNode> build_typed_dict(PyObject* cls, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    PyRef hints = hints_dict(cls, ctx.typing.get());
    if (!hints)
        return std::nullopt;
    PyRef required_keys = PyRef::steal(PyObject_GetAttr(cls, compile_names().required_keys));
    if (!required_keys)
        return std::nullopt;
    node::Dict result;
    const auto required = [&](PyObject* key) { return PySequence_Contains(required_keys.get(), key); };
    if (!append_hint_fields(hints.get(), ctx, definitions, result.fields, required))
        return std::nullopt;
    return result;
}

}  // namespace kestrum::py
