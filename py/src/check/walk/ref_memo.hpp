// What an expansion of a recursive definition answered for a value, remembered
// for the rest of one check. Recursion is the only way a schema shares nodes, so
// it is the only way the walk can meet the same work twice: overlapping union
// members that recurse into the same field, a failed union's detail pass, or an
// intersection of recursive members. Without this, such a check is exponential
// in the depth of the value.
//
// An answer is reused only where walking again would give it exactly:
// - no user code ran inside it or since (RefFrame::user_code), so the value is
//   as it was and no call the walk owes to user code is skipped;
// - the recursion guard would see nothing different. With the very same pairs
//   in the guard nothing can differ: the guard's contents are named (a number
//   for each distinct sequence of pairs met in the check), so that a walk met
//   again under the same pairs, by another member or in another pass, is known
//   at once. Otherwise answers are kept per guard size, which settles the
//   nesting limit; a loop can only differ on the pairs of the expansion's own
//   input (compared exactly) or, in a value with cycles, on an input inside it
//   (ruled out by its InputFilter).
#pragma once

#include <unordered_map>

#include "check/walk/walk_context.hpp"

namespace kestrum::py {

class RefMemo {
public:
    struct Answer {
        PyRef hold;  // a Python input stays alive, so its address names it alone
        std::uint64_t user_code;
        std::uint64_t guard_contents;
        DefinitionSet same_input;  // definitions tried on the input inside the expansion
        DefinitionSet outer_same;  // of those, the ones the guard held for the input
        InputFilter inner;
        bool outer_loop;
        bool member;
        std::shared_ptr<const RecordGroup> records;  // collecting modes, when there were any
    };

    // The remembered answer of definition for input in mode, when reusing it is exact.
    const Answer* find(std::uint64_t definition, InputValue input, WalkMode mode, CheckState& state);

    // Remembers the answer of an expansion that just ended (frame, from the
    // guard) with the records it appended to errors since mark, made at path:
    // they become a group that the list holds, and every later answer shares.
    void remember(std::uint64_t definition, InputValue input, WalkMode mode, CheckState& state, const RefFrame& frame,
                  bool member, Errors& errors, std::size_t mark, const Path& path);

private:
    // The name of the guard's contents, naming the pairs not yet named.
    std::uint64_t contents(RecursionGuard& guard);

    struct Step {
        std::uint64_t below;
        std::uint64_t input;
        std::uint64_t definition;
        bool operator==(const Step&) const noexcept = default;
    };
    struct StepHash {
        std::size_t operator()(const Step& s) const noexcept {
            std::uint64_t h = (s.below * 0x9E3779B97F4A7C15ull) ^ (s.input * 0xC2B2AE3D27D4EB4Full) ^ s.definition;
            return static_cast<std::size_t>(h ^ (h >> 31));
        }
    };
    static constexpr std::uint64_t EMPTY_GUARD = 1;
    std::unordered_map<Step, std::uint64_t, StepHash> names_;

    struct Key {
        std::uint64_t input;
        std::uint64_t definition;
        std::uint64_t guard_size;
        WalkMode mode;
        bool operator==(const Key&) const noexcept = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            std::uint64_t h = k.input * 0x9E3779B97F4A7C15ull;
            h ^= (k.definition << 16 | k.guard_size << 2 | static_cast<std::uint64_t>(k.mode)) * 0xC2B2AE3D27D4EB4Full;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    std::unordered_map<Key, Answer, KeyHash> answers_;
};

// Appends a remembered answer's records under the current path.
void replay_records(const RefMemo::Answer& answer, const Path& path, Errors& errors);

// A rule that is about to walk again what it walked (a union's next member or
// detail pass, an intersection's next member, a record's error pass) has the
// expansions remembered while they may be met again: while the rule runs,
// and, when it runs inside the expansion of a recursive definition, until the
// outermost expansion then in progress ends, since the rules around that one
// may walk it all again. A check of many values side by side (a list of
// recursive values) so keeps nothing of one value while it checks the next.
class Remembering {
public:
    explicit Remembering(CheckState& state) noexcept : state_(state) {}
    ~Remembering();
    Remembering(const Remembering&) = delete;
    Remembering& operator=(const Remembering&) = delete;

    // Later expansions are remembered.
    void start();

private:
    CheckState& state_;
    bool holds_ = false;  // the rule runs outside any expansion and keeps the memo while it runs
};

// A membership walk of a record or a union, whose refusal is noted in a
// check that collects records (Refusals), unless it is a collecting rule's
// own; it reads the check's counts only then.
class RefusalWatch {
public:
    explicit RefusalWatch(const WalkContext& ctx) noexcept : state_(*ctx.state) {
        if (state_.refusals.noting && !ctx.collecting()) [[unlikely]] {
            user_code_ = state_.user_code;
            expansions_ = state_.guard.started();
            on_ = true;
        }
    }
    // member, after noting that node refused input when it did.
    bool operator()(bool member, const void* node, InputValue input) {
        if (!member && on_ && user_code_ == state_.user_code && expansions_ == state_.guard.started()) [[unlikely]]
            state_.refusals.note(node, input.identity(), user_code_);
        return member;
    }

private:
    CheckState& state_;
    bool on_ = false;
    std::uint64_t user_code_ = 0;
    std::uint64_t expansions_ = 0;
};

// After an expansion ended, with what it answered remembered: once no
// expansion is in progress and no rule holds it, the memo is dropped.
inline void expansion_ended(CheckState& state) noexcept {
    if (state.memo && state.guard.size() == 0 && state.memo_holds == 0) [[unlikely]]
        state.memo.reset();
}

}  // namespace kestrum::py
