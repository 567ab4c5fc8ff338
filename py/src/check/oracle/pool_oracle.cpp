#include "check/oracle/pool_oracle.hpp"

#include <utility>

#include "check/oracle/math_names.hpp"
#include "check/precompute/precompute.hpp"
#include "check/walk/walk.hpp"

namespace kestrum::py {

namespace {

Verdict subclass_verdict(PyObject* sub, PyObject* base) noexcept {
    if (!PyType_HasFeature(Py_TYPE(sub), Py_TPFLAGS_TYPE_SUBCLASS))
        return Verdict::No;
    int r = PyObject_IsSubclass(sub, base);
    if (r < 0) {
        PyErr_Clear();
        return Verdict::No;
    }
    return r ? Verdict::Yes : Verdict::No;
}

// The integer that bound rounds to on its side of the range: a new reference,
// or null with the exception set.
PyRef integer_bound(PyObject* bound, bool exclusive, bool lower, const MathNames& math) {
    PyObject* round = lower == exclusive ? math.floor : math.ceil;
    PyRef r = PyRef::steal(PyObject_CallOneArg(round, bound));
    if (!r || !exclusive)
        return r;
    PyRef one = PyRef::steal(PyLong_FromLong(1));
    if (!one)
        return nullptr;
    PyObject* args[] = {r.get(), one.get()};
    PyRef name = PyRef::steal(PyUnicode_FromString(lower ? "__add__" : "__sub__"));
    if (!name)
        return nullptr;
    return PyRef::steal(PyObject_VectorcallMethod(name.get(), args, 2, nullptr));
}

// The order of a with respect to b by ==, then <, then >; Incomparable when
// none holds or a comparison raises (the exception is dropped).
Comparison compare_objects(PyObject* a, PyObject* b) noexcept {
    constexpr std::pair<int, Comparison> STEPS[] = {
        {Py_EQ, Comparison::Equal}, {Py_LT, Comparison::Less}, {Py_GT, Comparison::Greater}};
    for (auto [op, answer] : STEPS) {
        PyRef r = PyRef::steal(PyObject_RichCompare(a, b, op));
        int truth = r ? PyObject_IsTrue(r.get()) : -1;
        if (truth < 0) {
            PyErr_Clear();
            return Comparison::Incomparable;
        }
        if (truth)
            return answer;
    }
    return Comparison::Incomparable;
}

}  // namespace

Verdict PoolOracle::relation(const SchemaNode& left, const SchemaNode& right) {
    if (const auto* instance = left.get_if<node::Instance>()) {
        const auto* other = right.get_if<node::Instance>();
        if (!other)
            return Verdict::Unknown;
        PyObject* sub = at(instance->cls);
        PyObject* base = at(other->cls);
        if (!sub || !base)
            return Verdict::Unknown;
        return subclass_verdict(sub, base);
    }
    if (const auto* literal = left.get_if<node::Literal>()) {
        PyObject* value = at(literal->index);
        if (!value)
            return Verdict::Unknown;
        // A walk of its own: empty tables, a fresh guard, slot and flag, so
        // nothing of a check elsewhere is shared or disturbed.
        CheckState state;
        const WalkContext ctx =
            make_walk_context(pool_, definitions_, empty_precompute(), state, WalkMode::MembershipOnly);
        Path path;
        Errors errors;
        bool member = walk(right, InputValue::native(value), path, ctx, errors);
        // Once a fatal exception cut the walk short, its later steps answered
        // false at once, and a complement above them would read that as true:
        // such a walk proves nothing.
        const bool cut_short = static_cast<bool>(state.fatal.exception) || state.stop != 0;
        if (PyErr_Occurred())
            PyErr_Clear();
        return member && !cut_short ? Verdict::Yes : Verdict::No;
    }
    return Verdict::Unknown;
}

Comparison PoolOracle::compare(Index i, Index j) {
    PyObject* a = at(i);
    PyObject* b = at(j);
    if (!a || !b)
        return Comparison::Incomparable;
    return compare_objects(a, b);
}

Verdict PoolOracle::int_range_empty(Index lower, bool lower_exclusive, Index upper, bool upper_exclusive) {
    const MathNames* math = math_names();
    if (!math) {
        PyErr_Clear();
        return Verdict::Unknown;
    }
    PyObject* low = at(lower);
    PyObject* high = at(upper);
    if (!low || !high)
        return Verdict::Unknown;
    PyRef smallest = integer_bound(low, lower_exclusive, true, *math);
    PyRef largest = smallest ? integer_bound(high, upper_exclusive, false, *math) : PyRef();
    if (!largest) {
        PyErr_Clear();
        return Verdict::Unknown;
    }
    switch (compare_objects(smallest.get(), largest.get())) {
        case Comparison::Greater:
            return Verdict::Yes;
        case Comparison::Equal:
        case Comparison::Less:
            return Verdict::No;
        case Comparison::Incomparable:
            break;
    }
    return Verdict::Unknown;
}

}  // namespace kestrum::py
