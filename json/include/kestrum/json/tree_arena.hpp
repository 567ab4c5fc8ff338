// The storage of one value tree: a bump allocator over the parser's retained
// block (parser_lease.hpp), then over blocks of its own, each at least twice
// as large as the one before, so that a tree of any size takes a few blocks.
// Those are mapped (large_memory.hpp) and go back to the system on release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrum/json/large_memory.hpp"

namespace kestrum::json {

class TreeArena {
public:
    explicit TreeArena(std::span<std::byte> first) noexcept : first_(first) { release(); }
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    // n bytes aligned to align (a power of two). Throws std::bad_alloc.
    void* allocate(std::size_t n, std::size_t align) {
        const std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(align - 1);
        if (p <= reinterpret_cast<std::uintptr_t>(end_) && n <= reinterpret_cast<std::uintptr_t>(end_) - p) [[likely]] {
            cur_ = reinterpret_cast<std::byte*>(p + n);
            return reinterpret_cast<void*>(p);
        }
        return grow(n, align);
    }

    // Empty again, over the first block only.
    void release() noexcept;
    // Empty again, over this block, which the caller keeps alive while the
    // tree lives, and then over blocks of its own.
    void restart(std::span<std::byte> block) noexcept;

    // What the tree since the last release took: a first block of this size
    // would have held all of it.
    std::size_t used() const noexcept { return filled_ + static_cast<std::size_t>(cur_ - begin_); }

private:
    void* grow(std::size_t n, std::size_t align);

    std::span<std::byte> first_;
    std::vector<MappedBlock> blocks_;
    std::byte* begin_ = nullptr;  // the current block
    std::byte* cur_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t filled_ = 0;  // taken in the blocks before the current one
};

}  // namespace kestrum::json
