// The composite annotations are recognised by the dispatch but not compiled
// by this build yet: each says so with NotImplementedError, naming the
// annotation, rather than building a schema that would admit the wrong values.
#include <string>

#include "build/build_schema.hpp"
#include "build/handovers.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

std::nullopt_t not_yet(const char* what, PyObject* annotation) {
    return build_error(std::string("compiling ") + what + " is not implemented yet: " + safe_repr(annotation));
}

}  // namespace

std::optional<SchemaNode> build_annotated(PyObject* base, PyObject* metadata, BuildContext&,
                                          std::vector<SchemaNode>&) {
    return build_error("compiling Annotated forms is not implemented yet: " + safe_repr(base) + " with metadata " +
                       safe_repr(metadata));
}

std::optional<SchemaNode> build_generic_alias(PyObject* origin, PyObject* args, BuildContext&,
                                              std::vector<SchemaNode>&) {
    return build_error("compiling parameterised forms is not implemented yet: " + safe_repr(origin) +
                       " with arguments " + safe_repr(args));
}

std::optional<SchemaNode> build_list_literal(PyObject* list, BuildContext&, std::vector<SchemaNode>&) {
    return not_yet("list literals", list);
}

std::optional<SchemaNode> build_dict_literal(PyObject* dict, BuildContext&, std::vector<SchemaNode>&) {
    return not_yet("dict literals", dict);
}

std::optional<SchemaNode> build_object_from_hints(PyObject* cls, BuildContext&, std::vector<SchemaNode>&) {
    return not_yet("dataclasses and NamedTuple classes", cls);
}

std::optional<SchemaNode> build_typed_dict(PyObject* cls, BuildContext&, std::vector<SchemaNode>&) {
    return not_yet("typed-dict classes", cls);
}

}  // namespace kestrum::py
