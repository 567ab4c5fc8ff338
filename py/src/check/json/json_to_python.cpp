#include "check/json/json_to_python.hpp"

#include "check/json/json_input.hpp"
#include "check/json/load_guide.hpp"
#include "check/json/python_builder.hpp"
#include "check/json/string_cache.hpp"
#include "exception/validation_error.hpp"
#include "kestrum/json/number_text.hpp"
#include "kestrum/json/parse_document.hpp"
#include "kestrum/json/tape.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/stack.hpp"
#include "signal_clock.hpp"

namespace kestrum::py {

namespace {

constexpr const char* LONE_SURROGATE = "input string is not valid UTF-8 (contains a lone surrogate)";

// The keys of the records of one document: the key at the same place of an
// object at the same nesting level is usually the same text as the one
// before it, so each place remembers its last key (a compact ASCII str) and
// hands it out again when the bytes match. Other keys come from the string
// cache. Holds strong references for the call.
class KeyMemo {
public:
    KeyMemo() = default;
    ~KeyMemo() {
        for (auto& level : keys_)
            for (PyObject* k : level)
                Py_XDECREF(k);
    }
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;

    // A new reference to a str of the key's text, or null with the exception set.
    PyObject* key(std::string_view text, unsigned level, std::size_t place) {
        if (level >= LEVELS || place >= PLACES)
            return cached_str(text).release();
        PyObject*& slot = keys_[level][place];
        if (slot && static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot)) == text.size() &&
            same_text({static_cast<const char*>(PyUnicode_DATA(slot)), text.size()}, text))
            return Py_NewRef(slot);
        PyObject* k = cached_str(text).release();
        if (k && PyUnicode_IS_COMPACT_ASCII(k))
            Py_XSETREF(slot, Py_NewRef(k));
        return k;
    }

private:
    static constexpr unsigned LEVELS = 8;
    static constexpr std::size_t PLACES = 32;
    PyObject* keys_[LEVELS][PLACES] = {};
};

// The fast route of parse_json_to_python: the tape of the fast parser, read
// once, straight into Python objects. It looks at pending signals before it
// starts, just after the parse, and every INTERVAL values: a handler's
// exception fails the build. A handler may reach every container there is
// (gc.get_objects()), so none ever has an empty slot: a list grows by an
// append per item as its items are made, and a dict takes its members as
// they are read; whatever a handler does to either, the build goes on
// through the list and dict calls, which stay sound. A list is made before
// its items, as a dict is, so that the collection that so many new objects
// bring on after the build meets each container before what it holds, which
// a collection takes in one step rather than two (made after them, a list
// made that collection half again as long).
// With a guide, each value is also held to its node as it is made.
class TapeToPython {
public:
    using Plan = LoadGuide::Plan;

    TapeToPython(const json::Tape& tape, LoadGuide* guide) noexcept : tape_(tape), guide_(guide) {}

    json::Outcome root(PyRef& out) {
        if (!signals_.look())
            return json::Outcome::BuilderFailed;
        PyObject* o = nullptr;
        json::Outcome r = value(json::Tape::ROOT, 1, guide_ ? guide_->root() : nullptr, o);
        out = PyRef::steal(o);
        return r;
    }

private:
    // A scalar made into o, of the given cell.
    json::Outcome scalar(PyObject* o, CellMask cell, const Plan* plan, PyObject*& out) noexcept {
        out = o;
        if (!o)
            return json::Outcome::BuilderFailed;
        if (plan)
            guide_->scalar(*plan, cell, o);
        return json::Outcome::Ok;
    }

    // The value at word i. On Ok `out` holds a new reference; on any failure
    // it is null. `plan` is what the guide holds the value to (null: nothing).
    json::Outcome value(std::size_t i, unsigned level, const Plan* plan, PyObject*& out) {
        using json::Tape;
        // Containers under construction are only ours, and hold no borrowed item.
        if (!signals_.tick()) [[unlikely]]
            return json::Outcome::BuilderFailed;
        switch (tape_.type(i)) {
            case Tape::Array:
                return stack::with_stack([&] { return array(i, level, plan, out); });
            case Tape::Object:
                return stack::with_stack([&] { return object(i, level, plan, out); });
            case Tape::Int64:
                return scalar(PyLong_FromLongLong(tape_.int64(i)), CELL_INT, plan, out);
            case Tape::Uint64:
                return scalar(PyLong_FromUnsignedLongLong(tape_.uint64(i)), CELL_INT, plan, out);
            case Tape::Double:
                return scalar(PyFloat_FromDouble(tape_.float64(i)), CELL_FLOAT, plan, out);
            case Tape::String:
                return scalar(cached_str(tape_.text(i)).release(), CELL_STR, plan, out);
            case Tape::True:
                return scalar(Py_NewRef(Py_True), CELL_BOOL, plan, out);
            case Tape::False:
                return scalar(Py_NewRef(Py_False), CELL_BOOL, plan, out);
            case Tape::Null:
                return scalar(Py_NewRef(Py_None), CELL_NONE, plan, out);
            case Tape::BigInt:
                return scalar(int_from_decimal_text(tape_.text(i)).release(), CELL_INT, plan, out);
            default:
                break;
        }
        return json::Outcome::Malformed;
    }

    json::Outcome array(std::size_t at, unsigned level, const Plan* plan, PyObject*& out) {
        const std::size_t n = tape_.count(at);
        const Plan* items = plan && guide_->list(*plan, n) ? plan : nullptr;
        const std::uint32_t live = items ? guide_->live() : 0;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list)
            return json::Outcome::BuilderFailed;
        std::size_t i = at + 1;
        for (std::size_t k = 0; k < n; ++k, i = tape_.after(i)) {
            const Plan* item_plan = items ? guide_->item(*items, live, k) : nullptr;
            PyObject* item = nullptr;
            if (json::Outcome r = value(i, level + 1, item_plan, item); r != json::Outcome::Ok)
                return r;
            const int appended = PyList_Append(list.get(), item);
            Py_DECREF(item);
            if (appended < 0)
                return json::Outcome::BuilderFailed;
        }
        out = list.release();
        return json::Outcome::Ok;
    }

    // In document order: a repeated key keeps its first place and takes the last value.
    json::Outcome object(std::size_t at, unsigned level, const Plan* plan, PyObject*& out) {
        const std::size_t n = tape_.count(at);
        std::optional<LoadGuide::Record> record;
        if (plan)
            record.emplace(*guide_, *plan);
        PyObject* dict = PyDict_New();
        if (!dict)
            return json::Outcome::BuilderFailed;
        std::size_t i = at + 1;
        for (std::size_t place = 0; place < n; ++place, i = tape_.after(i + 1)) {
            const std::string_view text = tape_.text(i);
            PyObject* key = keys_.key(text, level, place);
            json::Outcome r = json::Outcome::BuilderFailed;
            if (key) {
                const Plan* member_plan = record ? record->member(text, place) : nullptr;
                PyObject* item = nullptr;
                r = value(i + 1, level + 1, member_plan, item);
                if (r == json::Outcome::Ok) {
                    if (PyDict_SetItem(dict, key, item) < 0)
                        r = json::Outcome::BuilderFailed;
                    Py_DECREF(item);
                }
                Py_DECREF(key);
            }
            if (r != json::Outcome::Ok) {
                Py_DECREF(dict);
                return r;
            }
        }
        if (record)
            record->close();
        out = dict;
        return json::Outcome::Ok;
    }

    const json::Tape& tape_;
    LoadGuide* guide_;
    KeyMemo keys_;
    SignalClock signals_;
};

PyRef tree_to_python(const json::JsonValue& value) {
    using json::JsonKind;
    switch (value.kind()) {
        case JsonKind::Null:
            return PyRef::borrow(Py_None);
        case JsonKind::Bool:
            return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case JsonKind::Int:
            return PyRef::steal(PyLong_FromLongLong(value.as_int()));
        case JsonKind::BigInt:
            if (std::optional<std::uint64_t> u = value.as_uint64())
                return PyRef::steal(PyLong_FromUnsignedLongLong(*u));
            return int_from_decimal_text(value.text());
        case JsonKind::Float:
            return PyRef::steal(PyFloat_FromDouble(value.as_float()));
        case JsonKind::Str: {
            std::string_view s = value.text();
            return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
        }
        case JsonKind::Array: {
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
            if (!list)
                return {};
            Py_ssize_t i = 0;
            for (json::JsonValue item_value : value.items()) {
                PyRef item = stack::with_stack([&] { return tree_to_python(item_value); });
                if (!item)
                    return {};
                PyList_SET_ITEM(list.get(), i++, item.release());
            }
            return list;
        }
        case JsonKind::Object: {
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict)
                return {};
            // Value first, then key: a repeated key ends with its last value at
            // the place of its first occurrence.
            for (json::JsonMember member : value.members()) {
                PyRef item = stack::with_stack([&] { return tree_to_python(member.value); });
                if (!item)
                    return {};
                const std::string_view k = member.key.text();
                PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(k.data(), static_cast<Py_ssize_t>(k.size())));
                if (!key || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0)
                    return {};
            }
            return dict;
        }
    }
    PyErr_SetString(PyExc_SystemError, "unknown JSON value kind");
    return {};
}

}  // namespace

PyRef int_from_decimal_text(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::vector<std::uint8_t> bytes = json::decimal_to_le_bytes(text);
    PyRef magnitude = PyRef::steal(PyLong_FromUnsignedNativeBytes(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                                                  Py_ASNATIVEBYTES_LITTLE_ENDIAN));
    if (!magnitude || !negative)
        return magnitude;
    return PyRef::steal(PyNumber_Negative(magnitude.get()));
}

void raise_malformed_json(std::string_view document, const json::ParseError& error) {
    raise_exception(json_invalid_error(json::parse_error_text(document, error)));
}

PyRef json_value_to_python(const json::JsonValue& value) {
    return guarded(PyRef(), [&] { return tree_to_python(value); });
}

PyRef parse_json_to_python(PyObject* data, const LoadPlans* plans, bool* settled) {
    if (settled)
        *settled = false;
    return guarded(PyRef(), [&]() -> PyRef {
        JsonInput input = json_input_bytes(data);
        switch (input.kind) {
            case JsonInputKind::Document:
                break;
            case JsonInputKind::WrongType:
                PyErr_SetString(PyExc_TypeError, "JSON input must be a str or bytes object");
                return {};
            case JsonInputKind::NotUtf8:
                raise_exception(json_invalid_error(LONE_SURROGATE));
                return {};
            case JsonInputKind::Failed:
                return {};
        }
        json::ParserLease lease;
        PythonBuilder builder;
        std::optional<LoadGuide> guide;
        if (plans && settled)
            guide.emplace(*plans);
        bool fast = false;
        PyRef out;
        json::ParseError error;
        // The scan for a malformed document's first error, as slow as the exact parser, looks as it goes.
        const json::GoOn look{[](void*) noexcept { return look_at_signals(); }};
        const auto fast_route = [&](simdjson::dom::element, PyRef& v) {
            fast = true;
            const json::Tape tape = json::dom_tape(lease.document());
            return TapeToPython(tape, guide ? &*guide : nullptr).root(v);
        };
        switch (json::parse_document(input.bytes, lease, builder, out, &error, fast_route, look)) {
            case json::Outcome::Ok:
                // Only the fast route follows the guide.
                if (guide && fast && out)
                    *settled = guide->settled();
                return out;
            case json::Outcome::BuilderFailed:
                return {};
            case json::Outcome::Malformed:
                break;
        }
        raise_malformed_json(input.bytes, error);
        return {};
    });
}

}  // namespace kestrum::py
