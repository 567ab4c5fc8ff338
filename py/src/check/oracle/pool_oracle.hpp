// The oracle of the schema decisions over one constants pool: subclass tests,
// membership of pooled literals (by the validation walk), the order of pooled
// values and the emptiness of integer ranges, all answered from the Python
// objects themselves. It never raises: every failure is a "not proven".
#pragma once

#include <Python.h>

#include <span>

#include "kestrum/oracle.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// Borrows the pool and the definitions of one schema question; lives on the
// asking method's stack. Needs an attached thread state.
class PoolOracle final : public Oracle {
public:
    PoolOracle(std::span<const PyRef> pool, std::span<const SchemaNode> definitions) noexcept
        : pool_(pool), definitions_(definitions) {}

    Verdict relation(const SchemaNode& left, const SchemaNode& right) override;
    Comparison compare(Index i, Index j) override;
    Verdict int_range_empty(Index lower, bool lower_exclusive, Index upper, bool upper_exclusive) override;

private:
    PyObject* at(Index i) const noexcept { return i < pool_.size() ? pool_[i].get() : nullptr; }

    std::span<const PyRef> pool_;
    std::span<const SchemaNode> definitions_;
};

}  // namespace kestrum::py
