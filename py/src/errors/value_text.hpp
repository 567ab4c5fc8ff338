// The short texts by which error records, messages and rendered schemas name
// Python values and classes. None of them fails or leaves an exception set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include "pyref.hpp"

namespace kestrum::py {

// While a check runs, a pending signal must not be lost in a text: repr()
// and str() look at pending signals themselves, and a handler's exception
// would be dropped with the text's, as every exception raised while a text is
// made is. So a check installs a FatalTexts for its duration (on its thread,
// the innermost one counts), and the text makers hand it a handler's
// exception: they make the texts of the exact built-in scalars, most of them,
// without those calls (where an int's conversion still looks: with the
// digit limit ruled out first, whatever stops a built-in scalar's text is a
// handler's, of any class), and look first themselves before any other
// repr() or str(). Only a signal that comes while a
// container's or the user's __repr__ runs is lost with its text.
class FatalTexts {
public:
    // Takes a fatal exception; context: the installer's.
    using Sink = void (*)(void* context, PyRef exception) noexcept;

    FatalTexts(Sink sink, void* context) noexcept;
    ~FatalTexts();
    FatalTexts(const FatalTexts&) = delete;
    FatalTexts& operator=(const FatalTexts&) = delete;

    void take(PyRef exception) noexcept { sink_(context_, std::move(exception)); }

private:
    Sink sink_;
    void* context_;
    FatalTexts* outer_;
};

// The longest value text, in characters, before it is cut.
inline constexpr std::size_t VALUE_TEXT_LIMIT = 80;

// The repr of obj as UTF-8, cut after VALUE_TEXT_LIMIT characters, or
// "<unrepresentable>" when repr raises.
std::string safe_repr(PyObject* obj);

// text itself when it holds at most n characters (Unicode scalar values), else
// its first n characters followed by "...".
std::string truncate_chars(std::string text, std::size_t n);

// str(obj) as UTF-8, each lone surrogate shown as three U+FFFD; false (and no
// exception set) when str() raises.
bool str_text(PyObject* obj, std::string& out);

// As str_text, but the result of str(obj) is printed as safe_repr prints a
// repr result: through its own str(), and "<unprintable {type} object>" (the
// exception sent to the unraisable hook) when that raises. The texts of
// undeclared dict keys are made this way.
bool printed_str_text(PyObject* obj, std::string& out);

// The __name__ of a class, whole; its safe_repr when that is not usable text.
std::string class_display_name(PyObject* cls);

// The qualified name of obj's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* obj);

// Sets TypeError "'{type}' object is not an instance of '{expected}'" (or
// "'None' is not an instance of '{expected}'" for None); returns null.
std::nullptr_t set_not_instance_error(PyObject* obj, const char* expected);

}  // namespace kestrum::py
