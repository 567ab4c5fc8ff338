#include "exception/validation_error.hpp"

#include "errors/value_text.hpp"
#include "once_cell.hpp"
#include "signal_clock.hpp"
#include "text_hash.hpp"

#include <string_view>
#include <unordered_map>

namespace kestrum::py {

namespace {

OnceCell<PyObject> g_type_cell;

// Named by the module that an import finds, as pickle looks the class up by
// its module and name: an error must survive the trip out of a worker process.
PyObject* create_validation_error_type() {
    PyRef base = PyRef::borrow(PyExc_Exception);
    PyObject* type =
        PyErr_NewExceptionWithDoc("kestrum._kestrum.ValidationError",
                                  "Raised when a value is not a member of a schema's set.", base.get(), nullptr);
    if (!type && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
    return type;
}

PyRef new_str(std::string_view text) {
    return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

ErrorRecord synthetic_record() { return ErrorRecord{{}, "a member of the schema's set", "", "validation_error"}; }

// One attribute of the new instance; false with the exception set.
bool set_attr(PyObject* obj, const char* name, PyRef value) {
    if (!value)
        return false;
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    return key && PyObject_SetAttr(obj, key.get(), value.get()) == 0;
}

bool set_item(PyObject* dict, const PyRef& key, PyRef value) {
    return value && PyDict_SetItem(dict, key.get(), value.get()) == 0;
}

// One str per distinct text among an exception's codes, expected texts and
// path keys: a failing check repeats the same few of them in record after
// record. The views point into the records, which outlive the table.
class SharedStrs {
public:
    // A borrowed str, or null with the exception set.
    PyObject* get(std::string_view text) {
        auto [it, fresh] = made_.try_emplace(text);
        if (fresh) {
            it->second = new_str(text);
            if (!it->second) {
                made_.erase(it);
                return nullptr;
            }
        }
        return it->second.get();
    }

private:
    std::unordered_map<std::string_view, PyRef, TextHash, TextEq> made_;
};

PyRef shared(SharedStrs& strs, std::string_view text) { return PyRef::borrow(strs.get(text)); }

PyRef path_tuple(const std::vector<PathSegment>& path, SharedStrs* strs) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(path.size())));
    if (!tuple)
        return nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        PyRef item;
        if (const auto* key = std::get_if<PathSegment::Key>(&path[i].v))
            item = strs ? shared(*strs, key->text) : new_str(key->text);
        else
            item = PyRef::steal(PyLong_FromUnsignedLongLong(std::get<PathSegment::Index>(path[i].v).position));
        if (!item)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return tuple;
}

}  // namespace

bool record_texts(const std::vector<ErrorRecord>& records, std::vector<std::string>& texts, SignalClock& signals) {
    texts.reserve(records.size());
    for (const ErrorRecord& record : records) {
        // A text costs about what a step of the walk does.
        if (!signals.tick(SignalClock::WALK_STEP)) [[unlikely]]
            return false;
        texts.push_back(error_record_text(record));
    }
    return true;
}

bool message_of(const std::vector<std::string>& texts, std::string& message, SignalClock& signals) {
    if (texts.size() == 1) {
        message = texts.front();
        return true;
    }
    message = std::to_string(texts.size()) + " validation errors:";
    std::size_t size = message.size();
    for (const std::string& t : texts)
        size += 1 + t.size();
    message.reserve(size);
    for (const std::string& t : texts) {
        if (!signals.tick()) [[unlikely]]
            return false;
        message += '\n';
        message += t;
    }
    return true;
}

PyRef errors_tuple(const std::vector<ErrorRecord>& records, const std::vector<std::string>& texts,
                   SignalClock& signals) {
    // The five keys are made once for all the dicts, not once per dict.
    const PyRef code = new_str("code"), path = new_str("path"), message = new_str("message"),
                expected = new_str("expected"), value = new_str("value");
    if (!code || !path || !message || !expected || !value)
        return nullptr;
    SharedStrs strs;
    // Many records take long, and the looks meanwhile run code that may reach
    // any tuple there is: the dicts wait here, and the tuple is made whole at once.
    std::vector<PyRef> dicts;
    dicts.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!signals.tick(SignalClock::WALK_STEP)) [[unlikely]]
            return nullptr;
        const ErrorRecord& record = records[i];
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict || !set_item(dict.get(), code, shared(strs, record.code)) ||
            !set_item(dict.get(), path, path_tuple(record.path, &strs)) ||
            !set_item(dict.get(), message, new_str(texts[i])) ||
            !set_item(dict.get(), expected, shared(strs, record.expected)) ||
            !set_item(dict.get(), value, new_str(record.value)))
            return nullptr;
        dicts.push_back(std::move(dict));
    }
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(dicts.size())));
    if (!tuple)
        return nullptr;
    for (std::size_t i = 0; i < dicts.size(); ++i)
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), dicts[i].release());
    return tuple;
}

PyObject* validation_error_type() noexcept { return g_type_cell.get(create_validation_error_type); }

bool validation_error_args(const std::string& message, PyRef& type, PyRef& text) {
    PyObject* t = validation_error_type();
    if (!t)
        return false;
    text = new_str(message);
    if (!text)
        return false;
    type = PyRef::borrow(t);
    return true;
}

PyRef path_to_tuple(const std::vector<PathSegment>& path) { return path_tuple(path, nullptr); }

PyRef make_validation_error(const std::vector<ErrorRecord>& given) {
    std::vector<ErrorRecord> synthetic;
    if (given.empty())
        synthetic.push_back(synthetic_record());
    const std::vector<ErrorRecord>& records = given.empty() ? synthetic : given;
    const ErrorRecord& first = records.front();

    // Many records take long: the exception of a handler that a look runs is
    // the one to raise, in place of the ValidationError.
    SignalClock signals;
    std::vector<std::string> texts;
    std::string message;
    PyRef type, text;
    if (!record_texts(records, texts, signals) || !message_of(texts, message, signals) ||
        !validation_error_args(message, type, text))
        return fetch_exception();
    PyRef exc = PyRef::steal(PyObject_CallOneArg(type.get(), text.get()));
    if (!exc)
        return fetch_exception();
    PyObject* e = exc.get();
    if (!set_attr(e, "code", new_str(first.code)) || !set_attr(e, "expected", new_str(first.expected)) ||
        !set_attr(e, "value", new_str(first.value)) || !set_attr(e, "message", new_str(texts.front())) ||
        !set_attr(e, "path", path_to_tuple(first.path)) ||
        !set_attr(e, "errors", errors_tuple(records, texts, signals)))
        return fetch_exception();
    return exc;
}

PyRef json_invalid_error(std::string message) {
    std::vector<ErrorRecord> records;
    records.push_back(
        ErrorRecord{{}, "valid JSON", truncate_chars(std::move(message), VALUE_TEXT_LIMIT), "json_invalid"});
    return make_validation_error(records);
}

}  // namespace kestrum::py
