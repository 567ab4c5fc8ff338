#include "compile/typing_names.hpp"

#include <new>

#include "compile/import_module.hpp"
#include "once_cell.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

OnceCell<TypingNames> g_names;

PyRef attr(const PyRef& obj, const char* name) { return PyRef::steal(PyObject_GetAttrString(obj.get(), name)); }

// A lookup whose failure of any kind leaves the entry absent.
PyRef attr_optional(const PyRef& obj, const char* name) {
    PyRef value = attr(obj, name);
    if (!value)
        PyErr_Clear();
    return value;
}

TypingNames* load_typing_names() {
    PyRef typing = import_module("typing");
    if (!typing)
        return nullptr;
    PyRef builtins = import_module("builtins");
    if (!builtins)
        return nullptr;
    PyRef any = attr(typing, "Any");
    if (!any)
        return nullptr;
    PyRef never = attr_optional(typing, "Never");
    PyRef no_return = attr_optional(typing, "NoReturn");
    PyRef type_alias_type = attr_optional(typing, "TypeAliasType");
    PyRef union_ = attr(typing, "Union");
    if (!union_)
        return nullptr;
    PyRef optional = attr(typing, "Optional");
    if (!optional)
        return nullptr;
    PyRef types = import_module("types");
    if (!types)
        return nullptr;
    PyRef union_type = attr(types, "UnionType");
    if (!union_type)
        return nullptr;
    PyRef literal = attr(typing, "Literal");
    if (!literal)
        return nullptr;
    PyRef object = attr(builtins, "object");
    if (!object)
        return nullptr;
    PyRef enum_module = import_module("enum");
    if (!enum_module)
        return nullptr;
    PyRef enum_ = attr(enum_module, "Enum");
    if (!enum_)
        return nullptr;
    PyRef abc = import_module("collections.abc");
    if (!abc)
        return nullptr;
    PyRef callable = attr(abc, "Callable");
    if (!callable)
        return nullptr;
    PyRef ellipsis = attr(builtins, "Ellipsis");
    if (!ellipsis)
        return nullptr;
    // Held for the life of the process, like the table itself.
    return new TypingNames{any.release(),     union_.release(),   optional.release(),
                           union_type.release(), literal.release(), object.release(),
                           enum_.release(),   callable.release(), ellipsis.release(),
                           never.release(),   no_return.release(), type_alias_type.release()};
}

}  // namespace

const TypingNames* typing_names() noexcept { return g_names.get(load_typing_names); }

bool is_ellipsis(PyObject* obj) noexcept {
    const TypingNames* names = typing_names();
    if (!names) {
        PyErr_Clear();
        return false;
    }
    return obj == names->ellipsis;
}

int is_typing_literal(PyObject* origin) noexcept {
    const TypingNames* names = typing_names();
    if (!names)
        return -1;
    return origin == names->literal;
}

int is_typing_instance(PyObject* obj, PyObject* typing, std::initializer_list<const char*> names) noexcept {
    const PyRef module = PyRef::borrow(typing);
    for (const char* name : names) {
        PyRef cls = attr_optional(module, name);
        if (!cls)
            continue;
        int r = PyObject_IsInstance(obj, cls.get());
        if (r != 0)
            return r;
    }
    return 0;
}

int is_typing_construct(PyObject* obj) noexcept {
    PyRef typing = import_module("typing");
    if (!typing)
        return -1;
    return is_typing_instance(obj, typing.get(), {"TypeVar", "ParamSpec", "TypeVarTuple", "_SpecialForm"});
}

}  // namespace kestrum::py
