// Annotated[base, *metadata]: the metadata items are read by duck typing, so
// that constraint markers of any library (pattern, bounds, lengths, divisor,
// predicate) refine the base, and items that carry none are ignored.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/build_schema.hpp"
#include "compile/handovers.hpp"
#include "compile/typing_names.hpp"
#include "errors/quoted_text.hpp"
#include "kestrum/patterns/pattern.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

struct BoundAttribute {
    PyObject* CompileNames::* name;
    Constraint (*make)(Index);
};

constexpr std::array<BoundAttribute, 4> BOUND_ATTRIBUTES{{
    {&CompileNames::ge, [](Index i) { return Constraint(constraint::Ge{i}); }},
    {&CompileNames::gt, [](Index i) { return Constraint(constraint::Gt{i}); }},
    {&CompileNames::le, [](Index i) { return Constraint(constraint::Le{i}); }},
    {&CompileNames::lt, [](Index i) { return Constraint(constraint::Lt{i}); }},
}};

// The attribute, or null with nothing set: metadata belongs to other libraries,
// and a marker that fails to answer one question still answers the others.
PyRef lookup(PyObject* item, PyObject* name) {
    PyRef value = PyRef::steal(PyObject_GetAttr(item, name));
    if (!value)
        PyErr_Clear();
    return value;
}

// A length from an int or an object with __index__, within 0 .. 2**64-1.
std::optional<std::uint64_t> length_of(PyObject* value) {
    PyRef index = PyLong_Check(value) ? PyRef::borrow(value) : PyRef::steal(PyNumber_Index(value));
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    const unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(n);
}

// Appends the Regex of a usable str pattern; false with ValueError set when it
// does not compile. used tells whether the item's pattern decided the item.
bool read_pattern(PyObject* item, std::vector<Constraint>& constraints, bool& used) {
    used = false;
    PyRef pattern = lookup(item, compile_names().pattern);
    if (!pattern || !PyUnicode_Check(pattern.get()))
        return true;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(pattern.get(), &size);
    if (!text) {
        PyErr_Clear();
        return true;
    }
    std::string source(text, static_cast<std::size_t>(size));
    // Compiled only to be refused early; the check compiles its own copy.
    auto compiled = patterns::compile_pattern(source);
    if (!compiled) {
        const std::string message = "invalid regular expression " + quoted_text(source) + ": " + compiled.error();
        // Sized, not a C string: the engine's text may hold the pattern's NUL characters.
        PyRef text =
            PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        if (text)
            PyErr_SetObject(PyExc_ValueError, text.get());
        return false;
    }
    constraints.emplace_back(constraint::Regex{std::move(source)});
    used = true;
    return true;
}

// Appends MultipleOf; false with ValueError set for a divisor equal to zero.
bool read_multiple_of(PyObject* item, BuildContext& ctx, std::vector<Constraint>& constraints) {
    PyRef divisor = lookup(item, compile_names().multiple_of);
    if (!divisor || divisor.get() == Py_None)
        return true;
    PyRef zero = PyRef::steal(PyLong_FromLong(0));
    if (!zero)
        return false;
    PyRef equal = PyRef::steal(PyObject_RichCompare(divisor.get(), zero.get(), Py_EQ));
    // A divisor that cannot say whether it is zero is kept: the check asks it again.
    const int is_zero = equal ? PyObject_IsTrue(equal.get()) : -1;
    if (is_zero < 0)
        PyErr_Clear();
    if (is_zero == 1) {
        PyErr_SetString(PyExc_ValueError,
                        "MultipleOf(0) is not a valid constraint: no value is a multiple of zero. Use a nonzero "
                        "divisor.");
        return false;
    }
    constraints.emplace_back(constraint::MultipleOf{intern_constant(ctx, divisor.get())});
    return true;
}

// Reads one metadata item; false with the exception set when it is invalid.
bool read_item(PyObject* item, BuildContext& ctx, std::vector<Constraint>& constraints) {
    bool pattern_used = false;
    if (!read_pattern(item, constraints, pattern_used))
        return false;
    if (pattern_used)
        return true;

    const CompileNames& names = compile_names();
    for (const BoundAttribute& row : BOUND_ATTRIBUTES) {
        PyRef bound = lookup(item, names.*row.name);
        if (bound && bound.get() != Py_None)
            constraints.push_back(row.make(intern_constant(ctx, bound.get())));
    }

    if (PyRef min_length = lookup(item, names.min_length))
        if (std::optional<std::uint64_t> n = length_of(min_length.get()))
            constraints.emplace_back(constraint::MinLen{*n});
    if (PyRef max_length = lookup(item, names.max_length); max_length && max_length.get() != Py_None)
        if (std::optional<std::uint64_t> n = length_of(max_length.get()))
            constraints.emplace_back(constraint::MaxLen{*n});

    if (!read_multiple_of(item, ctx, constraints))
        return false;

    // A marker that wraps a callable (a partial, a validator object) is named
    // by that callable, not by the marker.
    if (PyRef func = lookup(item, names.func); func && PyCallable_Check(func.get())) {
        constraints.emplace_back(constraint::Predicate{intern_constant(ctx, func.get())});
        return true;
    }
    if (PyCallable_Check(item))
        constraints.emplace_back(constraint::Predicate{intern_constant(ctx, item)});
    return true;
}

}  // namespace

std::optional<SchemaNode> build_annotated(PyObject* base, PyObject* metadata, BuildContext& ctx,
                                          std::vector<SchemaNode>& definitions) {
    std::optional<SchemaNode> base_node = build_schema(base, ctx, definitions);
    if (!base_node)
        return std::nullopt;
    std::vector<Constraint> constraints;
    const Py_ssize_t n = PyTuple_GET_SIZE(metadata);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GetItem(metadata, i);
        if (!item || !read_item(item, ctx, constraints))
            return std::nullopt;
    }
    if (constraints.empty())
        return base_node;
    return node::Constrained{std::move(*base_node), std::move(constraints)};
}

}  // namespace kestrum::py
