// Memory for the buffers of documents, which must go back to the system when
// they are dropped. A large document touches several times its own size in
// fresh memory on every call (its padded copy, the parser's buffers), and
// faulting that in page by page costs as much as parsing it; the process
// must not keep it either. So such buffers are mapped straight from
// the system, asked to be backed by huge pages (one fault per 2 MiB instead
// of one per 4 KiB, and fewer TLB misses while they are read), and unmapped
// when the call is done, leaving nothing behind in the allocator's heap. The
// parser makes its own buffers through the allocator: their pages are
// discarded before they are freed.
#pragma once

#include <cstddef>

namespace kestrum::json {

// Asks that the whole pages inside [p, p + n) be backed by huge pages where
// the system offers them (a hint: nothing changes where it does not).
void advise_huge_pages(void* p, std::size_t n) noexcept;

// One mapped block of at least the size asked for (whole pages; whole huge
// pages, on a huge-page boundary, from 2 MiB on), unmapped when the object
// goes. Empty on failure.
class MappedBlock {
public:
    MappedBlock() noexcept = default;
    explicit MappedBlock(std::size_t n) noexcept;
    ~MappedBlock();
    MappedBlock(MappedBlock&& other) noexcept;
    MappedBlock& operator=(MappedBlock&& other) noexcept;
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    std::byte* data() const noexcept { return p_; }
    std::size_t size() const noexcept { return n_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    std::byte* p_ = nullptr;
    std::size_t n_ = 0;
};

// Hands the whole pages inside [p, p + n) back to the system; they read as
// zeros when next touched. For a buffer that the allocator made and is about
// to free: once it has freed one large block, the allocator serves blocks up
// to that size from its heap, where a freed block stays resident.
void discard_pages(void* p, std::size_t n) noexcept;

}  // namespace kestrum::json
