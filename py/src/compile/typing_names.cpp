#include "compile/typing_names.hpp"

#include <array>
#include <iterator>
#include <new>
#include <string_view>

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

// One object of the table: the module and attribute it is read from, the
// field it fills, and whether the running Python may lack it (the field is then
// left null). Entries of one module stand together, so each module is
// imported once.
struct Entry {
    const char* module;
    const char* attribute;
    PyObject* TypingNames::* field;
    bool optional;
};

constexpr Entry ENTRIES[] = {
    {"typing", "Any", &TypingNames::any, false},
    {"typing", "Never", &TypingNames::never, true},
    {"typing", "NoReturn", &TypingNames::no_return, true},
    {"typing", "TypeAliasType", &TypingNames::type_alias_type, true},
    {"typing", "Union", &TypingNames::union_, false},
    {"typing", "Optional", &TypingNames::optional, false},
    {"typing", "Literal", &TypingNames::literal, false},
    {"builtins", "object", &TypingNames::object, false},
    {"builtins", "Ellipsis", &TypingNames::ellipsis, false},
    {"types", "UnionType", &TypingNames::union_type, false},
    {"enum", "Enum", &TypingNames::enum_, false},
    {"collections.abc", "Callable", &TypingNames::callable, false},
};

TypingNames* load_typing_names() {
    std::array<PyRef, std::size(ENTRIES)> found;
    PyRef module;
    std::string_view module_name;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Entry& e = ENTRIES[i];
        if (e.module != module_name) {
            module = import_module(e.module);
            if (!module)
                return nullptr;
            module_name = e.module;
        }
        found[i] = e.optional ? attr_optional(module, e.attribute) : attr(module, e.attribute);
        if (!found[i] && !e.optional)
            return nullptr;
    }
    // Held for the life of the process, like the table itself.
    auto* names = new TypingNames{};
    for (std::size_t i = 0; i < found.size(); ++i)
        names->*ENTRIES[i].field = found[i].release();
    return names;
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
