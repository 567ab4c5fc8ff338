#include "kestrum/json/large_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace kestrum::json {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

std::size_t page_size() noexcept {
    static const std::size_t size = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::size_t>(s) : std::size_t(4096);
    }();
    return size;
}

// Gives advice on the whole pages inside [p, p + n), if there are any.
void advise_whole_pages(void* p, std::size_t n, int advice) noexcept {
    const std::uintptr_t page = page_size();
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
    if (p && end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void advise_huge_pages(void* p, std::size_t n) noexcept {
#ifdef MADV_HUGEPAGE
    // Only a range that can hold a huge page is worth the call.
    if (n >= HUGE_PAGE)
        advise_whole_pages(p, n, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void discard_pages(void* p, std::size_t n) noexcept { advise_whole_pages(p, n, MADV_DONTNEED); }

namespace {

// n bytes (a multiple of the page size) of fresh memory; a block that can
// hold huge pages starts on a huge-page boundary (the mapping is made larger
// and trimmed), so that all of it can be backed by them. Null on failure.
void* map_block(std::size_t n) noexcept {
    if (n < HUGE_PAGE) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    void* p = mmap(nullptr, n + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto raw = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (raw + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (start > raw)
        munmap(p, start - raw);
    if (const std::uintptr_t tail = raw + n + HUGE_PAGE - (start + n))
        munmap(reinterpret_cast<void*>(start + n), tail);
    advise_huge_pages(reinterpret_cast<void*>(start), n);
    return reinterpret_cast<void*>(start);
}

std::size_t round_to_pages(std::size_t n) noexcept {
    const std::size_t unit = n < HUGE_PAGE ? page_size() : HUGE_PAGE;
    return (n + unit - 1) / unit * unit;
}

}  // namespace

MappedBlock::MappedBlock(std::size_t n) noexcept {
    if (n == 0)
        return;
    const std::size_t size = round_to_pages(n);
    if (void* p = map_block(size)) {
        p_ = static_cast<std::byte*>(p);
        n_ = size;
    }
}

MappedBlock::~MappedBlock() {
    if (p_)
        munmap(p_, n_);
}

MappedBlock::MappedBlock(MappedBlock&& other) noexcept
    : p_(std::exchange(other.p_, nullptr)), n_(std::exchange(other.n_, 0)) {}

MappedBlock& MappedBlock::operator=(MappedBlock&& other) noexcept {
    if (this != &other) {
        if (p_)
            munmap(p_, n_);
        p_ = std::exchange(other.p_, nullptr);
        n_ = std::exchange(other.n_, 0);
    }
    return *this;
}

}  // namespace kestrum::json
