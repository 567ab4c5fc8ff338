/*
 * Renders a schema node tree as text in Python annotation style, recursing through render_child,
 * which raises the shared depth in the RenderContext before each nested call and lowers it after.
 * Scalar kinds map to a fixed word, pooled values and classes to their repr or display name, and
 * containers to the helpers above render_node. References to definitions are expanded inline, and
 * the in_progress set turns a reference back into a body still being written into "...". Past
 * RENDER_DEPTH_LIMIT, and for a pool index or definition index that is out of range, placeholder
 * text stands in, so any tree still yields a string.
 */
#include "render/render_node.hpp"

#include <string_view>

#include "errors/quoted_text.hpp"
#include "errors/value_text.hpp"
#include "kestrum/stack.hpp"

namespace kestrum::py {

namespace {

constexpr std::string_view ELLIPSIS = "...";
constexpr std::string_view UNKNOWN = "<unknown>";

// Puts the separator between items only, never after the last: {"int", "str"} with ", " gives
// "int, str", and an empty vector gives "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// The object that a node names by pool index; null past the pool's end.
PyObject* pooled(const RenderContext& ctx, Index i) { return i < ctx.pool.size() ? ctx.pool[i].get() : nullptr; }

// Both pooled lookups fall back to "<unknown>" when the index is past the pool, so a bad index
// still renders.
std::string pooled_repr(const RenderContext& ctx, Index i) {
    PyObject* obj = pooled(ctx, i);
    return obj ? safe_repr(obj) : std::string(UNKNOWN);
}

std::string pooled_class_name(const RenderContext& ctx, Index i) {
    PyObject* obj = pooled(ctx, i);
    return obj ? class_display_name(obj) : std::string(UNKNOWN);
}

// One level deeper than the node under way.
std::string render_child(const SchemaNode& node, RenderContext& ctx) {
    // The depth is raised before the nested call so that render_node, which compares it against
    // RENDER_DEPTH_LIMIT on entry, sees the child's level; lowering it afterwards keeps siblings
    // at the same level.
    ++ctx.depth;
    std::string text = stack::with_stack([&] { return render_node(node, ctx); });
    --ctx.depth;
    return text;
}

std::string render_sequence(const node::Sequence& s, RenderContext& ctx) {
    // With no tuple shape the items cannot be spelled out, and the whole sequence stands as
    // "<sequence>".
    std::optional<TupleShape> shape = tuple_shape(s.item);
    if (!shape)
        return "<sequence>";
    // Only a repeating element: an int element gives "tuple[int, ...]" for a tuple and "list[int]"
    // for a list.
    if (shape->prefix_size() == 0 && shape->rest) {
        std::string rest = render_child(*shape->rest, ctx);
        return s.is_tuple ? "tuple[" + rest + ", ...]" : "list[" + rest + "]";
    }
    std::vector<std::string> parts;
    // Room for the prefix plus the rest element and its "..." marker.
    parts.reserve(shape->prefix_size() + 2);
    for (std::size_t i = 0; i < shape->prefix_size(); ++i)
        parts.push_back(render_child(shape->prefix(i), ctx));
    // A fixed prefix followed by a repeating rest: prefix int, str with rest float gives
    // "tuple[int, str, float, ...]", or "[int, str, float, ...]" for a list; without a rest only
    // the prefix is listed.
    if (shape->rest) {
        parts.push_back(render_child(*shape->rest, ctx));
        parts.emplace_back(ELLIPSIS);
    }
    std::string inside = join(parts, ", ");
    return s.is_tuple ? "tuple[" + inside + "]" : "[" + inside + "]";
}

std::string render_dict(const node::Dict& d, RenderContext& ctx) {
    // The one-pair form comes first, whatever the pair.
    if (d.fields.empty() && d.pairs.size() == 1) {
        std::string key = render_child(d.pairs[0].key, ctx);
        std::string value = render_child(d.pairs[0].value, ctx);
        return "dict[" + key + ", " + value + "]";
    }
    std::vector<std::string> parts = render_fields(d.fields, ctx);
    for (const Pair& p : d.pairs) {
        // A pair whose key and value are both Anything allows any further entries and is written
        // "..."; a field name of str with such a pair gives "{'name': str, ...}".
        if (p.key.kind() == NodeKind::Anything && p.value.kind() == NodeKind::Anything) {
            parts.emplace_back(ELLIPSIS);
            continue;
        }
        std::string key = render_child(p.key, ctx);
        parts.push_back(key + ": " + render_child(p.value, ctx));
    }
    return "{" + join(parts, ", ") + "}";
}

// Bounds and divisors are pooled objects shown by their repr, lengths are plain integers, and a
// regex pattern is quoted; a MinLen of 3 gives "MinLen(3)".
std::string render_constraint(const Constraint& c, const RenderContext& ctx) {
    switch (c.tag()) {
        case ConstraintTag::Ge:
            return "Ge(" + pooled_repr(ctx, c.get_if<constraint::Ge>()->bound) + ")";
        case ConstraintTag::Gt:
            return "Gt(" + pooled_repr(ctx, c.get_if<constraint::Gt>()->bound) + ")";
        case ConstraintTag::Le:
            return "Le(" + pooled_repr(ctx, c.get_if<constraint::Le>()->bound) + ")";
        case ConstraintTag::Lt:
            return "Lt(" + pooled_repr(ctx, c.get_if<constraint::Lt>()->bound) + ")";
        case ConstraintTag::MinLen:
            return "MinLen(" + std::to_string(c.get_if<constraint::MinLen>()->length) + ")";
        case ConstraintTag::MaxLen:
            return "MaxLen(" + std::to_string(c.get_if<constraint::MaxLen>()->length) + ")";
        case ConstraintTag::MultipleOf:
            return "MultipleOf(" + pooled_repr(ctx, c.get_if<constraint::MultipleOf>()->divisor) + ")";
        case ConstraintTag::Predicate:
            // The callable is not looked at: its repr says nothing a reader can use.
            return "Predicate(...)";
        case ConstraintTag::Regex:
            return "Regex(" + quoted_text(c.get_if<constraint::Regex>()->pattern) + ")";
    }
    // A tag that the switch does not match renders as "<unknown>".
    return std::string(UNKNOWN);
}

std::string render_constrained(const node::Constrained& c, RenderContext& ctx) {
    // The base comes first, then each constraint after a comma: an int base with Ge and Lt bounds
    // gives "Annotated[int, Ge(0), Lt(10)]".
    std::string out = "Annotated[" + render_child(*c.base, ctx);
    for (const Constraint& constraint : c.constraints) {
        out += ", ";
        out += render_constraint(constraint, ctx);
    }
    out += "]";
    return out;
}

// A body is written out where the first Ref to it is met; a Ref back into a
// body being written is the recursion and prints "...".
std::string render_ref(Index k, RenderContext& ctx) {
    if (ctx.in_progress.contains(k))
        return std::string(ELLIPSIS);
    // Marked before the body is written, so any Ref to k inside it stops at "..."; the mark is
    // removed afterwards, so a later sibling Ref to the same definition is written out in full
    // again. A definition k of int | list[Ref k] renders "int | list[...]".
    ctx.in_progress.insert(k);
    // An index past the definitions gives a null node, which renders as "...".
    std::string body = render_child_or_ellipsis(k < ctx.definitions.size() ? &ctx.definitions[k] : nullptr, ctx);
    ctx.in_progress.erase(k);
    return body;
}

}  // namespace

std::string render_node(const SchemaNode& n, RenderContext& ctx) {
    // ctx.depth counts levels below the root, so with a limit of 200 a node at depth 201 or more
    // is cut to "..." without its kind being looked at.
    if (ctx.depth > RENDER_DEPTH_LIMIT)
        return std::string(ELLIPSIS);
    switch (n.kind()) {
        case NodeKind::Anything:
            return "anything";
        case NodeKind::Any:
            return "Any";
        case NodeKind::Nothing:
            return "nothing";
        case NodeKind::NoneType:
            return "None";
        case NodeKind::Bool:
            return "bool";
        case NodeKind::Int:
            return "int";
        case NodeKind::Float:
            return "float";
        case NodeKind::Str:
            return "str";
        case NodeKind::Bytes:
            return "bytes";
        case NodeKind::Literal:
            return "Literal[" + pooled_repr(ctx, n.as<node::Literal>().index) + "]";
        case NodeKind::Sequence:
            return render_sequence(n.as<node::Sequence>(), ctx);
        case NodeKind::Set:
            return "set[" + render_child(*n.as<node::Set>().element, ctx) + "]";
        case NodeKind::FrozenSet:
            return "frozenset[" + render_child(*n.as<node::FrozenSet>().element, ctx) + "]";
        case NodeKind::Dict:
            return render_dict(n.as<node::Dict>(), ctx);
        case NodeKind::Union:
            // The members are joined with " | ", each rendered one level deeper: int and None give
            // "int | None".
            return join(render_nodes(n.as<node::Union>().members, ctx), " | ");
        case NodeKind::Intersection:
            return "intersection(" + join(render_nodes(n.as<node::Intersection>().members, ctx), ", ") + ")";
        case NodeKind::Complement:
            return "complement(" + render_child(*n.as<node::Complement>().inner, ctx) + ")";
        case NodeKind::Instance:
            // Instance and Object both show the pooled class's display name, so the two kinds read
            // alike.
            return pooled_class_name(ctx, n.as<node::Instance>().cls);
        case NodeKind::Object:
            return pooled_class_name(ctx, n.as<node::Object>().cls);
        case NodeKind::Constrained:
            return render_constrained(n.as<node::Constrained>(), ctx);
        case NodeKind::Ref:
            return render_ref(n.as<node::Ref>().index, ctx);
        case NodeKind::Placeholder:
            return std::string(ELLIPSIS);
    }
    // A kind outside the switch also renders as "...".
    return std::string(ELLIPSIS);
}

std::vector<std::string> render_nodes(const std::vector<SchemaNode>& nodes, RenderContext& ctx) {
    std::vector<std::string> out;
    out.reserve(nodes.size());
    for (const SchemaNode& n : nodes)
        out.push_back(render_child(n, ctx));
    return out;
}

std::vector<std::string> render_fields(const std::vector<Field>& fields, RenderContext& ctx) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    // A required field shows as 'name': str, and an optional one has ? after the name: 'age?':
    // int.
    for (const Field& f : fields) {
        // The name stands as it is, quotes and all: no character is escaped.
        std::string text = "'" + f.name + (f.required ? "" : "?") + "': ";
        text += render_child(f.node, ctx);
        out.push_back(std::move(text));
    }
    return out;
}

std::string render_child_or_ellipsis(const SchemaNode* node, RenderContext& ctx) {
    return node ? render_child(*node, ctx) : std::string(ELLIPSIS);
}

}  // namespace kestrum::py
