// Parsing the arguments of every callable of the module that takes some: one
// description per callable and one routine that fills its slots or raises the
// TypeError of a bad call, plus the conversion of the keyword-only fail_fast.
// The module's own rather than PyArg_ParseTupleAndKeywords: a METH_FASTCALL
// call's arguments are read where they stand, with no tuple or dict built for
// them, and the TypeError texts are the module's.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace kestrum::py {

struct KeywordOnly {
    std::string_view name;
    bool required;
};

struct ArgumentDescription {
    std::string_view function_name;
    std::string_view class_name;                   // empty for a module function
    std::span<const std::string_view> positional;  // positional-or-keyword names, in order
    std::span<const KeywordOnly> keyword_only;
    std::size_t positional_only = 0;
    std::size_t required_positional = 0;
    bool star_args = false;  // every positional argument goes into one tuple
};

// The description of a Validator method: its positional-or-keyword names and
// its keyword-only parameters.
inline constexpr std::string_view VALIDATOR_CLASS_NAME = "Validator";
constexpr ArgumentDescription method_arguments(std::string_view name, std::span<const std::string_view> positional,
                                               std::span<const KeywordOnly> keyword_only = {}) {
    return ArgumentDescription{name, VALIDATOR_CLASS_NAME, positional, keyword_only, 0, positional.size(), false};
}

// At most this many parameters: enough for every callable here.
inline constexpr std::size_t MAX_PARAMETERS = 4;

// Borrowed argument values: the positional-or-keyword slots first, then the
// keyword-only ones; null where the call gave nothing.
struct ParsedArguments {
    std::array<PyObject*, MAX_PARAMETERS> slots{};
    std::span<PyObject* const> star;  // the *schemas arguments, borrowed from the call

    PyObject* positional(std::size_t i) const noexcept { return slots[i]; }
};

// The fast-call form. False with the TypeError set.
bool extract_arguments(const ArgumentDescription& desc, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                       ParsedArguments& out);

// The tuple-and-dict form of a tp_new slot. False with the TypeError set.
bool extract_arguments_tuple_dict(const ArgumentDescription& desc, PyObject* args, PyObject* kwargs,
                                  ParsedArguments& out);

// fail_fast as given (null: not given, false). -1 with the exception set,
// carrying the note "while processing 'fail_fast'".
int convert_fail_fast(PyObject* value);

}  // namespace kestrum::py
