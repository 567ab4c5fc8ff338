#include "check/json/string_cache.hpp"

#include <cstdint>
#include <cstring>

namespace kestrum::py {

namespace {

constexpr std::size_t MIN_CACHED = 2;
constexpr std::size_t MAX_CACHED = 63;
constexpr std::size_t SLOT_COUNT = 8192;  // a power of two

struct Slot {
    PyMutex mutex{};
    std::uint8_t size = 0;
    char bytes[MAX_CACHED] = {};
    std::uint64_t hash = 0;
    PyObject* str = nullptr;  // a strong reference, kept for the process
};

constinit Slot g_slots[SLOT_COUNT];

std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

std::uint32_t load4(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Fixed-size loads only (overlapping at the tail), so nothing here calls out.
std::uint64_t hash_bytes(std::string_view s) noexcept {
    constexpr std::uint64_t K = 0xc4ceb9fe1a85ec53ULL;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            h = (h ^ load8(p + i)) * K;
        h = (h ^ load8(p + n - 8)) * K;
    } else if (n >= 4) {
        h = (h ^ (std::uint64_t(load4(p)) << 32 | load4(p + n - 4))) * K;
    } else {
        h = (h ^ (std::uint64_t(std::uint8_t(p[0])) << 16 | std::uint64_t(std::uint8_t(p[n / 2])) << 8 |
                  std::uint8_t(p[n - 1]))) *
            K;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Equal texts of one length (2 to 63 bytes): keys and short values are mostly
// under 16 bytes, which two overlapping loads compare without a call.
bool same_bytes(const char* stored, std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n <= 16) {
        if (n >= 8)
            return load8(stored) == load8(p) && load8(stored + n - 8) == load8(p + n - 8);
        if (n >= 4)
            return load4(stored) == load4(p) && load4(stored + n - 4) == load4(p + n - 4);
        return stored[0] == p[0] && stored[1] == p[1] && stored[n - 1] == p[n - 1];  // n is 2 or 3
    }
    return std::memcmp(stored, p, n) == 0;
}

// With the interpreter lock held (the default build) nothing else can enter
// a slot meanwhile, since nothing below runs Python code or lets the lock go;
// the free-threaded build locks the slot itself.
struct SlotGuard {
#ifdef Py_GIL_DISABLED
    explicit SlotGuard(Slot& slot) noexcept : slot_(slot) { PyMutex_Lock(&slot_.mutex); }
    ~SlotGuard() { PyMutex_Unlock(&slot_.mutex); }
    Slot& slot_;
#else
    explicit SlotGuard(Slot&) noexcept {}
#endif
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

PyRef new_str(std::string_view s) {
    return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

}  // namespace

PyRef cached_str(std::string_view utf8) {
    if (utf8.size() < MIN_CACHED || utf8.size() > MAX_CACHED)
        return new_str(utf8);
    const std::uint64_t h = hash_bytes(utf8);
    Slot& slot = g_slots[h & (SLOT_COUNT - 1)];
    PyObject* result = nullptr;
    PyObject* evicted = nullptr;
    {
        SlotGuard guard(slot);
        if (slot.str && slot.hash == h && slot.size == utf8.size() && same_bytes(slot.bytes, utf8)) {
            result = Py_NewRef(slot.str);
        } else {
            // Making a str runs no Python code, so holding the slot meanwhile is safe.
            result = PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
            if (result) {
                evicted = slot.str;
                slot.str = Py_NewRef(result);
                slot.hash = h;
                slot.size = static_cast<std::uint8_t>(utf8.size());
                std::memcpy(slot.bytes, utf8.data(), utf8.size());
            }
        }
    }
    Py_XDECREF(evicted);
    return PyRef::steal(result);
}

}  // namespace kestrum::py
