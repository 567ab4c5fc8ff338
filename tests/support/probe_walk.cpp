// The probe's window on the check: validators assembled straight from a node
// description (so every node kind can be checked, also the ones no annotation
// produces), the check drivers over them, load as it follows their plans, and
// a view of their precompute.
//
// A node description is a str for the payload-free kinds ("anything", "any",
// "nothing", "none", "bool", "int", "float", "str", "bytes") or a tuple:
//   ("literal", i) ("instance", i) ("ref", k) ("placeholder", id)
//   ("list", node) ("tuple", [nodes], rest-or-None) ("list_shape", [nodes], rest-or-None)
//   ("seq", is_tuple, item) with item ("empty",) ("one", node) ("concat", [items]) ("alt", [items]) ("star", item)
//   ("set", node) ("frozenset", node) ("complement", node) ("union", [nodes]) ("intersection", [nodes])
//   ("dict", [(name, node, required)], [(key, value)]) ("object", i, [(name, node)])
//   ("constrained", base, [("ge", i) ("gt", i) ("le", i) ("lt", i) ("min_len", n) ("max_len", n)
//                          ("multiple_of", i) ("predicate", i) ("regex", pattern)])
#include <Python.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "check/json/json_to_python.hpp"
#include "check/walk/walk_context.hpp"
#include "errors/quoted_text.hpp"
#include "kestrum/json/tape_writer.hpp"
#include "kestrum/schema.hpp"
#include "validator/check_drivers.hpp"

namespace {

using namespace kestrum;
using namespace kestrum::py;

// Raised by the description readers below whenever a description does not fit the grammar.
// described() turns it into a ValueError, and each thrower first clears any Python error it
// caused, so only the ValueError is left set.
struct BadDescription : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// f(), with a bad description raised as ValueError.
template <class F>
PyObject* described(F f) {
    // Only BadDescription is caught here. When f returns null itself, its Python exception is
    // already set and passes through untouched.
    try {
        return f();
    } catch (const BadDescription& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
        return nullptr;
    }
}

// The UTF-8 bytes of a str, with the length taken from the API so that embedded NUL characters
// survive. A non-str, or a str that cannot be encoded (such as one holding a lone surrogate),
// becomes a BadDescription.
std::string text_of(PyObject* s) {
    Py_ssize_t n = 0;
    // Checking the type first keeps PyUnicode_AsUTF8AndSize from ever seeing a non-str; either way
    // a null p means failure.
    const char* p = PyUnicode_Check(s) ? PyUnicode_AsUTF8AndSize(s, &n) : nullptr;
    if (!p) {
        PyErr_Clear();
        throw BadDescription("expected a str");
    }
    return std::string(p, static_cast<std::size_t>(n));
}

// A count or index from a description: any int from 0 to 2**64-1. Negative ints, ints that are too
// large and non-ints all end as the same BadDescription, so ("ge", -5) is refused rather than
// wrapped.
std::uint64_t number(PyObject* o) {
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // The error flag, not the returned value, tells failure, because the failure return 2**64-1 is
    // also a legal value.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        throw BadDescription("expected a non-negative int");
    }
    return v;
}

// Element i of a description tuple, borrowed from it. Lists are refused here, so every tagged
// description and every field, pair or constraint must be a real tuple.
PyObject* at(PyObject* tuple, Py_ssize_t i) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) <= i)
        throw BadDescription("description tuple too short");
    return PyTuple_GET_ITEM(tuple, i);
}

// Declared ahead because the node, item and shape readers recurse into one another.
SchemaNode node_of(PyObject* d);

// One node per element of a Python list, in list order. Each element goes through node_of, so the
// first bad one throws and the partial vector is dropped.
std::vector<SchemaNode> nodes_of(PyObject* list) {
    std::vector<SchemaNode> out;
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i)
        out.push_back(node_of(PyList_GET_ITEM(list, i)));
    return out;
}

// Reads a sequence item. "empty" needs no operand, and "one" and "star" take a single operand at
// index 1. For every other tag, index 1 is read as a list of item descriptions before the tag is
// judged. So ("concat", [("one", "int"), ("empty",)]) yields a two-child Concat, and an unknown
// tag is reported only after its children parse.
SequenceItem item_of(PyObject* d) {
    std::string tag = text_of(at(d, 0));
    if (tag == "empty")
        return SequenceItem();
    if (tag == "one")
        return item::One{Box<SchemaNode>(node_of(at(d, 1)))};
    if (tag == "star")
        return item::Star{Box<SequenceItem>(item_of(at(d, 1)))};
    std::vector<SequenceItem> children;
    PyObject* list = at(d, 1);
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i)
        children.push_back(item_of(PyList_GET_ITEM(list, i)));
    if (tag == "concat")
        return item::Concat{std::move(children)};
    if (tag == "alt")
        return item::Alt{std::move(children)};
    throw BadDescription("unknown item " + tag);
}

// A fixed prefix with an optional open tail, built as a Concat. (["int", "str"], "float") gives
// Concat{One int, One str, repeat_item(float)}, while ([], None) gives an empty Concat; prefix
// order is kept.
SequenceItem shape_item(PyObject* prefix, PyObject* rest) {
    std::vector<SequenceItem> children;
    for (Py_ssize_t i = 0; i < PyList_Size(prefix); ++i)
        children.push_back(item::One{Box<SchemaNode>(node_of(PyList_GET_ITEM(prefix, i)))});
    if (rest != Py_None)
        children.push_back(repeat_item(node_of(rest)));
    return item::Concat{std::move(children)};
}

// Every constraint is a pair whose argument sits at index 1 and is fetched before the tag is
// checked, so even an unknown tag must come with an argument. Every tag but "regex" reads that
// argument with number(); "regex" takes its pattern as a str.
Constraint constraint_of(PyObject* d) {
    std::string tag = text_of(at(d, 0));
    PyObject* arg = at(d, 1);
    if (tag == "ge")
        return constraint::Ge{number(arg)};
    if (tag == "gt")
        return constraint::Gt{number(arg)};
    if (tag == "le")
        return constraint::Le{number(arg)};
    if (tag == "lt")
        return constraint::Lt{number(arg)};
    if (tag == "min_len")
        return constraint::MinLen{number(arg)};
    if (tag == "max_len")
        return constraint::MaxLen{number(arg)};
    if (tag == "multiple_of")
        return constraint::MultipleOf{number(arg)};
    if (tag == "predicate")
        return constraint::Predicate{number(arg)};
    if (tag == "regex")
        return constraint::Regex{text_of(arg)};
    throw BadDescription("unknown constraint " + tag);
}

// A str names a payload-free kind; anything else is taken as a tuple tagged by its first element.
// A value that is neither, such as a bare int, fails inside at() and is reported as a description
// tuple that is too short.
SchemaNode node_of(PyObject* d) {
    if (PyUnicode_Check(d)) {
        std::string k = text_of(d);
        if (k == "anything")
            return node::Anything{};
        if (k == "any")
            return node::Any{};
        if (k == "nothing")
            return node::Nothing{};
        if (k == "none")
            return node::NoneType{};
        if (k == "bool")
            return node::Bool{};
        if (k == "int")
            return node::Int{};
        if (k == "float")
            return node::Float{};
        if (k == "str")
            return node::Str{};
        if (k == "bytes")
            return node::Bytes{};
        throw BadDescription("unknown kind " + k);
    }
    std::string k = text_of(at(d, 0));
    if (k == "literal")
        return node::Literal{number(at(d, 1))};
    if (k == "instance")
        return node::Instance{number(at(d, 1))};
    if (k == "ref")
        return node::Ref{number(at(d, 1))};
    if (k == "placeholder")
        return node::Placeholder{number(at(d, 1))};
    // "list" uses the repeat item directly, while ("list_shape", [], node) wraps that same repeat
    // in a one-child Concat. Both give non-tuple sequences, but their node trees differ.
    if (k == "list")
        return node::Sequence{false, repeat_item(node_of(at(d, 1)))};
    if (k == "tuple")
        return node::Sequence{true, shape_item(at(d, 1), at(d, 2))};
    if (k == "list_shape")
        return node::Sequence{false, shape_item(at(d, 1), at(d, 2))};
    // Any truthy object at index 1 marks the sequence as a tuple.
    if (k == "seq")
        return node::Sequence{PyObject_IsTrue(at(d, 1)) == 1, item_of(at(d, 2))};
    if (k == "set")
        return node::Set{Box<SchemaNode>(node_of(at(d, 1)))};
    if (k == "frozenset")
        return node::FrozenSet{Box<SchemaNode>(node_of(at(d, 1)))};
    if (k == "complement")
        return node::Complement{Box<SchemaNode>(node_of(at(d, 1)))};
    if (k == "union")
        return node::Union{nodes_of(at(d, 1))};
    if (k == "intersection")
        return node::Intersection{nodes_of(at(d, 1))};
    // Fields are (name, node, required) triples, kept in the given order with no merging of
    // repeated names. Pairs are (key node, value node) tuples and are read after the fields.
    if (k == "dict") {
        node::Dict out;
        PyObject* fields = at(d, 1);
        for (Py_ssize_t i = 0; i < PyList_Size(fields); ++i) {
            PyObject* f = PyList_GET_ITEM(fields, i);
            out.fields.push_back(Field{text_of(at(f, 0)), node_of(at(f, 1)), PyObject_IsTrue(at(f, 2)) == 1});
        }
        PyObject* pairs = at(d, 2);
        for (Py_ssize_t i = 0; i < PyList_Size(pairs); ++i) {
            PyObject* p = PyList_GET_ITEM(pairs, i);
            out.pairs.push_back(Pair{node_of(at(p, 0)), node_of(at(p, 1))});
        }
        return out;
    }
    // Object attributes are (name, node) pairs and are always stored as required, since the
    // description has no flag for them.
    if (k == "object") {
        node::Object out{number(at(d, 1)), {}};
        PyObject* attrs = at(d, 2);
        for (Py_ssize_t i = 0; i < PyList_Size(attrs); ++i) {
            PyObject* a = PyList_GET_ITEM(attrs, i);
            out.attributes.push_back(Field{text_of(at(a, 0)), node_of(at(a, 1)), true});
        }
        return out;
    }
    // The base node is read first and then the constraints in list order, so a bad base is
    // reported before any constraint is looked at.
    if (k == "constrained") {
        node::Constrained out{Box<SchemaNode>(node_of(at(d, 1))), {}};
        PyObject* cs = at(d, 2);
        for (Py_ssize_t i = 0; i < PyList_Size(cs); ++i)
            out.constraints.push_back(constraint_of(PyList_GET_ITEM(cs, i)));
        return out;
    }
    throw BadDescription("unknown kind " + k);
}

// The capsule name ties a payload to this probe. PyCapsule_GetPointer returns null with an
// exception set for any object that is not a capsule of this name, and each caller passes that
// null straight back to Python.
const char* CAPSULE = "kestrum_probe.payload";

ValidatorPayload* payload_from(PyObject* capsule) {
    return static_cast<ValidatorPayload*>(PyCapsule_GetPointer(capsule, CAPSULE));
}

// assemble(node, definitions=[], pool=[]) -> an opaque validator
PyObject* probe_assemble(PyObject*, PyObject* args) {
    // The optional definitions and pool must be real lists when given ("O!"). An omitted one
    // leaves its pointer null, so the payload keeps its default for that member.
    PyObject *desc, *defs = nullptr, *pool = nullptr;
    if (!PyArg_ParseTuple(args, "O|O!O!", &desc, &PyList_Type, &defs, &PyList_Type, &pool))
        return nullptr;
    return described([&] {
        // The root node is read while the payload is built, so a bad root description throws
        // before any definition or pool entry is read. The capsule created below owns the payload
        // and deletes it when the capsule itself is freed.
        auto* p = new ValidatorPayload{{}, {}, node_of(desc), {}};
        if (defs)
            p->definitions = nodes_of(defs);
        if (pool)
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pool); ++i)
                p->pool.push_back(PyRef::borrow(PyList_GET_ITEM(pool, i)));
        // The destructor recovers the pointer through the same named lookup, so it deletes exactly
        // the payload stored here.
        return PyCapsule_New(p, CAPSULE, [](PyObject* c) { delete payload_from(c); });
    });
}

// The validator and the one object of a call (v, object); null with the exception set.
ValidatorPayload* payload_and_object(PyObject* args, PyObject*& object) {
    // Both items are borrowed from args, so object stays valid only as long as the caller's tuple
    // does.
    PyObject* cap;
    if (!PyArg_ParseTuple(args, "OO", &cap, &object))
        return nullptr;
    return payload_from(cap);
}

// is_valid(v, value) -> bool
PyObject* probe_is_valid(PyObject*, PyObject* args) {
    PyObject* value;
    ValidatorPayload* p = payload_and_object(args, value);
    if (!p)
        return nullptr;
    // check_membership reports failure with a negative result and its exception set; otherwise it
    // returns 0 or 1, which becomes False or True.
    int r = check_membership(*p, value);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// validate(v, value, fail_fast=False) -> None, or raises
PyObject* probe_validate(PyObject*, PyObject* args) {
    PyObject *cap, *value;
    int fail_fast = 0;
    // "p" takes any object's truth value for fail_fast, so fail_fast=1 and fail_fast=[0] both turn
    // it on.
    if (!PyArg_ParseTuple(args, "OO|p", &cap, &value, &fail_fast))
        return nullptr;
    ValidatorPayload* p = payload_from(cap);
    if (!p)
        return nullptr;
    // A negative result is passed back as null with the exception left set; anything else ends in
    // None.
    if (check_with_errors(*p, value, fail_fast != 0) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// load(v, document) -> (value, settled): the document made into objects as
// load makes them, and whether its plans settled it (no walk follows then).
PyObject* probe_load(PyObject*, PyObject* args) {
    PyObject* data;
    ValidatorPayload* p = payload_and_object(args, data);
    if (!p)
        return nullptr;
    // The load plans live in the precompute, which is built on demand here; a null result means
    // building it failed.
    const Precompute* t = ensure_precompute(*p);
    if (!t)
        return nullptr;
    bool settled = false;
    // The parser follows t's load plans while it builds the objects, and reports through settled
    // whether they decided the document.
    PyRef value = parse_json_to_python(data, &t->load_plans, &settled);
    if (!value)
        return nullptr;
    return Py_BuildValue("(OO)", value.get(), settled ? Py_True : Py_False);
}

// finish(values) -> the value texts of records made for each value, by the
// step that makes them once the walk is done.
PyObject* probe_finish(PyObject*, PyObject* values) {
    // Only a real list is accepted. Each element becomes the native input value of one record, and
    // every record is made with the same fixed leading arguments.
    if (!PyList_Check(values)) {
        PyErr_SetString(PyExc_TypeError, "expected a list");
        return nullptr;
    }
    Errors errors;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values); ++i)
        errors.push_back(make_error_record("probe", "", InputValue::native(PyList_GET_ITEM(values, i)), {}));
    std::vector<ErrorRecord> records;
    // finish fills records from the gathered errors; when it returns false, the probe returns null
    // at once.
    SignalClock signals;
    if (!errors.finish(records, signals))
        return nullptr;
    // out is checked inside the loop together with each text, so a failed allocation of either one
    // ends the call with null.
    PyRef out = PyRef::steal(PyList_New(0));
    for (const ErrorRecord& r : records) {
        // r.value is decoded here as strict UTF-8, unlike the decoding in text_object below.
        PyRef t = PyRef::steal(PyUnicode_FromStringAndSize(r.value.data(), static_cast<Py_ssize_t>(r.value.size())));
        if (!out || !t || PyList_Append(out.get(), t.get()) < 0)
            return nullptr;
    }
    return out.release();
}

// Decodes with surrogateescape, so bytes that are not valid UTF-8 come back as lone surrogates
// instead of an error; a stray 0xFF byte becomes U+DCFF.
PyObject* text_object(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

// tables(v) -> {"records": [{name: position, ...}, required, repeated], "literals":
// [(sorted ints, sorted strs)], "regexes": [patterns]} (each list sorted), building them if needed.
PyObject* probe_tables(PyObject*, PyObject* cap) {
    // The records list follows the precompute's own iteration order; only the literals and regexes
    // lists are sorted before returning.
    ValidatorPayload* p = payload_from(cap);
    if (!p)
        return nullptr;
    const Precompute* t = ensure_precompute(*p);
    if (!t)
        return nullptr;
    PyRef records = PyRef::steal(PyList_New(0));
    // One entry per record key table: a dict from each name to its position, the table's required
    // value as an int, and whether any name repeats.
    for (const auto& [addr, keys] : t->record_keys) {
        PyRef positions = PyRef::steal(PyDict_New());
        keys.table.for_each_name([&](std::string_view name, std::uint64_t pos) {
            PyRef k = PyRef::steal(text_object(name));
            PyRef v = PyRef::steal(PyLong_FromUnsignedLongLong(pos));
            PyDict_SetItem(positions.get(), k.get(), v.get());
        });
        PyRef entry =
            PyRef::steal(Py_BuildValue("(OKO)", positions.get(), static_cast<unsigned long long>(keys.required),
                                       keys.table.repeated_names() ? Py_True : Py_False));
        PyList_Append(records.get(), entry.get());
    }
    PyRef literals = PyRef::steal(PyList_New(0));
    // Unions without a literal index are skipped, so the literals list can be shorter than the
    // union table.
    for (const auto& [addr, facts] : t->unions) {
        if (!facts.literals)
            continue;
        const LiteralIndex& index = *facts.literals;
        PyRef ints = PyRef::steal(PyList_New(0));
        for (std::int64_t i : index.ints) {
            PyRef v = PyRef::steal(PyLong_FromLongLong(i));
            PyList_Append(ints.get(), v.get());
        }
        PyRef strs = PyRef::steal(PyList_New(0));
        // Ids from 0 up to size()-1 are each listed once. Both lists are then sorted, so their
        // order does not depend on insertion or hashing.
        for (std::uint32_t id = 0; id < index.strs.size(); ++id) {
            PyRef v = PyRef::steal(text_object(index.strs.text(id)));
            PyList_Append(strs.get(), v.get());
        }
        PyList_Sort(ints.get());
        PyList_Sort(strs.get());
        PyRef entry = PyRef::steal(PyTuple_Pack(2, ints.get(), strs.get()));
        PyList_Append(literals.get(), entry.get());
    }
    PyRef regexes = PyRef::steal(PyList_New(0));
    for (const auto& [pattern, compiled] : t->regexes) {
        PyRef v = PyRef::steal(text_object(pattern));
        PyList_Append(regexes.get(), v.get());
    }
    // Sorting the tuples compares the ints lists first and then the strs lists, which gives a
    // fixed order from run to run.
    PyList_Sort(literals.get());
    PyList_Sort(regexes.get());
    return Py_BuildValue("{sOsOsO}", "records", records.get(), "literals", literals.get(), "regexes", regexes.get());
}

// None, bool, int, float, str, list, and ("object", [(key, value), ...]) for
// objects (so that keys may repeat), written onto a tape as a parser would; a
// dict stands for its items.
void to_json(PyObject* o, json::TapeWriter& tape) {
    // bool is tested before int because True and False are ints in Python and would otherwise be
    // written as 1 and 0. Any other object is taken as a dict or an ("object", pairs) tuple, and
    // the tag at index 0 is never read.
    json::TapeWriter::Value v;
    if (o == Py_None) {
        tape.make_null(v);
    } else if (PyBool_Check(o)) {
        tape.make_bool(o == Py_True, v);
    } else if (PyLong_Check(o)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
        // An int outside the signed 64-bit range goes on the tape as its decimal text: 2**63 gives
        // "9223372036854775808".
        if (!overflow) {
            tape.make_int(n, v);
        } else {
            PyRef text = PyRef::steal(PyObject_Str(o));
            tape.make_big_int(text_of(text.get()), v);
        }
    } else if (PyFloat_Check(o)) {
        tape.make_float(PyFloat_AS_DOUBLE(o), v);
    } else if (PyUnicode_Check(o)) {
        tape.make_string(text_of(o), false, v);
    } else if (PyList_Check(o)) {
        // open_array returns a mark that close_array needs. Each element's value is written first
        // and then pushed as an item of the open array.
        const std::size_t mark = tape.open_array();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
            to_json(PyList_GET_ITEM(o, i), tape);
            tape.push_item({});
        }
        tape.close_array(mark, v);
    } else {
        PyRef pairs;
        if (PyDict_Check(o))
            pairs = PyRef::steal(PySequence_List(PyRef::steal(PyDict_Items(o)).get()));
        else
            pairs = PyRef::borrow(at(o, 1));
        if (!pairs || !PyList_Check(pairs.get()))
            throw BadDescription("not a JSON value");
        // For each pair, the key is pushed before its value is written and the entry is pushed
        // after. Duplicate keys in an ("object", ...) list therefore reach the tape as separate
        // entries.
        const std::size_t mark = tape.open_object();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
            const std::string key = text_of(at(pair, 0));
            tape.push_key(key, false);
            to_json(at(pair, 1), tape);
            tape.push_entry(key, false, {});
        }
        tape.close_object(mark, v);
    }
}

// is_valid_json_tree(v, value) -> bool: the membership of value made a JSON document.
PyObject* probe_is_valid_json_tree(PyObject*, PyObject* args) {
    PyObject* value;
    ValidatorPayload* p = payload_and_object(args, value);
    if (!p)
        return nullptr;
    // The tape is finished first and then lives for the whole check, which starts at its root
    // value.
    return described([&]() -> PyObject* {
        json::TapeWriter writer;
        to_json(value, writer);
        const json::Tape tape = writer.finish();
        int r = check_json_membership(*p, json::JsonValue(tape, json::Tape::ROOT));
        return r < 0 ? nullptr : PyBool_FromLong(r);
    });
}

// text_index([(text, hash), ...], [(text, hash), ...]) -> [(id by hash, id by text), ...]: a
// TextIndex of the texts inserted with the hashes given (which may collide), and
// what it finds for each query; None where it finds nothing.
PyObject* probe_text_index(PyObject*, PyObject* args) {
    // The hashes come from the caller, so tests can make different texts collide. Every query is
    // looked up twice, once with its given hash and once by its text alone, and NONE becomes None.
    PyObject *entries, *queries;
    if (!PyArg_ParseTuple(args, "OO", &entries, &queries))
        return nullptr;
    return described([&]() -> PyObject* {
        TextIndex index;
        // Each pair's second item is read as a long long and narrowed to Py_hash_t.
        auto hash_at = [](PyObject* pair) { return static_cast<Py_hash_t>(PyLong_AsLongLong(at(pair, 1))); };
        // entries and queries may be any sequences. Each item is fetched as a new reference and
        // released at the end of its iteration.
        for (Py_ssize_t i = 0; i < PySequence_Size(entries); ++i) {
            PyRef pair = PyRef::steal(PySequence_GetItem(entries, i));
            index.insert(text_of(at(pair.get(), 0)), hash_at(pair.get()));
        }
        PyRef out = PyRef::steal(PyList_New(0));
        auto id = [](std::uint32_t found) {
            return found == TextIndex::NONE ? Py_NewRef(Py_None) : PyLong_FromUnsignedLong(found);
        };
        for (Py_ssize_t i = 0; i < PySequence_Size(queries); ++i) {
            PyRef pair = PyRef::steal(PySequence_GetItem(queries, i));
            const std::string text = text_of(at(pair.get(), 0));
            PyRef by_hash = PyRef::steal(id(index.find(hash_at(pair.get()), text)));
            PyRef by_text = PyRef::steal(id(index.find(text)));
            PyRef both = PyRef::steal(PyTuple_Pack(2, by_hash.get(), by_text.get()));
            PyList_Append(out.get(), both.get());
        }
        return out.release();
    });
}

// int_index([value, ...], [query, ...]) -> [id or None, ...]: an IntIndex of the values, and
// what it finds for each query.
PyObject* probe_int_index(PyObject*, PyObject* args) {
    // Values are inserted in the given order. Each query yields the id the index finds, or None
    // when it reports NONE.
    PyObject *values, *queries;
    if (!PyArg_ParseTuple(args, "OO", &values, &queries))
        return nullptr;
    return described([&]() -> PyObject* {
        IntIndex index;
        for (Py_ssize_t i = 0; i < PySequence_Size(values); ++i) {
            PyRef v = PyRef::steal(PySequence_GetItem(values, i));
            index.insert(PyLong_AsLongLong(v.get()));
        }
        PyRef out = PyRef::steal(PyList_New(0));
        for (Py_ssize_t i = 0; i < PySequence_Size(queries); ++i) {
            PyRef q = PyRef::steal(PySequence_GetItem(queries, i));
            const std::uint32_t found = index.find(PyLong_AsLongLong(q.get()));
            PyRef id = PyRef::steal(found == IntIndex::NONE ? Py_NewRef(Py_None) : PyLong_FromUnsignedLong(found));
            PyList_Append(out.get(), id.get());
        }
        return out.release();
    });
}

// Renders s with quoted_text and decodes the result with surrogateescape; a non-str argument
// raises ValueError.
PyObject* probe_quoted(PyObject*, PyObject* s) {
    return described([&] { return text_object(quoted_text(text_of(s))); });
}

// The names under which these functions are added to the probe module; the all-null entry ends the
// table.
PyMethodDef walk_methods[] = {
    {"assemble", probe_assemble, METH_VARARGS, nullptr},
    {"is_valid", probe_is_valid, METH_VARARGS, nullptr},
    {"validate", probe_validate, METH_VARARGS, nullptr},
    {"load", probe_load, METH_VARARGS, nullptr},
    {"finish", probe_finish, METH_O, nullptr},
    {"tables", probe_tables, METH_O, nullptr},
    {"quoted", probe_quoted, METH_O, nullptr},
    {"text_index", probe_text_index, METH_VARARGS, nullptr},
    {"int_index", probe_int_index, METH_VARARGS, nullptr},
    {"is_valid_json_tree", probe_is_valid_json_tree, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns PyModule_AddFunctions' result: 0, or -1 with an exception set.
int add_walk_probe(PyObject* module) { return PyModule_AddFunctions(module, walk_methods); }
