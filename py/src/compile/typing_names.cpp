/*
 * Builds two process-wide tables on first use and caches each in a OnceCell. TypingNames holds
 * objects read from typing, builtins, types, enum and collections.abc, and CompileNames holds
 * interned attribute and keyword strings. Each table is described by a constant array of pointers
 * to members, which fills a heap struct that is never freed. The predicates below compare objects
 * against these tables by identity, and several of them clear lookup errors and answer false.
 */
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
    // A pointer to member, so one loop can assign any field through names->*field.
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

// A module is imported only when an entry's module text differs from the previous entry's, and the
// empty starting name makes the first entry import. Null is returned with the exception set on a
// failed import or a missing required attribute, and the references gathered so far are dropped
// with the array.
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
        // An absent optional attribute leaves a null field and reports nothing.
        found[i] = e.optional ? attr_optional(module, e.attribute) : attr(module, e.attribute);
        if (!found[i] && !e.optional)
            return nullptr;
    }
    // Held for the life of the process, like the table itself.
    auto* names = new TypingNames{};
    // Fields are filled only after every lookup has succeeded, so a failed load never leaves a
    // half-filled table.
    for (std::size_t i = 0; i < found.size(); ++i)
        names->*ENTRIES[i].field = found[i].release();
    return names;
}

OnceCell<CompileNames> g_compile_names;

struct NameEntry {
    PyObject* CompileNames::* field;
    const char* text;
};

constexpr NameEntry NAME_ENTRIES[] = {
    {&CompileNames::typing, "typing"},
    {&CompileNames::dataclasses, "dataclasses"},
    {&CompileNames::required_keys, "__required_keys__"},
    {&CompileNames::metadata, "__metadata__"},
    {&CompileNames::origin, "__origin__"},
    {&CompileNames::value, "__value__"},
    {&CompileNames::supertype, "__supertype__"},
    {&CompileNames::fields, "_fields"},
    {&CompileNames::is_protocol, "_is_protocol"},
    {&CompileNames::is_runtime_protocol, "_is_runtime_protocol"},
    {&CompileNames::unpacked, "__unpacked__"},
    {&CompileNames::is_dataclass, "is_dataclass"},
    {&CompileNames::get_origin, "get_origin"},
    {&CompileNames::get_args, "get_args"},
    {&CompileNames::get_type_hints, "get_type_hints"},
    {&CompileNames::include_extras, "include_extras"},
    {&CompileNames::unpack, "Unpack"},
    {&CompileNames::required, "Required"},
    {&CompileNames::not_required, "NotRequired"},
    {&CompileNames::forward_ref, "ForwardRef"},
    {&CompileNames::type_var, "TypeVar"},
    {&CompileNames::param_spec, "ParamSpec"},
    {&CompileNames::type_var_tuple, "TypeVarTuple"},
    {&CompileNames::special_form, "_SpecialForm"},
    {&CompileNames::pattern, "pattern"},
    {&CompileNames::ge, "ge"},
    {&CompileNames::gt, "gt"},
    {&CompileNames::le, "le"},
    {&CompileNames::lt, "lt"},
    {&CompileNames::min_length, "min_length"},
    {&CompileNames::max_length, "max_length"},
    {&CompileNames::multiple_of, "multiple_of"},
    {&CompileNames::func, "func"},
};
// The table and the struct must hold the same number of pointers, or the build stops.
static_assert(std::size(NAME_ENTRIES) * sizeof(PyObject*) == sizeof(CompileNames));

CompileNames* make_compile_names() {
    std::array<PyRef, std::size(NAME_ENTRIES)> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Each name is interned once for the process. A failure returns null with the exception
        // set and drops the strings made so far.
        made[i] = PyRef::steal(PyUnicode_InternFromString(NAME_ENTRIES[i].text));
        if (!made[i])
            return nullptr;
    }
    // Held for the life of the process, like the table itself.
    auto* names = new CompileNames{};
    for (std::size_t i = 0; i < made.size(); ++i)
        names->*NAME_ENTRIES[i].field = made[i].release();
    return names;
}

}  // namespace

const TypingNames* typing_names() noexcept { return g_names.get(load_typing_names); }

const CompileNames* load_compile_names() noexcept { return g_compile_names.get(make_compile_names); }

// Dereferences peek without a check, so load_compile_names must have succeeded before any call.
const CompileNames& compile_names() noexcept { return *g_compile_names.peek(); }

bool is_ellipsis(PyObject* obj) noexcept {
    const TypingNames* names = typing_names();
    if (!names) {
        // A failed load is swallowed here: the answer is false and no exception is left for the
        // caller.
        PyErr_Clear();
        return false;
    }
    return obj == names->ellipsis;
}

int is_typing_literal(PyObject* origin) noexcept {
    const TypingNames* names = typing_names();
    // Returns -1 with the loader's exception still set, 1 when origin is typing.Literal, and 0
    // otherwise.
    if (!names)
        return -1;
    return origin == names->literal;
}

int is_typing_instance(PyObject* obj, PyObject* typing, std::initializer_list<PyObject*> names) noexcept {
    for (PyObject* name : names) {
        PyRef cls = PyRef::steal(PyObject_GetAttr(typing, name));
        // A name the module lacks is skipped, with its error cleared.
        if (!cls) {
            PyErr_Clear();
            continue;
        }
        int r = PyObject_IsInstance(obj, cls.get());
        // The first non-zero answer wins: 1 on a match, or -1 when isinstance raised, with that
        // exception kept.
        if (r != 0)
            return r;
    }
    return 0;
}

bool is_typing_attribute(PyObject* typing, PyObject* name, PyObject* obj) noexcept {
    PyRef value = PyRef::steal(PyObject_GetAttr(typing, name));
    if (!value) {
        PyErr_Clear();
        return false;
    }
    // This is identity, not equality: obj must be the very object the module holds.
    return value.get() == obj;
}

// Needs load_compile_names to have succeeded. Returns 1 for instances of TypeVar, ParamSpec,
// TypeVarTuple or _SpecialForm.
int is_typing_construct(PyObject* obj, PyObject* typing) noexcept {
    const CompileNames& names = compile_names();
    return is_typing_instance(obj, typing,
                              {names.type_var, names.param_spec, names.type_var_tuple, names.special_form});
}

}  // namespace kestrum::py
