// Parameterised forms: list[T], set[T], frozenset[T], dict[K, V], the tuple
// shapes, unions, Literal[...], the Required/NotRequired qualifiers and
// Callable[...]. The origin decides the form; the arguments are compiled
// strictly from left to right.
#include <optional>
#include <string>

#include "compile/build_schema.hpp"
#include "compile/handovers.hpp"
#include "compile/sequence_literals.hpp"
#include "compile/typing_names.hpp"
#include "errors/value_text.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

const char* const ONE_ARGUMENT = "expected exactly one type argument";
const char* const TUPLE_ELLIPSIS = "`...` may appear only as the last element of a tuple schema";

bool is_type(PyObject* origin, PyTypeObject& type) { return origin == reinterpret_cast<PyObject*>(&type); }

// Compiles arguments [0, count) in order; an `...` among them is rejected with
// ellipsis_message when one is given.
std::optional<std::vector<SchemaNode>> build_arguments(PyObject* args, Py_ssize_t count, const char* ellipsis_message,
                                                       BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    std::vector<SchemaNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* arg = PyTuple_GetItem(args, i);
        if (!arg)
            return std::nullopt;
        if (ellipsis_message && is_ellipsis(arg))
            return build_error(ellipsis_message);
        std::optional<SchemaNode> n = build_schema(arg, ctx, definitions);
        if (!n)
            return std::nullopt;
        nodes.push_back(std::move(*n));
    }
    return nodes;
}

// The one argument of list[T], set[T], frozenset[T], Required[T], NotRequired[T].
std::optional<SchemaNode> single_argument(PyObject* args, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    if (PyTuple_GET_SIZE(args) != 1)
        return build_error(ONE_ARGUMENT);
    return build_schema(PyTuple_GET_ITEM(args, 0), ctx, definitions);
}

std::optional<SchemaNode> build_tuple(PyObject* args, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n >= 2 && is_ellipsis(PyTuple_GET_ITEM(args, n - 1))) {
        std::optional<std::vector<SchemaNode>> nodes = build_arguments(args, n - 1, TUPLE_ELLIPSIS, ctx, definitions);
        if (!nodes)
            return std::nullopt;
        return node::Sequence{true, positions_then_rest(std::move(*nodes))};
    }
    std::optional<std::vector<SchemaNode>> nodes = build_arguments(args, n, TUPLE_ELLIPSIS, ctx, definitions);
    if (!nodes)
        return std::nullopt;
    return node::Sequence{true, concat_items(std::move(*nodes))};
}

std::optional<SchemaNode> union_of(PyObject* args, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    std::optional<std::vector<SchemaNode>> nodes =
        build_arguments(args, PyTuple_GET_SIZE(args), nullptr, ctx, definitions);
    if (!nodes)
        return std::nullopt;
    return node::Union{std::move(*nodes)};
}

}  // namespace

std::optional<SchemaNode> build_generic_alias(PyObject* origin, PyObject* args, BuildContext& ctx,
                                              std::vector<SchemaNode>& definitions) {
    if (is_type(origin, PyList_Type)) {
        std::optional<SchemaNode> element = single_argument(args, ctx, definitions);
        if (!element)
            return std::nullopt;
        return node::Sequence{false, repeat_item(std::move(*element))};
    }
    if (is_type(origin, PySet_Type)) {
        std::optional<SchemaNode> element = single_argument(args, ctx, definitions);
        if (!element)
            return std::nullopt;
        return node::Set{std::move(*element)};
    }
    if (is_type(origin, PyFrozenSet_Type)) {
        std::optional<SchemaNode> element = single_argument(args, ctx, definitions);
        if (!element)
            return std::nullopt;
        return node::FrozenSet{std::move(*element)};
    }
    if (is_type(origin, PyDict_Type)) {
        if (PyTuple_GET_SIZE(args) != 2)
            return build_error("dict[...] needs a key type and a value type");
        std::optional<std::vector<SchemaNode>> nodes = build_arguments(args, 2, nullptr, ctx, definitions);
        if (!nodes)
            return std::nullopt;
        return mapping_node(std::move((*nodes)[0]), std::move((*nodes)[1]));
    }
    if (is_type(origin, PyTuple_Type))
        return build_tuple(args, ctx, definitions);

    const CompileNames& attrs = compile_names();
    // The compilation imported typing with its first annotation, before any
    // parameterised form could reach here.
    PyObject* typing = ctx.typing.get();
    // The qualifiers say whether a typed-dict key is required, which the class
    // itself records; as a schema they stand for their argument.
    if (is_typing_attribute(typing, attrs.required, origin) || is_typing_attribute(typing, attrs.not_required, origin))
        return single_argument(args, ctx, definitions);

    const TypingNames* names = typing_names();
    if (!names)
        return std::nullopt;
    if (origin == names->union_ || origin == names->union_type)
        return union_of(args, ctx, definitions);

    const int literal = is_typing_literal(origin);
    if (literal < 0)
        return std::nullopt;
    if (literal) {
        std::optional<SchemaNode> members = union_of(args, ctx, definitions);
        if (!members)
            return std::nullopt;
        auto& nodes = members->as<node::Union>().members;
        if (nodes.size() == 1)
            return std::move(nodes.front());
        return members;
    }

    // A callable is checked as an instance of the abstract class; the
    // signature cannot be checked without calling it.
    if (origin == names->callable)
        return node::Instance{intern_constant(ctx, origin)};

    return build_error("unsupported typing form with origin " + safe_repr(origin) +
                       "; supported: list, set, dict, tuple, Union, Optional, Literal, Callable");
}

}  // namespace kestrum::py
