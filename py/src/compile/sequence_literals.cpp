// List literals used as schemas: [T] and [T, ...] for lists of any length,
// [A, B] for a fixed shape, [A, B, Z, ...] for fixed positions then a rest.
#include "compile/sequence_literals.hpp"

#include <optional>

#include "compile/build_schema.hpp"
#include "compile/handovers.hpp"
#include "compile/typing_names.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

const char* const LIST_ELLIPSIS = "`...` may appear only as the last element of a list schema";

// Compiles elements [0, count) of the list, each read afresh: the list may be
// changed by the Python code that compiling an element runs, and an element
// that is gone ends the build with IndexError.
std::optional<std::vector<SchemaNode>> build_elements(PyObject* list, Py_ssize_t count, BuildContext& ctx,
                                                      std::vector<SchemaNode>& definitions) {
    std::vector<SchemaNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef element = PyRef::steal(PyList_GetItemRef(list, i));
        if (!element)
            return std::nullopt;
        if (is_ellipsis(element.get()))
            return build_error(LIST_ELLIPSIS);
        std::optional<SchemaNode> n = build_schema(element.get(), ctx, definitions);
        if (!n)
            return std::nullopt;
        nodes.push_back(std::move(*n));
    }
    return nodes;
}

SchemaNode list_of(SequenceItem item) { return node::Sequence{false, std::move(item)}; }

}  // namespace

SequenceItem concat_items(std::vector<SchemaNode> nodes) {
    item::Concat concat;
    concat.children.reserve(nodes.size());
    for (SchemaNode& n : nodes)
        concat.children.emplace_back(item::One{std::move(n)});
    return concat;
}

SequenceItem positions_then_rest(std::vector<SchemaNode> nodes) {
    if (nodes.size() == 1)
        return repeat_item(std::move(nodes.front()));
    item::Concat concat;
    concat.children.reserve(nodes.size());
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
        concat.children.emplace_back(item::One{std::move(nodes[i])});
    concat.children.push_back(repeat_item(std::move(nodes.back())));
    return concat;
}

std::optional<SchemaNode> build_list_literal(PyObject* list, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    // The length read here governs the whole build; elements added later are ignored.
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0)
        return list_of(concat_items({}));

    PyRef last = PyRef::steal(PyList_GetItemRef(list, n - 1));
    if (!last)
        return std::nullopt;
    const bool open_ended = is_ellipsis(last.get());
    last.reset();

    if (n == 1) {
        if (open_ended)
            return build_error(LIST_ELLIPSIS);
        // [T] is a list of any length, as list[T] is; the element is read again,
        // and that second read decides what is compiled.
        std::optional<std::vector<SchemaNode>> nodes = build_elements(list, 1, ctx, definitions);
        if (!nodes)
            return std::nullopt;
        return list_of(repeat_item(std::move(nodes->front())));
    }
    if (!open_ended) {
        std::optional<std::vector<SchemaNode>> nodes = build_elements(list, n, ctx, definitions);
        if (!nodes)
            return std::nullopt;
        return list_of(concat_items(std::move(*nodes)));
    }
    std::optional<std::vector<SchemaNode>> nodes = build_elements(list, n - 1, ctx, definitions);
    if (!nodes)
        return std::nullopt;
    return list_of(positions_then_rest(std::move(*nodes)));
}

}  // namespace kestrum::py
