#include "kestrum/json/parser_lease.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrum::json {

namespace {

// A parser keeps buffers of several times the largest document it has seen;
// past this size they go back to the allocator instead of into the slot.
constexpr std::size_t RETAINED_CAPACITY = std::size_t(8) << 20;
// The value tree of such a document takes up to about four times its size.
constexpr std::size_t RETAINED_TREE = 4 * RETAINED_CAPACITY;

}  // namespace

struct ParserState {
    ParserState() noexcept { parser.number_as_string(true); }

    simdjson::dom::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::unique_ptr<std::byte[]> tree;
    std::size_t tree_capacity = 0;
    std::size_t tree_wanted = 0;
};

namespace {

thread_local std::unique_ptr<ParserState> t_slot;

}  // namespace

ParserLease::ParserLease() : state_(std::move(t_slot)) {
    if (!state_)
        state_ = std::make_unique<ParserState>();
}

ParserLease::~ParserLease() {
    if (!state_ || t_slot || state_->capacity > RETAINED_CAPACITY)
        return;
    if (state_->tree_wanted > RETAINED_TREE) {
        state_->tree.reset();
        state_->tree_capacity = 0;
    } else if (state_->tree_wanted > state_->tree_capacity) {
        // Made now, while nothing points into it; a failure only leaves the block as it was.
        std::unique_ptr<std::byte[]> grown(new (std::nothrow) std::byte[state_->tree_wanted]);
        if (grown) {
            state_->tree = std::move(grown);
            state_->tree_capacity = state_->tree_wanted;
        }
    }
    state_->tree_wanted = 0;
    t_slot = std::move(state_);
}

ParserLease::ParserLease(ParserLease&&) noexcept = default;
ParserLease& ParserLease::operator=(ParserLease&&) noexcept = default;

simdjson::dom::parser& ParserLease::parser() noexcept { return state_->parser; }

std::span<std::byte> ParserLease::tree_block() noexcept { return {state_->tree.get(), state_->tree_capacity}; }

void ParserLease::want_tree_block(std::size_t bytes) noexcept {
    state_->tree_wanted = std::max(state_->tree_wanted, bytes);
}

simdjson::padded_string_view ParserLease::pad(std::string_view text) {
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (state_->capacity < need) {
        std::size_t cap = std::max(need, state_->capacity + state_->capacity / 2);
        state_->buffer = std::make_unique_for_overwrite<char[]>(cap);
        state_->capacity = cap;
    }
    char* buf = state_->buffer.get();
    std::memcpy(buf, text.data(), text.size());
    // A closing bracket as the first padding byte would make the parser's
    // bracket check scan the whole document; NUL also ends a number token.
    std::memset(buf + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(buf, text.size(), state_->capacity);
}

}  // namespace kestrum::json
