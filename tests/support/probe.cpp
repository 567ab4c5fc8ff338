// A test-only extension that exposes the error-building and value-text units
// of the module directly, so that tests can feed them error records before
// any check produces some. Compiled by tests/conftest.py, never installed.
#include <Python.h>

#include <deque>
#include <string>

#include "assembly/schema_limits.hpp"
#include "errors/value_text.hpp"
#include "exception/validation_error.hpp"
#include "kestrum/stack.hpp"
#include "validator/stack_hook.hpp"

namespace {

using namespace kestrum;
using namespace kestrum::py;

// Error codes are static texts in the module; keep the probe's alive as long.
std::string_view intern_code(const char* code) {
    static std::deque<std::string> codes;
    for (const std::string& c : codes)
        if (c == code)
            return c;
    return codes.emplace_back(code);
}

std::string utf8(PyObject* s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// The records of [(path, expected, value, code), ...]; false with the exception set.
bool records_of(PyObject* list, std::vector<ErrorRecord>& records) {
    Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *path, *expected, *value;
        const char* code;
        if (!PyArg_ParseTuple(PyList_GetItem(list, i), "OUUs", &path, &expected, &value, &code))
            return false;
        ErrorRecord r{{}, utf8(expected), utf8(value), intern_code(code)};
        for (Py_ssize_t j = 0; j < PyTuple_Size(path); ++j) {
            PyObject* seg = PyTuple_GetItem(path, j);
            if (PyUnicode_Check(seg))
                r.path.push_back(PathSegment::key(utf8(seg)));
            else
                r.path.push_back(PathSegment::index(PyLong_AsUnsignedLongLong(seg)));
        }
        records.push_back(std::move(r));
    }
    return true;
}

// make_error([(path, expected, value, code), ...]) -> the exception object
PyObject* probe_make_error(PyObject*, PyObject* list) {
    std::vector<ErrorRecord> records;
    if (!records_of(list, records))
        return nullptr;
    return make_validation_error(records).release();
}

PyObject* text(const std::string& s);

// error_step(step, records) -> what one step of make_error makes of the
// records, on a clock of its own: "texts" the list of their texts, "message"
// the message of those texts, "errors" the errors tuple.
PyObject* probe_error_step(PyObject*, PyObject* args) {
    const char* step;
    PyObject* list;
    if (!PyArg_ParseTuple(args, "sO!", &step, &PyList_Type, &list))
        return nullptr;
    std::vector<ErrorRecord> records;
    if (!records_of(list, records))
        return nullptr;
    const std::string_view name(step);
    // Only the step asked for looks at pending signals: the texts that the
    // others start from are made on a clock whose looks are no looks.
    SignalClock signals;
    SignalClock quiet([](void*) noexcept { return true; }, nullptr);
    std::vector<std::string> texts;
    if (!record_texts(records, texts, name == "texts" ? signals : quiet))
        return nullptr;
    if (name == "texts") {
        PyRef out = PyRef::steal(PyList_New(0));
        for (const std::string& t : texts)
            if (!out || PyList_Append(out.get(), PyRef::steal(text(t)).get()) < 0)
                return nullptr;
        return out.release();
    }
    if (name == "message") {
        std::string message;
        return message_of(texts, message, signals) ? text(message) : nullptr;
    }
    if (name == "errors")
        return errors_tuple(records, texts, signals).release();
    PyErr_SetString(PyExc_ValueError, "unknown step");
    return nullptr;
}

PyObject* probe_json_error(PyObject*, PyObject* message) { return json_invalid_error(utf8(message)).release(); }

PyObject* text(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* probe_safe_repr(PyObject*, PyObject* obj) { return text(safe_repr(obj)); }
PyObject* probe_class_display_name(PyObject*, PyObject* obj) { return text(class_display_name(obj)); }
PyObject* probe_truncate_chars(PyObject*, PyObject* args) {
    PyObject* s;
    Py_ssize_t n;
    if (!PyArg_ParseTuple(args, "Un", &s, &n))
        return nullptr;
    return text(truncate_chars(utf8(s), static_cast<std::size_t>(n)));
}
PyObject* probe_error_type(PyObject*, PyObject*) { return Py_NewRef(validation_error_type()); }

// A chain of `depth` Complement nodes over a Union of `width` Anything leaves
// (over one Anything leaf when width is 0).
SchemaNode chain(std::size_t depth, std::size_t width) {
    SchemaNode n = node::Anything{};
    if (width > 0)
        n = node::Union{std::vector<SchemaNode>(width, SchemaNode(node::Anything{}))};
    for (std::size_t i = 0; i < depth; ++i)
        n = node::Complement{Box<SchemaNode>(std::move(n))};
    return n;
}

// finish_build((depth, width), [(depth, width), ...], pool) -> None, or raises
// the limit's ValueError. The pool objects go into the payload, which is then
// dropped, as a validator's would be.
PyObject* probe_finish_build(PyObject*, PyObject* args) {
    Py_ssize_t depth, width;
    PyObject *defs, *pool_list;
    if (!PyArg_ParseTuple(args, "(nn)OO", &depth, &width, &defs, &pool_list))
        return nullptr;
    std::vector<SchemaNode> definitions;
    for (Py_ssize_t i = 0; i < PyList_Size(defs); ++i) {
        Py_ssize_t d, w;
        if (!PyArg_ParseTuple(PyList_GetItem(defs, i), "nn", &d, &w))
            return nullptr;
        definitions.push_back(chain(static_cast<std::size_t>(d), static_cast<std::size_t>(w)));
    }
    std::vector<PyRef> pool;
    for (Py_ssize_t i = 0; i < PyList_Size(pool_list); ++i)
        pool.push_back(PyRef::borrow(PyList_GetItem(pool_list, i)));
    auto payload = finish_build(chain(static_cast<std::size_t>(depth), static_cast<std::size_t>(width)),
                                std::move(pool), std::move(definitions));
    if (!payload)
        return nullptr;
    Py_RETURN_NONE;
}

// on_segment(f, hook) -> f() run on a fresh heap stack segment, with the
// module's stack hook installed or not.
PyObject* probe_on_segment(PyObject*, PyObject* args) {
    PyObject* f;
    int hook;
    if (!PyArg_ParseTuple(args, "Op", &f, &hook))
        return nullptr;
    if (hook)
        install_stack_hook();
    else
        kestrum::stack::set_switch_hook(nullptr);
    struct Call {
        PyObject* f;
        PyObject* result;
    } call{f, nullptr};
    kestrum::stack::run_on_new_segment(
        [](void* p) {
            auto* c = static_cast<Call*>(p);
            c->result = PyObject_CallNoArgs(c->f);
        },
        &call);
    return call.result;
}

PyMethodDef methods[] = {
    {"on_segment", probe_on_segment, METH_VARARGS, nullptr},
    {"finish_build", probe_finish_build, METH_VARARGS, nullptr},
    {"make_error", probe_make_error, METH_O, nullptr},
    {"error_step", probe_error_step, METH_VARARGS, nullptr},
    {"json_error", probe_json_error, METH_O, nullptr},
    {"safe_repr", probe_safe_repr, METH_O, nullptr},
    {"class_display_name", probe_class_display_name, METH_O, nullptr},
    {"truncate_chars", probe_truncate_chars, METH_VARARGS, nullptr},
    {"error_type", probe_error_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_kestrum_probe", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The check's own entries (tests/support/probe_walk.cpp), texts that collide
// under the standard string hash (tests/support/colliding_keys.cpp), and the
// looks at pending signals (tests/support/probe_looks.cpp).
int add_walk_probe(PyObject* module);
int add_collision_probe(PyObject* module);
int add_look_probe(PyObject* module);

PyMODINIT_FUNC PyInit__kestrum_probe(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (module && (add_walk_probe(module) < 0 || add_collision_probe(module) < 0 || add_look_probe(module) < 0))
        Py_CLEAR(module);
    return module;
}
