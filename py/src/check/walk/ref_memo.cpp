/*
 * Keeps what expansions of recursive definitions answered, for reuse within one check, and names
 * each sequence of recursion-guard pairs by a number. Remembering creates the memo and, when
 * started outside any expansion, counts a hold; its destructor releases the hold and lets
 * expansion_ended drop the memo. find reuses an answer only for the same input, definition, guard
 * size, mode and user-code count. Refusals keeps noted pairs in order so they can be forgotten
 * back to a mark.
 */
#include "check/walk/ref_memo.hpp"

namespace kestrum::py {

void Remembering::start() {
    if (!state_.memo)
        state_.memo = std::make_unique<RefMemo>();
    // Only a rule outside any expansion holds; inside one, the memo lives until expansion_ended
    // finds an empty guard and no holds.
    if (!holds_ && state_.guard.size() == 0) {
        holds_ = true;
        ++state_.memo_holds;
    }
}

Remembering::~Remembering() {
    if (holds_) {
        --state_.memo_holds;
        expansion_ended(state_);
    }
}

namespace {

// The definitions that the guard holds for input.
DefinitionSet guarded_for(const RecursionGuard& guard, std::uint64_t input) noexcept {
    DefinitionSet s{};
    for (std::size_t i = 0; i < guard.size(); ++i)
        if (guard.input_at(i) == input)
            s.add(guard.definition_at(i));
    return s;
}

}  // namespace

std::uint64_t RefMemo::contents(RecursionGuard& guard) {
    const std::size_t n = guard.size();
    std::size_t i = n;
    // A contents of 0 marks an unnamed entry; the scan stops at the highest named one, whose name
    // the newer pairs build on.
    while (i > 0 && guard.contents_at(i - 1) == 0)
        --i;
    std::uint64_t name = i > 0 ? guard.contents_at(i - 1) : EMPTY_GUARD;
    for (; i < n; ++i) {
        auto [it, fresh] =
            names_.try_emplace(Step{name, guard.input_at(i), guard.definition_at(i)}, EMPTY_GUARD + 1 + names_.size());
        name = guard.contents_at(i) = it->second;
    }
    return name;
}

const RefMemo::Answer* RefMemo::find(std::uint64_t definition, InputValue input, WalkMode mode, CheckState& state) {
    RecursionGuard& guard = state.guard;
    auto it = answers_.find(Key{input.identity(), definition, guard.size(), mode});
    if (it == answers_.end())
        return nullptr;
    const Answer& a = it->second;
    if (a.user_code != state.user_code)
        return nullptr;
    if (a.guard_contents == contents(guard))
        return &a;
    // Under other contents, reuse needs no loop outside the expansion and the same guarded
    // definitions for this input.
    if (a.outer_loop || (guarded_for(guard, input.identity()) & a.same_input) != a.outer_same)
        return nullptr;
    // A JSON document has no cycles: no input inside the expansion can be one the guard holds.
    if (input.is_native()) {
        for (std::size_t i = 0; i < guard.size(); ++i)
            if (guard.input_at(i) != input.identity() && a.inner.might_hold(guard.input_at(i)))
                return nullptr;
    }
    return &a;
}

void RefMemo::remember(std::uint64_t definition, InputValue input, WalkMode mode, CheckState& state,
                       const RefFrame& frame, bool member, Errors& errors, std::size_t mark, const Path& path) {
    RecursionGuard& guard = state.guard;
    std::shared_ptr<const RecordGroup> records = errors.group_from(mark, path.size());
    if (records)
        errors.push_group(records, path);
    answers_.insert_or_assign(
        Key{input.identity(), definition, guard.size(), mode},
        Answer{input.is_native() ? PyRef::borrow(input.object()) : PyRef(), state.user_code, contents(guard),
               frame.same_input, guarded_for(guard, input.identity()) & frame.same_input, frame.inner, frame.outer_loop,
               member, std::move(records)});
}

void replay_records(const RefMemo::Answer& answer, const Path& path, Errors& errors) {
    if (answer.records)
        errors.push_group(answer.records, path);
}

void Refusals::note(const void* node, std::uint64_t input, std::uint64_t user_code) {
    auto [it, fresh] = noted_.try_emplace(Key{node, input}, user_code);
    // A repeat keeps its first place in order_, so forget_to erases each key once.
    if (fresh)
        order_.push_back(it->first);
    else
        it->second = user_code;
}

void Refusals::forget_to(std::size_t mark) noexcept {
    while (order_.size() > mark) {
        noted_.erase(order_.back());
        order_.pop_back();
    }
}

}  // namespace kestrum::py
