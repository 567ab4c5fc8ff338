#include "exception/validation_error.hpp"

#include "errors/value_text.hpp"
#include "once_cell.hpp"

namespace kestrum::py {

namespace {

OnceCell<PyObject> g_type_cell;

PyObject* create_validation_error_type() {
    PyRef base = PyRef::borrow(PyExc_Exception);
    PyObject* type = PyErr_NewExceptionWithDoc("_kestrum.ValidationError",
                                               "Raised when a value is not a member of a schema's set.", base.get(),
                                               nullptr);
    if (!type && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
    return type;
}

PyRef new_str(std::string_view text) {
    return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

ErrorRecord synthetic_record() {
    return ErrorRecord{{}, "a member of the schema's set", "", "validation_error"};
}

std::string message_of(const std::vector<ErrorRecord>& records) {
    if (records.size() == 1)
        return error_record_text(records.front());
    std::string message = std::to_string(records.size()) + " validation errors:";
    for (const ErrorRecord& record : records) {
        message += '\n';
        fmt_error_record(record, message);
    }
    return message;
}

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

}  // namespace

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

PyRef path_to_tuple(const std::vector<PathSegment>& path) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(path.size())));
    if (!tuple)
        return nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        PyRef item;
        if (const auto* key = std::get_if<PathSegment::Key>(&path[i].v))
            item = new_str(key->text);
        else
            item = PyRef::steal(PyLong_FromUnsignedLongLong(std::get<PathSegment::Index>(path[i].v).position));
        if (!item)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return tuple;
}

PyRef errors_to_tuple(const std::vector<ErrorRecord>& records) {
    // The five keys are made once for all the dicts, not once per dict.
    const PyRef code = new_str("code"), path = new_str("path"), message = new_str("message"),
                expected = new_str("expected"), value = new_str("value");
    if (!code || !path || !message || !expected || !value)
        return nullptr;
    std::vector<PyRef> dicts;
    dicts.reserve(records.size());
    for (const ErrorRecord& record : records) {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict || !set_item(dict.get(), code, new_str(record.code)) ||
            !set_item(dict.get(), path, path_to_tuple(record.path)) ||
            !set_item(dict.get(), message, new_str(error_record_text(record))) ||
            !set_item(dict.get(), expected, new_str(record.expected)) ||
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

PyRef make_validation_error(const std::vector<ErrorRecord>& given) {
    std::vector<ErrorRecord> synthetic;
    if (given.empty())
        synthetic.push_back(synthetic_record());
    const std::vector<ErrorRecord>& records = given.empty() ? synthetic : given;
    const ErrorRecord& first = records.front();

    PyRef type, text;
    if (!validation_error_args(message_of(records), type, text))
        return fetch_exception();
    PyRef exc = PyRef::steal(PyObject_CallOneArg(type.get(), text.get()));
    if (!exc)
        return fetch_exception();
    PyObject* e = exc.get();
    if (!set_attr(e, "code", new_str(first.code)) || !set_attr(e, "expected", new_str(first.expected)) ||
        !set_attr(e, "value", new_str(first.value)) ||
        !set_attr(e, "message", new_str(error_record_text(first))) ||
        !set_attr(e, "path", path_to_tuple(first.path)) || !set_attr(e, "errors", errors_to_tuple(records)))
        return fetch_exception();
    return exc;
}

PyRef json_invalid_error(std::string message) {
    std::vector<ErrorRecord> records;
    records.push_back(ErrorRecord{{}, "valid JSON", truncate_chars(std::move(message), VALUE_TEXT_LIMIT),
                                  "json_invalid"});
    return make_validation_error(records);
}

}  // namespace kestrum::py
