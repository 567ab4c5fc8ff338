// The floor of the benchmark: the bare work of each workload, with nothing a validator
// adds (no schema graph, no dispatch, no error records), so that the table can show how far
// the real checks are from the limit. Compiled by bench/run.py at run time; never shipped.
// Each function answers only true or false and assumes the shapes the workloads build.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <re2/re2.h>
#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

// The record keys, interned once: dict lookups then hit the key's cached hash.
PyObject* KEYS[9];
enum Key { ID, NAME, SCORE, ACTIVE, TAGS, OWNER, NOTE, LOGIN, AGE };
constexpr const char* KEY_TEXTS[9] = {"id", "name", "score", "active", "tags", "owner", "note", "login", "age"};

bool is_int(PyObject* v) { return Py_IS_TYPE(v, &PyLong_Type); }
bool is_str(PyObject* v) { return Py_IS_TYPE(v, &PyUnicode_Type); }

bool list_of_str(PyObject* v) {
    if (!PyList_CheckExact(v))
        return false;
    Py_ssize_t n = PyList_GET_SIZE(v);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_str(PyList_GET_ITEM(v, i)))
            return false;
    return true;
}

PyObject* get(PyObject* d, Key k) { return PyDict_GetItemWithError(d, KEYS[k]); }

bool record(PyObject* r) {
    if (!PyDict_CheckExact(r) || PyDict_GET_SIZE(r) != 7)
        return false;
    PyObject* v;
    if (!(v = get(r, ID)) || !is_int(v))
        return false;
    if (!(v = get(r, NAME)) || !is_str(v))
        return false;
    if (!(v = get(r, SCORE)) || !Py_IS_TYPE(v, &PyFloat_Type))
        return false;
    if (!(v = get(r, ACTIVE)) || !PyBool_Check(v))
        return false;
    if (!(v = get(r, TAGS)) || !list_of_str(v))
        return false;
    if (!(v = get(r, NOTE)) || !(v == Py_None || is_str(v)))
        return false;
    PyObject* o = get(r, OWNER);
    if (!o || !PyDict_CheckExact(o) || PyDict_GET_SIZE(o) != 2)
        return false;
    if (!(v = get(o, LOGIN)) || !is_str(v))
        return false;
    if (!(v = get(o, AGE)) || !is_int(v))
        return false;
    return true;
}

PyObject* answer(bool ok) {
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(ok);
}

// list[int]: one exact type test per element.
PyObject* list_of_int(PyObject*, PyObject* list) {
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    PyObject** items = PySequence_Fast_ITEMS(list);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_int(items[i]))
            return answer(false);
    return answer(true);
}

// list[Record]: a size test and seven lookups per record, one exact type test per value.
PyObject* records(PyObject*, PyObject* list) {
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!record(PyList_GET_ITEM(list, i)))
            return answer(false);
    return answer(true);
}

// list[Literal[...]]: an exact str test and one probe of a frozenset of the literals.
PyObject* literals(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "literals(values, choices)");
        return nullptr;
    }
    PyObject* list = args[0];
    PyObject* choices = args[1];
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyList_GET_ITEM(list, i);
        if (!is_str(v))
            return answer(false);
        int found = PySet_Contains(choices, v);
        if (found <= 0)
            return found < 0 ? nullptr : answer(false);
    }
    return answer(true);
}

// list[Annotated[int, ge, le]]: an exact int test and two C comparisons; an int too large for
// a machine word is outside any bound the workload sets.
PyObject* bounded_ints(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "bounded_ints(values, lo, hi)");
        return nullptr;
    }
    const Py_ssize_t lo = PyLong_AsSsize_t(args[1]);
    const Py_ssize_t hi = PyLong_AsSsize_t(args[2]);
    if (PyErr_Occurred())
        return nullptr;
    PyObject* list = args[0];
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    PyObject** items = PySequence_Fast_ITEMS(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = items[i];
        if (!is_int(v) || !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v)))
            return answer(false);
        Py_ssize_t x = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v));
        if (x < lo || x > hi)
            return answer(false);
    }
    return answer(true);
}

// One record kind: its fields as a tuple of (key, exact type) pairs; the record has exactly
// these keys, plus `extra` more (the tag, tested by the caller).
bool record_of_kind(PyObject* r, PyObject* fields, Py_ssize_t extra) {
    Py_ssize_t n = PyTuple_GET_SIZE(fields);
    if (PyDict_GET_SIZE(r) != n + extra)
        return false;
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* field = PyTuple_GET_ITEM(fields, j);
        PyObject* v = PyDict_GetItemWithError(r, PyTuple_GET_ITEM(field, 0));
        if (!v || !Py_IS_TYPE(v, reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(field, 1))))
            return false;
    }
    return true;
}

// A union of records tagged by a str field: the tag read once, its kind found in a dict of
// tag -> fields, then that kind's tests alone.
PyObject* tagged(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3 || !PyDict_CheckExact(args[2])) {
        PyErr_SetString(PyExc_TypeError, "tagged(values, tag_key, {tag: ((key, type), ...)})");
        return nullptr;
    }
    PyObject* list = args[0];
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* r = PyList_GET_ITEM(list, i);
        if (!PyDict_CheckExact(r))
            return answer(false);
        PyObject* tag = PyDict_GetItemWithError(r, args[1]);
        if (!tag || !is_str(tag))
            return answer(false);
        PyObject* fields = PyDict_GetItemWithError(args[2], tag);
        if (!fields || !record_of_kind(r, fields, 1))
            return answer(false);
    }
    return answer(true);
}

// A union of records without a tag: each kind tried in order, the first that fits settles it.
PyObject* untagged(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyTuple_CheckExact(args[1])) {
        PyErr_SetString(PyExc_TypeError, "untagged(values, (((key, type), ...), ...))");
        return nullptr;
    }
    PyObject* list = args[0];
    PyObject* kinds = args[1];
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t count = PyTuple_GET_SIZE(kinds);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* r = PyList_GET_ITEM(list, i);
        if (!PyDict_CheckExact(r))
            return answer(false);
        bool fits = false;
        for (Py_ssize_t k = 0; k < count && !fits; ++k)
            fits = record_of_kind(r, PyTuple_GET_ITEM(kinds, k), 0);
        if (!fits)
            return answer(false);
    }
    return answer(true);
}

// list[str] under a pattern: an exact str test, the text's UTF-8 (cached in the str), one RE2
// match anchored at both ends, which the workload's pattern (^...$) is anyway: RE2's unanchored
// search costs about a third more per short text. The pattern compiles on the first call.
PyObject* patterns(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    Py_ssize_t size;
    const char* text;
    if (nargs != 2 || !(text = PyUnicode_AsUTF8AndSize(args[1], &size))) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "patterns(values, pattern)");
        return nullptr;
    }
    static std::unique_ptr<RE2> re;
    if (!re || re->pattern() != std::string_view(text, static_cast<size_t>(size))) {
        re = std::make_unique<RE2>(std::string_view(text, static_cast<size_t>(size)));
        if (!re->ok()) {
            PyErr_SetString(PyExc_ValueError, re->error().c_str());
            re.reset();
            return nullptr;
        }
    }
    PyObject* list = args[0];
    if (!PyList_CheckExact(list))
        return answer(false);
    Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyList_GET_ITEM(list, i);
        Py_ssize_t len;
        const char* s = is_str(v) ? PyUnicode_AsUTF8AndSize(v, &len) : nullptr;
        if (!s || !re->Match(std::string_view(s, static_cast<size_t>(len)), 0, static_cast<size_t>(len),
                             RE2::ANCHOR_BOTH, nullptr, 0))
            return answer(false);
    }
    return answer(true);
}

// The JSON records: simdjson's DOM parse of the document, then the same type tests on the tree.
bool json_str(simdjson::dom::element e) { return e.is_string(); }

bool json_record(simdjson::dom::element e) {
    simdjson::dom::object o;
    if (e.get(o) || o.size() != 7)
        return false;
    unsigned seen = 0;
    for (auto field : o) {
        std::string_view k = field.key;
        auto v = field.value;
        bool ok;
        unsigned bit;
        if (k == "id") {
            bit = 1;
            ok = v.is_int64() || v.is_uint64();
        } else if (k == "name") {
            bit = 2;
            ok = json_str(v);
        } else if (k == "score") {
            bit = 4;
            ok = v.is_double();
        } else if (k == "active") {
            bit = 8;
            ok = v.is_bool();
        } else if (k == "note") {
            bit = 16;
            ok = v.is_null() || json_str(v);
        } else if (k == "tags") {
            bit = 32;
            simdjson::dom::array a;
            ok = !v.get(a);
            if (ok)
                for (auto t : a)
                    ok = ok && json_str(t);
        } else if (k == "owner") {
            bit = 64;
            simdjson::dom::object w;
            ok = !v.get(w) && w.size() == 2;
            if (ok) {
                unsigned inner = 0;
                for (auto f : w) {
                    std::string_view ik = f.key;
                    if (ik == "login" && json_str(f.value))
                        inner |= 1;
                    else if (ik == "age" && (f.value.is_int64() || f.value.is_uint64()))
                        inner |= 2;
                    else
                        ok = false;
                }
                ok = ok && inner == 3;
            }
        } else {
            return false;
        }
        if (!ok || (seen & bit))
            return false;
        seen |= bit;
    }
    return seen == 127;
}

simdjson::dom::parser& json_parser() {
    static simdjson::dom::parser parser;
    return parser;
}

PyObject* json_records(PyObject*, PyObject* data) {
    char* bytes;
    Py_ssize_t len;
    if (PyBytes_Check(data)) {
        bytes = PyBytes_AS_STRING(data);
        len = PyBytes_GET_SIZE(data);
    } else {
        bytes = const_cast<char*>(PyUnicode_AsUTF8AndSize(data, &len));
        if (!bytes)
            return nullptr;
    }
    simdjson::dom::element root;
    if (json_parser().parse(bytes, static_cast<size_t>(len), true).get(root))
        return answer(false);
    simdjson::dom::array a;
    if (root.get(a))
        return answer(false);
    for (auto e : a)
        if (!json_record(e))
            return answer(false);
    return answer(true);
}

// simdjson's DOM parse of a document and nothing else (it copies the text into its padded
// buffer, as the module's parse does): the physical floor of the JSON routes.
PyObject* json_parse(PyObject*, PyObject* data) {
    if (!PyBytes_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "json_parse(bytes)");
        return nullptr;
    }
    simdjson::dom::element root;
    return answer(
        !json_parser().parse(PyBytes_AS_STRING(data), static_cast<size_t>(PyBytes_GET_SIZE(data)), true).get(root));
}

PyMethodDef METHODS[] = {
    {"list_of_int", list_of_int, METH_O, nullptr},
    {"records", records, METH_O, nullptr},
    {"literals", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(literals)), METH_FASTCALL, nullptr},
    {"json_records", json_records, METH_O, nullptr},
    {"json_parse", json_parse, METH_O, nullptr},
    {"bounded_ints", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bounded_ints)), METH_FASTCALL, nullptr},
    {"tagged", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tagged)), METH_FASTCALL, nullptr},
    {"untagged", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(untagged)), METH_FASTCALL, nullptr},
    {"patterns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(patterns)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_kestrum_floor", nullptr, -1, METHODS, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__kestrum_floor() {
    for (int i = 0; i < 9; ++i) {
        KEYS[i] = PyUnicode_InternFromString(KEY_TEXTS[i]);
        if (!KEYS[i])
            return nullptr;
    }
    return PyModule_Create(&MODULE);
}
