/*
 * Fills the argument slots of a callable from its ArgumentDescription, either in the vectorcall
 * form or in the tuple-and-dict form. Positional values fill the leading slots in order,
 * take_keyword routes each keyword to its slot, and check_required then reports required
 * positional slots left empty. Every failure sets a TypeError worded with the callable's full name
 * and returns false. convert_fail_fast separately turns fail_fast into 0 or 1, accepting a bool or
 * a numpy boolean.
 */
#include "validator/arguments.hpp"

#include <string>

#include "errors/value_text.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

// Gives "Validator.validate()" for a method, or just "name()" when class_name is empty.
std::string full_name(const ArgumentDescription& desc) {
    std::string name;
    if (!desc.class_name.empty()) {
        name += desc.class_name;
        name += '.';
    }
    name += desc.function_name;
    name += "()";
    return name;
}

bool too_many_positional(const ArgumentDescription& desc, std::size_t given) {
    // Two values given to validate, which takes one, read "Validator.validate() takes 1 positional
    // arguments but 2 were given".
    std::string text = full_name(desc) + " takes " + std::to_string(desc.positional.size()) +
                       " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
                       " given";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

bool multiple_values(const ArgumentDescription& desc, std::string_view name) {
    std::string text = full_name(desc) + " got multiple values for argument '" + std::string(name) + "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

bool unexpected_keyword(const ArgumentDescription& desc, PyObject* keyword) {
    std::string name = full_name(desc);
    // A str keyword is inserted as its text (%U); any other key object, which can come from a
    // dict, is shown through its str() (%S).
    if (PyUnicode_Check(keyword))
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", name.c_str(), keyword);
    else
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", name.c_str(), keyword);
    return false;
}

// Fills the slot that a keyword names. False with the TypeError set.
bool take_keyword(const ArgumentDescription& desc, PyObject* keyword, PyObject* value, ParsedArguments& out) {
    if (desc.star_args)
        return unexpected_keyword(desc, keyword);
    Py_ssize_t size = 0;
    // A non-str key, or a str that cannot be encoded to UTF-8, is reported as unexpected; the
    // encoding error is cleared so that only the TypeError remains.
    const char* data = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
    if (!data) {
        PyErr_Clear();
        return unexpected_keyword(desc, keyword);
    }
    std::string_view name(data, static_cast<std::size_t>(size));
    // Keyword-only slots follow the positional ones: for validate, whose one positional name is
    // "obj", fail_fast lands in slots[1].
    const std::size_t npos = desc.positional.size();
    for (std::size_t i = 0; i < desc.keyword_only.size(); ++i) {
        if (desc.keyword_only[i].name == name) {
            // A slot that is already filled, by a positional value or an earlier keyword, means
            // the same parameter was given twice.
            if (out.slots[npos + i])
                return multiple_values(desc, name);
            out.slots[npos + i] = value;
            return true;
        }
    }
    // Starting at positional_only means a positional-only name passed as a keyword falls through
    // to "unexpected".
    for (std::size_t i = desc.positional_only; i < npos; ++i) {
        if (desc.positional[i] == name) {
            if (out.slots[i])
                return multiple_values(desc, name);
            out.slots[i] = value;
            return true;
        }
    }
    return unexpected_keyword(desc, keyword);
}

bool check_required(const ArgumentDescription& desc, const ParsedArguments& out) {
    std::string missing;
    std::size_t count = 0;
    // Only the first required_positional slots are checked; two missing names give "missing 2
    // required positional arguments: 'a', 'b'".
    for (std::size_t i = 0; i < desc.required_positional; ++i) {
        if (out.slots[i])
            continue;
        if (count)
            missing += ", ";
        missing += "'" + std::string(desc.positional[i]) + "'";
        ++count;
    }
    if (count == 0)
        return true;
    std::string text = full_name(desc) + " missing " + std::to_string(count) + " required positional " +
                       (count == 1 ? "argument" : "arguments") + ": " + missing;
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

}  // namespace

bool extract_arguments(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                       ParsedArguments& out) {
    const std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    if (desc.star_args) {
        // All positional values go into star, borrowed from the call, and no slot is filled from
        // them.
        out.star = std::span<PyObject* const>(args, nargs);
    } else {
        if (nargs > desc.positional.size())
            return too_many_positional(desc, nargs);
        for (std::size_t i = 0; i < nargs; ++i)
            out.slots[i] = args[i];
    }
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            // Keyword values follow the positional ones in args, so the k-th name in kwnames
            // matches args[nargs + k].
            if (!take_keyword(desc, PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<std::size_t>(k)], out))
                return false;
        }
    }
    return check_required(desc, out);
}

bool extract_arguments_tuple_dict(const ArgumentDescription& desc, PyObject* args, PyObject* kwargs,
                                  ParsedArguments& out) {
    const std::size_t nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    if (nargs > desc.positional.size())
        return too_many_positional(desc, nargs);
    for (std::size_t i = 0; i < nargs; ++i)
        out.slots[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        // Matching a key runs no Python code, so one pass under the lock is safe.
        bool ok = true;
        Py_BEGIN_CRITICAL_SECTION(kwargs);
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // ok stops the loop at the first keyword that fails, with its TypeError still set.
        while (ok && PyDict_Next(kwargs, &pos, &key, &value))
            ok = take_keyword(desc, key, value, out);
        Py_END_CRITICAL_SECTION();
        if (!ok)
            return false;
    }
    return check_required(desc, out);
}

int convert_fail_fast(PyObject* value) {
    if (!value)
        return 0;
    if (Py_IS_TYPE(value, &PyBool_Type))
        return value == Py_True;
    int result = -1;
    PyTypeObject* type = Py_TYPE(value);
    PyRef module = PyRef::steal(PyType_GetModuleName(type));
    PyRef name = PyRef::steal(PyType_GetName(type));
    // A failure to read the type's module or name is dropped; the names then stay null, and the
    // value is treated as not a numpy boolean.
    PyErr_Clear();
    // numpy's boolean scalar type is recognised by its module "numpy" and its name "bool_" or
    // "bool", and is converted through its nb_bool slot.
    bool numpy_bool = module && name && PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
                      PyUnicode_EqualToUTF8(module.get(), "numpy") &&
                      (PyUnicode_EqualToUTF8(name.get(), "bool_") || PyUnicode_EqualToUTF8(name.get(), "bool"));
    if (numpy_bool) {
        if (type->tp_as_number && type->tp_as_number->nb_bool)
            result = type->tp_as_number->nb_bool(value);
        else
            PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                         type_qualname(value).c_str());
    } else {
        set_not_instance_error(value, "bool");
    }
    // A result of 0 or 1 is the answer; every other path reaches this point with result -1 and an
    // exception set.
    if (result >= 0)
        return result;
    PyRef exc = fetch_exception();
    PyRef note = PyRef::steal(PyUnicode_FromString("while processing 'fail_fast'"));
    PyRef add_note = PyRef::steal(PyUnicode_FromString("add_note"));
    // The note is added to the pending exception through its add_note method; if any step of that
    // fails, its error is cleared and the original exception is raised again without the note.
    if (exc && note && add_note) {
        PyRef r = PyRef::steal(PyObject_CallMethodOneArg(exc.get(), add_note.get(), note.get()));
        if (!r)
            PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    raise_exception(std::move(exc));
    return -1;
}

}  // namespace kestrum::py
