// Dict literals used as schemas: str keys declare fields ("name?" an optional
// one), every other key is compiled into a key/value pattern.
#include "compile/records.hpp"

#include <optional>
#include <string>
#include <vector>

#include "compile/build_schema.hpp"
#include "compile/dict_items.hpp"
#include "compile/handovers.hpp"

namespace kestrum::py {

std::optional<std::string> key_to_string(PyObject* key) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (!text) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError,
                        "a record key must be valid Unicode; a field name cannot contain a lone surrogate");
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(size));
}

std::optional<SchemaNode> build_dict_literal(PyObject* dict, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    node::Dict result;
    // Most keys of a literal declare fields. The vectors are held for the life
    // of the validator, so they keep no room to grow.
    result.fields.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    const bool done = for_each_item(dict, [&](PyObject* key, PyObject* value) {
        if (PyUnicode_Check(key)) {
            std::optional<std::string> name = key_to_string(key);
            if (!name)
                return false;
            const bool optional = !name->empty() && name->back() == '?';
            if (optional)
                name->pop_back();
            std::optional<SchemaNode> n = build_schema(value, ctx, definitions);
            if (!n)
                return false;
            result.fields.push_back(Field{std::move(*name), std::move(*n), !optional});
        } else {
            std::optional<SchemaNode> k = build_schema(key, ctx, definitions);
            if (!k)
                return false;
            std::optional<SchemaNode> n = build_schema(value, ctx, definitions);
            if (!n)
                return false;
            result.pairs.push_back(Pair{std::move(*k), std::move(*n)});
        }
        return true;
    });
    if (!done)
        return std::nullopt;
    result.fields.shrink_to_fit();
    result.pairs.shrink_to_fit();
    return result;
}

}  // namespace kestrum::py
