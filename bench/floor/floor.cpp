// The floor of the benchmark: the bare work of each workload, with nothing a validator
// adds (no schema graph, no dispatch, no error records), so that the table can show how far
// the real checks are from the limit. Compiled by bench/run.py at run time; never shipped.
// Each function answers only true or false and assumes the shapes the workloads build.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <simdjson.h>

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

PyMethodDef METHODS[] = {
    {"list_of_int", list_of_int, METH_O, nullptr},
    {"records", records, METH_O, nullptr},
    {"literals", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(literals)), METH_FASTCALL, nullptr},
    {"json_records", json_records, METH_O, nullptr},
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
