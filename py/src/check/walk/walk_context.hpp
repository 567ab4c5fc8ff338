// The frame shared by every rule of the validation walk: the per-check state
// (recursion guard, fatal slot, stop flag), the per-call context with its
// mode, the value under test, and the handling of exceptions raised by user
// code. All of it lives on the check driver's stack for one check.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/fast/ref_nesting.hpp"
#include "check/fast/settle.hpp"
#include "check/precompute/precompute.hpp"
#include "check/walk/error_list.hpp"
#include "check/walk/json_node.hpp"
#include "kestrum/error_record.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

enum class WalkMode : std::uint8_t { CollectAll = 0, FailFast = 1, MembershipOnly = 2 };

// The value under test: a Python object, or a value of a parsed JSON document
// (its tape and its index there), both borrowed for the walk. Two words, so
// that it passes in registers.
struct InputValue {
    static constexpr std::uint64_t NATIVE = ~std::uint64_t{0};
    const void* ref;   // the object, or the document's tape
    std::uint64_t at;  // NATIVE, or the JSON value's index on the tape

    static InputValue native(PyObject* obj) noexcept { return {obj, NATIVE}; }
    static InputValue json(const JsonValue& value) noexcept { return {&value.tape(), value.index()}; }
    bool is_native() const noexcept { return at == NATIVE; }
    PyObject* object() const noexcept { return static_cast<PyObject*>(const_cast<void*>(ref)); }
    JsonValue json_value() const noexcept { return JsonValue(*static_cast<const json::Tape*>(ref), at); }
    // What the recursion guard keys on: the object's or the JSON value's address.
    std::uint64_t identity() const noexcept {
        const void* p = is_native() ? ref : json_value().identity();
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    }
};

inline InputValue input_of(PyObject* obj) noexcept { return InputValue::native(obj); }
inline InputValue input_of(const JsonValue& value) noexcept { return InputValue::json(value); }

// The first fatal exception of a check; later ones are dropped.
struct FatalSlot {
    PyRef exception;
};

// A set of definition indexes; a validator has at most 128 definitions.
class DefinitionSet {
public:
    static constexpr std::uint64_t CAPACITY = 128;
    void add(std::uint64_t d) noexcept {
        if (d < CAPACITY)
            bits_[d / 64] |= std::uint64_t{1} << (d % 64);
    }
    bool has(std::uint64_t d) const noexcept { return d < CAPACITY && (bits_[d / 64] >> (d % 64) & 1) != 0; }
    DefinitionSet operator&(const DefinitionSet& o) const noexcept {
        DefinitionSet r{};
        r.bits_ = {bits_[0] & o.bits_[0], bits_[1] & o.bits_[1]};
        return r;
    }
    bool operator==(const DefinitionSet&) const noexcept = default;

private:
    // No initialiser: the guard's frames stay uninitialised until used; {} zeroes.
    std::array<std::uint64_t, 2> bits_;
};

// A small filter of input identities: "might hold" can be wrong only by saying yes.
class InputFilter {
public:
    void add(std::uint64_t id) noexcept {
        std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
        bits_[0] |= std::uint64_t{1} << (h >> 58);
        bits_[1] |= std::uint64_t{1} << (h >> 52 & 63);
    }
    bool might_hold(std::uint64_t id) const noexcept {
        std::uint64_t h = id * 0x9E3779B97F4A7C15ull;
        return (bits_[0] >> (h >> 58) & 1) != 0 && (bits_[1] >> (h >> 52 & 63) & 1) != 0;
    }
    void merge(const InputFilter& o) noexcept {
        bits_[0] |= o.bits_[0];
        bits_[1] |= o.bits_[1];
    }

private:
    std::array<std::uint64_t, 2> bits_;  // as DefinitionSet: {} zeroes
};

// What one expansion in progress has met so far, kept beside its pair so that
// its answer can be remembered together with what the answer depended on
// (RefMemo): the guard's other pairs can change an expansion's answer only
// through a loop on a pair the expansion tries, or through the nesting limit.
struct RefFrame {
    std::uint64_t contents;    // the name of the guard's pairs up to this one (RefMemo); 0 until named
    std::uint64_t user_code;   // the check's count of user-code calls when the expansion began
    DefinitionSet same_input;  // definitions tried on this expansion's own input inside it, its own included
    InputFilter inner;         // the other inputs expanded inside it
    bool outer_loop;           // a loop inside it met a pair below it of another input
};

// The (input identity, definition index) pairs of the Ref expansions in
// progress. Never more than MAX_REF_NESTING of them, so a small array on the
// driver's stack serves as the set, with no heap; it is left uninitialised
// until used, as a check of a scalar never expands a Ref.
class RecursionGuard {
public:
    enum class Entry { Entered, Loop, Full };

    // Tries to start the expansion of definition for input: Loop when that pair
    // is already in progress, Full when MAX_REF_NESTING are; nothing is added then.
    Entry enter(std::uint64_t input, std::uint64_t definition, std::uint64_t user_code) noexcept {
        std::size_t looped = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            if (live_[i].input != input)
                continue;
            frames_[i].same_input.add(definition);
            if (live_[i].definition == definition)
                looped = i;
        }
        if (looped != count_) {
            // Expansions above the pair met, of other inputs, now depend on it.
            for (std::size_t i = looped + 1; i < count_; ++i)
                if (live_[i].input != input)
                    frames_[i].outer_loop = true;
            return Entry::Loop;
        }
        if (count_ == MAX_REF_NESTING)
            return Entry::Full;
        if (count_ > 0 && live_[count_ - 1].input != input)
            frames_[count_ - 1].inner.add(input);
        live_[count_] = {input, definition};
        RefFrame& f = frames_[count_];
        f = RefFrame{0, user_code, {}, {}, false};
        ++serial_;
        f.same_input.add(definition);
        ++count_;
        return Entry::Entered;
    }

    // Ends the latest expansion (expansions end in the reverse order of their
    // start); what it met is folded into the one below, which contains it.
    RefFrame leave() noexcept {
        const RefFrame f = frames_[--count_];
        if (count_ > 0) {
            frames_[count_ - 1].inner.merge(f.inner);
            frames_[count_ - 1].outer_loop |= f.outer_loop;
        }
        return f;
    }

    std::size_t size() const noexcept { return count_; }
    // The name of the pairs up to the ith (RefMemo), 0 until named.
    std::uint64_t& contents_at(std::size_t i) noexcept { return frames_[i].contents; }
    // Expansions started so far in the check.
    std::uint64_t started() const noexcept { return serial_; }
    std::uint64_t input_at(std::size_t i) const noexcept { return live_[i].input; }
    std::uint64_t definition_at(std::size_t i) const noexcept { return live_[i].definition; }

private:
    struct Pair {
        std::uint64_t input;
        std::uint64_t definition;
    };
    std::array<Pair, MAX_REF_NESTING> live_;
    std::array<RefFrame, MAX_REF_NESTING> frames_;
    std::size_t count_ = 0;
    std::uint64_t serial_ = 0;
};

struct CheckState;

// Per-call context. Copies share the tables and the per-check state; a nested
// walk's copy differs at most in its mode.
struct WalkContext {
    const PyRef* pool;
    std::uint64_t pool_size;
    const SchemaNode* definitions;
    std::uint64_t definitions_size;
    const Precompute* tables;  // record keys, union facts, compiled patterns
    CheckState* state;         // the guard, the fatal slot and the stop flag, among others
    WalkMode mode;

    WalkContext with_mode(WalkMode m) const noexcept {
        WalkContext c = *this;
        c.mode = m;
        return c;
    }
    bool collecting() const noexcept { return mode != WalkMode::MembershipOnly; }
    // Borrowed pool entry, or null when the index is past the end.
    PyObject* pool_at(Index i) const noexcept { return i < pool_size ? pool[i].get() : nullptr; }
    inline bool stopped() const noexcept;
    // Says that the walk is about to call code it cannot vouch for (RefMemo).
    inline void note_user_code() const noexcept;
    // The check's signal clock, on which the quick routes count their items
    // and look, where they may, when a look falls due.
    inline SignalClock& signals() const noexcept;
    // Counts n units of work and looks at pending signals when a look is due
    // (SignalClock); whether the check is stopped. For the loops that go on
    // without a step of the walk.
    inline bool tick(std::int64_t n = 1) const noexcept;
};

// What the membership pass that a collecting rule runs first (a record's
// before its error pass, a union's before its detail pass) found a record or
// a union to refuse, for the rule's second pass, which meets the same values
// with the same nodes and would otherwise walk each nested refusal again: a
// failure under n nested records cost n walks of everything below it. Only a
// refusal that ran no user code and expanded no recursive definition is
// noted (nothing outside the value can change it), and it holds while no user
// code runs. Refusals are noted in every check that collects records, whose
// membership walks all run inside such a rule, or inside a complement's or a
// pair's test; each rule drops what was noted in its passes as it ends.
class Refusals {
public:
    // Set by a check that collects records.
    bool noting = false;

    void note(const void* node, std::uint64_t input, std::uint64_t user_code);
    // Whether node is known to refuse input, with user_code the check's count now.
    bool known(const void* node, std::uint64_t input, std::uint64_t user_code) const noexcept {
        if (order_.empty()) [[likely]]
            return false;
        const auto it = noted_.find(Key{node, input});
        return it != noted_.end() && it->second == user_code;
    }
    std::size_t mark() const noexcept { return order_.size(); }
    // Forgets what was noted since mark.
    void drop_to(std::size_t mark) noexcept {
        if (order_.size() > mark) [[unlikely]]
            forget_to(mark);
    }

private:
    void forget_to(std::size_t mark) noexcept;

    struct Key {
        const void* node;
        std::uint64_t input;
        bool operator==(const Key&) const noexcept = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            const std::uint64_t h = (reinterpret_cast<std::uintptr_t>(k.node) * 0x9E3779B97F4A7C15ull) ^ k.input;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    std::unordered_map<Key, std::uint64_t, KeyHash> noted_;  // the check's count of user code when noted
    std::vector<Key> order_;
};

class RefMemo;

// The per-check state that a driver owns.
struct CheckState {
    RecursionGuard guard;
    FatalSlot fatal;
    std::uint8_t stop = 0;
    // Calls made so far into code the walk cannot vouch for (a user's __eq__,
    // __instancecheck__, __len__, a predicate...). Such code may change the
    // value under check, so what the walk remembers holds only while this
    // count stays where it was.
    std::uint64_t user_code = 0;
    // Its looks stop the check with a handler's exception, as a fatal one.
    SignalClock signals;
    // Made when the walk meets work that it may repeat, for as long as it may
    // (Remembering); most checks never do.
    std::unique_ptr<RefMemo> memo;
    // What the first pass of a collecting rule found to refuse, for its second.
    Refusals refusals;
    std::uint32_t memo_holds = 0;  // rules outside any expansion that keep it

    CheckState() noexcept;
    ~CheckState();
    CheckState(const CheckState&) = delete;
    CheckState& operator=(const CheckState&) = delete;

    // Keeps exception when it is the check's first; sets the stop flag either way.
    void stop_with(PyRef exception) noexcept {
        if (!fatal.exception)
            fatal.exception = std::move(exception);
        stop = 1;
    }
};

bool WalkContext::stopped() const noexcept { return state->stop != 0; }
void WalkContext::note_user_code() const noexcept { ++state->user_code; }
SignalClock& WalkContext::signals() const noexcept { return state->signals; }
bool WalkContext::tick(std::int64_t n) const noexcept { return !state->signals.tick(n); }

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
