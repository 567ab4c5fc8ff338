// The Validator class: its object layout, construction from Python, the slots
// (hash, ==, ordering, in, |, repr, destruction) and the method table, and the
// process-wide class object made from its PyType_Spec.
#include <array>
#include <string_view>

#include "assembly/assembly.hpp"
#include "assembly/validator_object.hpp"
#include "compile/build_schema.hpp"
#include "kestrum/order.hpp"
#include "once_cell.hpp"
#include "validator/arguments.hpp"
#include "validator/methods.hpp"
#include "validator/node_hash.hpp"
#include "validator/validator_docs.hpp"

namespace kestrum::py {

namespace {

// ---- argument descriptions -------------------------------------------------

constexpr std::array<std::string_view, 1> P_SCHEMA{"schema"};
constexpr ArgumentDescription NEW_ARGS = method_arguments("__new__", P_SCHEMA);

// ---- construction and destruction --------------------------------------------

PyObject* validator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ParsedArguments parsed;
        if (!extract_arguments_tuple_dict(NEW_ARGS, args, kwargs, parsed))
            return nullptr;
        std::optional<ValidatorPayload> payload;
        {
            BuildContext ctx;
            std::vector<SchemaNode> definitions;
            std::optional<SchemaNode> root = build_schema(parsed.positional(0), ctx, definitions);
            if (!root)
                return nullptr;
            payload = finish_compilation(std::move(*root), ctx, std::move(definitions));
            if (!payload)
                return nullptr;
        }
        return wrap_validator(std::move(*payload), type).release();
    });
}

// Dropping a payload releases its pool, which may hold the last reference to
// an older validator (a bound, a predicate's closure), whose own pool may hold
// the next one: freed straight away, a chain of any length would recurse on
// the native stack. A validator whose last reference goes while another
// payload is being dropped on the same thread therefore joins this thread's
// list, and the outermost validator_dealloc frees the list in a loop. The link
// is a field of the object, so deferring allocates nothing and cannot fail.
struct DeferredFrees {
    ValidatorObject* head = nullptr;
    bool freeing = false;
};
constinit thread_local DeferredFrees t_deferred [[gnu::tls_model("initial-exec")]];

void free_validator(ValidatorObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    obj->payload.~ValidatorPayload();
    type->tp_free(obj);
    Py_DECREF(type);
}

void validator_dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<ValidatorObject*>(self);
    DeferredFrees& deferred = t_deferred;
    if (deferred.freeing) {
        obj->next_to_free = deferred.head;
        deferred.head = obj;
        return;
    }
    deferred.freeing = true;
    free_validator(obj);
    while (ValidatorObject* next = deferred.head) {
        deferred.head = next->next_to_free;
        free_validator(next);
    }
    deferred.freeing = false;
}

// ---- slots ------------------------------------------------------------------

Py_hash_t validator_hash(PyObject* self) {
    return guarded<Py_hash_t>(-1, [&] {
        const ValidatorPayload& p = payload_of(self);
        return validator_hash_of(p.root, p.definitions);
    });
}

// Two pool entries stand for the same constant when they are one object, or
// objects of the same exact type that compare equal: a literal admits only
// values of its constant's exact type, so 1, True and 1.0 are three constants.
// An exception from the comparison counts as unequal.
bool pool_entries_equal(PyObject* a, PyObject* b) {
    if (a == b)
        return true;
    if (Py_TYPE(a) != Py_TYPE(b))
        return false;
    PyRef result = PyRef::steal(PyObject_RichCompare(a, b, Py_EQ));
    int truth = result ? PyObject_IsTrue(result.get()) : -1;
    if (truth < 0)
        PyErr_Clear();
    return truth == 1;
}

bool pools_equal(const std::vector<PyRef>& a, const std::vector<PyRef>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The entries are held by their validators, which the caller holds.
        if (!pool_entries_equal(a[i].get(), b[i].get()))
            return false;
    }
    return true;
}

bool validators_equal(const ValidatorPayload& a, const ValidatorPayload& b) {
    if (!node_eq(a.root, b.root) || a.definitions.size() != b.definitions.size())
        return false;
    for (std::size_t i = 0; i < a.definitions.size(); ++i)
        if (!node_eq(a.definitions[i], b.definitions[i]))
            return false;
    return pools_equal(a.pool, b.pool);
}

PyObject* validator_richcompare(PyObject* self, PyObject* other, int op) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        switch (op) {
            case Py_EQ: {
                if (!is_validator(other))
                    Py_RETURN_FALSE;
                // Hold both while user __eq__ code runs.
                PyRef keep_self = PyRef::borrow(self), keep_other = PyRef::borrow(other);
                return PyBool_FromLong(validators_equal(payload_of(self), payload_of(other)));
            }
            case Py_NE: {
                PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
                if (!eq)
                    return nullptr;
                int truth = PyObject_IsTrue(eq.get());
                if (truth < 0)
                    return nullptr;
                return PyBool_FromLong(!truth);
            }
            default:
                Py_RETURN_NOTIMPLEMENTED;
        }
    });
}

constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef validator_methods[] = {
    {"validate", fastcall<validator_validate>(), FAST, docs::VALIDATE},
    {"is_valid", fastcall<validator_is_valid>(), FAST, docs::IS_VALID},
    {"ensure", fastcall<validator_ensure>(), FAST, docs::ENSURE},
    {"validate_json", fastcall<validator_validate_json>(), FAST, docs::VALIDATE_JSON},
    {"load", fastcall<validator_load>(), FAST, docs::LOAD},
    {"is_valid_json", fastcall<validator_is_valid_json>(), FAST, docs::IS_VALID_JSON},
    {"is_empty", validator_is_empty, METH_NOARGS, docs::IS_EMPTY},
    {"is_subtype_of", fastcall<validator_is_subtype_of>(), FAST, docs::IS_SUBTYPE_OF},
    {"is_equivalent", fastcall<validator_is_equivalent>(), FAST, docs::IS_EQUIVALENT},
    {"__copy__", validator_copy, METH_NOARGS, docs::COPY},
    {"__deepcopy__", fastcall<validator_deepcopy>(), FAST, docs::DEEPCOPY},
    {"open", validator_open, METH_NOARGS, docs::OPEN},
    {"close", validator_close, METH_NOARGS, docs::CLOSE},
    {"simplify", validator_simplify, METH_NOARGS, docs::SIMPLIFY},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the class object ------------------------------------------------------------

PyObject* create_validator_type() {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(validator_new)},
        {Py_tp_repr, reinterpret_cast<void*>(validator_repr)},
        {Py_sq_contains, reinterpret_cast<void*>(validator_contains)},
        {Py_tp_hash, reinterpret_cast<void*>(validator_hash)},
        {Py_nb_or, reinterpret_cast<void*>(validator_or)},
        {Py_tp_richcompare, reinterpret_cast<void*>(validator_richcompare)},
        {Py_tp_doc, const_cast<char*>(docs::VALIDATOR)},
        {Py_tp_methods, validator_methods},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(validator_dealloc)},
        {0, nullptr},
    };
    // No Py_TPFLAGS_HAVE_GC: a pool holds only objects older than its validator, so a cycle through
    // one needs user code that points back at it later (a predicate that refers to the validator);
    // such a cycle is never collected. In return a validator has no traverse or clear, and no check
    // ever meets a pool that the collector has emptied.
    PyType_Spec spec{"kestrum._kestrum.Validator", static_cast<int>(sizeof(ValidatorObject)), 0, 0, slots};
    return PyType_FromSpec(&spec);
}

OnceCell<PyObject> g_validator_type;

}  // namespace

PyObject* validator_type_object() noexcept { return g_validator_type.get(create_validator_type); }

bool is_validator(PyObject* obj) noexcept {
    PyObject* type = g_validator_type.peek();
    return type && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type));
}

}  // namespace kestrum::py
