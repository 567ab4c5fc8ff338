/*
 * restart points the bump range at a block the caller keeps and drops every mapped block. grow
 * maps a larger block when allocate's fast path fails, then retries the allocation there.
 */
#include "kestrum/json/tree_arena.hpp"

#include <algorithm>
#include <new>

namespace kestrum::json {

namespace {

constexpr std::size_t MIN_BLOCK = std::size_t(64) << 10;

}  // namespace

void TreeArena::release() noexcept { restart(first_); }

void TreeArena::restart(std::span<std::byte> block) noexcept {
    blocks_.clear();
    begin_ = cur_ = block.data();
    end_ = block.data() + block.size();
    filled_ = 0;
}

void* TreeArena::grow(std::size_t n, std::size_t align) {
    const std::size_t last = static_cast<std::size_t>(end_ - begin_);
    const std::size_t size = std::max({MIN_BLOCK, 2 * last, n + align});
    MappedBlock block(size);
    if (!block)
        throw std::bad_alloc();
    // Room in blocks_ is made before any field changes. A throw therefore leaves the arena as it
    // was, not pointing into a block that is then unmapped.
    blocks_.reserve(blocks_.size() + 1);
    filled_ += static_cast<std::size_t>(cur_ - begin_);
    begin_ = cur_ = block.data();
    end_ = block.data() + block.size();
    blocks_.push_back(std::move(block));
    return allocate(n, align);
}

}  // namespace kestrum::json
