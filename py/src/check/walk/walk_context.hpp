// The frame shared by every rule of the validation walk: the per-check state
// (recursion guard, fatal slot, stop flag), the per-call context with its
// mode, the value under test, and the handling of exceptions raised by user
// code. All of it lives on the check driver's stack for one check.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/precompute/precompute.hpp"
#include "check/walk/json_node.hpp"
#include "kestrum/error_record.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

enum class WalkMode : std::uint8_t { CollectAll = 0, FailFast = 1, MembershipOnly = 2 };

// The value under test: a Python object or a node of a JSON value tree, both
// borrowed for the walk.
struct InputValue {
    enum class Tag : std::uint64_t { Native = 0, Json = 1 };
    Tag tag;
    const void* ref;

    static InputValue native(PyObject* obj) noexcept { return {Tag::Native, obj}; }
    static InputValue json(const JsonValue& value) noexcept { return {Tag::Json, &value}; }
    bool is_native() const noexcept { return tag == Tag::Native; }
    PyObject* object() const noexcept { return static_cast<PyObject*>(const_cast<void*>(ref)); }
    const JsonValue& json_value() const noexcept { return *static_cast<const JsonValue*>(ref); }
    // What the recursion guard keys on: the object's or the node's address.
    std::uint64_t identity() const noexcept { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ref)); }
};

// The first fatal exception of a check; later ones are dropped.
struct FatalSlot {
    PyRef exception;
};

inline constexpr std::size_t MAX_REF_NESTING = 128;

// The (input identity, definition index) pairs of the Ref expansions in
// progress. Never more than MAX_REF_NESTING of them, so a small array on the
// driver's stack serves as the set, with no heap.
class RecursionGuard {
public:
    bool contains(std::uint64_t input, std::uint64_t definition) const noexcept {
        for (std::size_t i = count_; i-- > 0;)
            if (live_[i].first == input && live_[i].second == definition)
                return true;
        return false;
    }
    // False (and nothing inserted) when the set is full.
    bool insert(std::uint64_t input, std::uint64_t definition) noexcept {
        if (count_ == MAX_REF_NESTING)
            return false;
        live_[count_++] = {input, definition};
        return true;
    }
    // Expansions end in the reverse order of their start.
    void remove_last() noexcept { --count_; }
    std::size_t size() const noexcept { return count_; }

private:
    std::array<std::pair<std::uint64_t, std::uint64_t>, MAX_REF_NESTING> live_;
    std::size_t count_ = 0;
};

using Path = std::vector<PathSegment>;

// A record as the walk keeps it until the check ends. Its value text is made
// only then, and only for the records that reach the error: a failing union
// drops the records of all but one member, and repr() of a large or deeply
// nested value is the dearest part of a record.
struct WalkRecord {
    ErrorRecord record;  // value empty while a pending value is held
    PyRef pending;       // a Python value whose text is still to be made
    const JsonValue* pending_json = nullptr;  // or a JSON node (it lives for the check)
};
using Errors = std::vector<WalkRecord>;

// The records with every value text made, in order.
std::vector<ErrorRecord> finish_records(Errors& errors);

// Per-call context. Copies share the tables and the per-check state; a nested
// walk's copy differs at most in its mode.
struct WalkContext {
    const PyRef* pool;
    std::uint64_t pool_size;
    const SchemaNode* definitions;
    std::uint64_t definitions_size;
    const RecordKeyIndex* record_keys;
    const LiteralIndexTable* literal_indexes;
    const RegexCache* regexes;
    RecursionGuard* guard;
    FatalSlot* fatal;
    std::uint8_t* stop;
    WalkMode mode;

    WalkContext with_mode(WalkMode m) const noexcept {
        WalkContext c = *this;
        c.mode = m;
        return c;
    }
    bool collecting() const noexcept { return mode != WalkMode::MembershipOnly; }
    // Borrowed pool entry, or null when the index is past the end.
    PyObject* pool_at(Index i) const noexcept { return i < pool_size ? pool[i].get() : nullptr; }
};

// The per-check state that a driver owns.
struct CheckState {
    RecursionGuard guard;
    FatalSlot fatal;
    std::uint8_t stop = 0;
};

WalkContext make_walk_context(std::span<const PyRef> pool, std::span<const SchemaNode> definitions,
                              const Precompute& tables, CheckState& state, WalkMode mode) noexcept;

// ---- exceptions raised by user code ------------------------------------------

// Not an Exception, or a MemoryError or RecursionError.
bool is_fatal(PyObject* exception) noexcept;
// Keeps exception when it is the check's first; sets the stop flag either way.
void record_fatal(PyRef exception, const WalkContext& ctx) noexcept;
// The outcome of a test that called into Python: 1 or 0, or -1 with the
// exception set, which is taken: a fatal one is recorded, an ordinary one
// dropped; both make the test fail.
bool fold_python_result(int outcome, const WalkContext& ctx) noexcept;
// The current exception, taken from the thread state and recorded as fatal
// whatever its type: for faults of a value that changed under the check.
void record_current_as_fatal(const WalkContext& ctx) noexcept;

// ---- the value under test ------------------------------------------------------

// The value as a Python object (a new reference), or null with the exception set.
PyRef input_as_python(InputValue input);
std::string value_text(InputValue input);

// ---- records -------------------------------------------------------------------

// A record whose value text is that of input, made when the check ends.
WalkRecord make_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path);
void push_error_record(std::string_view code, std::string_view expected, InputValue input, const Path& path,
                       WalkMode mode, Errors& errors);
bool record_type_mismatch(bool result, const SchemaNode& node, InputValue input, const Path& path, WalkMode mode,
                          Errors& errors);
void record_length_mismatch(std::string_view code, std::string_view name, std::uint64_t n, bool has_rest,
                            InputValue input, const Path& path, WalkMode mode, Errors& errors);
WalkRecord make_keyed_error_record(const Path& path, std::string key, std::string_view code, std::string expected,
                                   std::string value);

}  // namespace kestrum::py
