// Dict literals used as schemas: str keys declare fields ("name?" an optional
// one), every other key is compiled into a key/value pattern.
#include "build/records.hpp"

#include <optional>
#include <string>
#include <vector>

#include "build/build_schema.hpp"
#include "build/dict_items.hpp"
#include "build/handovers.hpp"

namespace kestrum::py {

// Copies a str key's UTF-8 form with its byte length, so a name with an embedded NUL keeps every
// character. When encoding fails, as for a lone surrogate, the pending error is cleared and
// replaced by a ValueError that says why.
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

// Fields and key/value pairs are each kept in the dict's iteration order. The first failure,
// whether from the items, a key's text or any nested build, returns nothing and drops everything
// built so far.
std::optional<SchemaNode> build_dict_literal(PyObject* dict, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    node::Dict result;
    DictItems items(dict);
    PyRef key;
    PyRef value;
    for (;;) {
        const DictItems::Step step = items.next(key, value);
        if (step == DictItems::Step::Fault)
            return std::nullopt;
        if (step == DictItems::Step::End)
            break;
        // PyUnicode_Check also admits str subclasses, so their keys become fields too.
        if (PyUnicode_Check(key.get())) {
            std::optional<std::string> name = key_to_string(key.get());
            if (!name)
                return std::nullopt;
            // A trailing '?' marks the field optional and is dropped: "age?" gives field "age",
            // not required; "?" alone gives an empty name, optional.
            const bool optional = !name->empty() && name->back() == '?';
            if (optional)
                name->pop_back();
            std::optional<SchemaNode> n = build_schema(value.get(), ctx, definitions);
            if (!n)
                return std::nullopt;
            result.fields.push_back(Field{std::move(*name), std::move(*n), !optional});
        } else {
            std::optional<SchemaNode> k = build_schema(key.get(), ctx, definitions);
            if (!k)
                return std::nullopt;
            std::optional<SchemaNode> n = build_schema(value.get(), ctx, definitions);
            if (!n)
                return std::nullopt;
            result.pairs.push_back(Pair{std::move(*k), std::move(*n)});
        }
    }
    return result;
}

}  // namespace kestrum::py
