// The test of one constraint of a Constrained node on a Python value that its
// base accepted, and the record it writes when the value fails.
#include "check/walk/walk.hpp"
#include "errors/quoted_text.hpp"
#include "errors/value_text.hpp"

namespace kestrum::py {

namespace {

// The truth of result, consuming it; -1 with the exception set when result is
// null or its truth test raises.
int truth_of(PyRef result) noexcept { return result ? PyObject_IsTrue(result.get()) : -1; }

// "predicate_error" text of the current exception, which it takes and drops.
std::string predicate_error_text() {
    PyRef exc = fetch_exception();
    std::string text = "a predicate that does not raise (raised ";
    text += exc ? type_qualname(exc.get()) : std::string("<failed to extract type name>");
    std::string message;
    if (exc && str_text(exc.get(), message)) {
        text += ": ";
        text += message;
    } else {
        text += ": <exception str() failed>";
    }
    text += ")";
    return text;
}

int compare(PyObject* value, PyObject* bound, int op) noexcept {
    return truth_of(PyRef::steal(PyObject_RichCompare(value, bound, op)));
}

// 1 when value % divisor, by value's own __mod__, is falsy.
int is_multiple(PyObject* value, PyObject* divisor) noexcept {
    // Interned once for the process: a check allocates no name.
    static PyObject* const method = PyUnicode_InternFromString("__mod__");
    if (!method) {
        PyErr_NoMemory();
        return -1;
    }
    PyObject* args[] = {value, divisor};
    int truth =
        truth_of(PyRef::steal(PyObject_VectorcallMethod(method, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)));
    return truth < 0 ? -1 : !truth;
}

bool regex_accepts(const std::string& pattern, PyObject* value, const WalkContext& ctx) {
    if (!PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_UNICODE_SUBCLASS))
        return false;
    const std::optional<std::string_view> utf8 = str_utf8(value);
    if (!utf8)
        return false;
    const std::string_view text = *utf8;
    const RegexCache& regexes = ctx.tables->regexes;
    // A validator holds a pattern or two: comparing their texts costs less
    // than hashing the one looked for.
    static constexpr std::size_t SCANNED = 8;
    if (regexes.size() <= SCANNED) {
        for (const auto& [known, compiled] : regexes) {
            if (same_text(known, pattern))
                return constraint_pattern_matches(*compiled, text);
        }
    } else if (auto it = regexes.find(std::string_view(pattern)); it != regexes.end()) {
        return constraint_pattern_matches(*it->second, text);
    }
    // Outside the precompute (or a pattern that never compiles): compile for this test only.
    auto compiled = compile_constraint_pattern(pattern);
    return compiled && constraint_pattern_matches(*compiled, text);
}

std::string order_text(const char* op, PyObject* bound) {
    std::string text(op);
    text += ' ';
    text += safe_repr(bound);
    return text;
}

}  // namespace

bool check_constraint(const Constraint& c, PyObject* value, const Path& path, const WalkContext& ctx, Errors& errors) {
    PyObject* operand = nullptr;
    if (std::optional<Index> i = c.pool_index()) {
        operand = ctx.pool_at(*i);
        if (!operand)
            return false;
    }
    PyRef hold = PyRef::borrow(operand);
    // Comparisons and remainders of the exact scalar types, lengths of the
    // interpreter's own containers and pattern matches run no user code.
    switch (c.tag()) {
        case ConstraintTag::MinLen:
        case ConstraintTag::MaxLen:
            if (PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_HEAPTYPE))
                ctx.note_user_code();
            break;
        case ConstraintTag::Regex:
            break;
        case ConstraintTag::Predicate:
            ctx.note_user_code();
            break;
        default:
            if (!plain_builtin(value) || !plain_builtin(operand))
                ctx.note_user_code();
            break;
    }
    const char* code = nullptr;
    std::string expected;
    switch (c.tag()) {
        case ConstraintTag::Ge:
        case ConstraintTag::Gt:
        case ConstraintTag::Le:
        case ConstraintTag::Lt: {
            static constexpr int OPS[] = {Py_GE, Py_GT, Py_LE, Py_LT};
            static constexpr const char* TEXTS[] = {">=", ">", "<=", "<"};
            static constexpr const char* CODES[] = {"greater_than_equal", "greater_than", "less_than_equal",
                                                    "less_than"};
            auto k = static_cast<std::size_t>(c.tag());
            if (fold_python_result(compare(value, operand, OPS[k]), ctx))
                return true;
            if (!ctx.collecting())
                return false;
            code = CODES[k];
            expected = order_text(TEXTS[k], operand);
            break;
        }
        case ConstraintTag::MinLen:
        case ConstraintTag::MaxLen: {
            const bool min = c.tag() == ConstraintTag::MinLen;
            const std::uint64_t n =
                min ? c.get_if<constraint::MinLen>()->length : c.get_if<constraint::MaxLen>()->length;
            Py_ssize_t size = PyObject_Size(value);
            int outcome =
                size < 0 ? -1 : (min ? static_cast<std::uint64_t>(size) >= n : static_cast<std::uint64_t>(size) <= n);
            if (fold_python_result(outcome, ctx))
                return true;
            if (!ctx.collecting())
                return false;
            code = min ? "too_short" : "too_long";
            expected = (min ? "length >= " : "length <= ") + std::to_string(n);
            break;
        }
        case ConstraintTag::MultipleOf:
            if (fold_python_result(is_multiple(value, operand), ctx))
                return true;
            if (!ctx.collecting())
                return false;
            code = "multiple_of";
            expected = "a multiple of " + safe_repr(operand);
            break;
        case ConstraintTag::Predicate: {
            int truth = truth_of(PyRef::steal(PyObject_CallOneArg(operand, value)));
            if (truth == 1)
                return true;
            if (truth < 0) {
                PyObject* raised = PyErr_Occurred();
                if (!raised || is_fatal(raised)) {
                    record_fatal(fetch_exception(), ctx);
                    return false;
                }
                if (!ctx.collecting()) {
                    PyErr_Clear();
                    return false;
                }
                code = "predicate_error";
                expected = predicate_error_text();
                break;
            }
            if (!ctx.collecting())
                return false;
            code = "predicate_failed";
            expected = "a passing predicate";
            break;
        }
        case ConstraintTag::Regex: {
            const std::string& pattern = c.get_if<constraint::Regex>()->pattern;
            if (regex_accepts(pattern, value, ctx))
                return true;
            if (!ctx.collecting())
                return false;
            code = "string_pattern_mismatch";
            expected = "a string matching " + quoted_text(pattern);
            break;
        }
    }
    errors.push_back(WalkRecord{ErrorRecord{path, std::move(expected), {}, code}, PyRef::borrow(value), {}});
    return false;
}

}  // namespace kestrum::py
