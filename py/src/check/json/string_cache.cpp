#include "check/json/string_cache.hpp"

#include <cstdint>
#include <cstring>

#include "kestrum/same_text.hpp"

namespace kestrum::py {

namespace {

constexpr std::size_t MIN_CACHED = 2;
constexpr std::size_t MAX_CACHED = 63;
constexpr std::size_t SLOT_COUNT = 1024;  // a power of two

// A slot is the hash of its text and the str itself, whose own bytes are
// compared: 16 bytes, so that the table (16 KiB) stays in the processor's
// cache while a document is read, where every lookup lands on a slot at random.
struct Slot {
    std::uint64_t hash = 0;
    PyObject* str = nullptr;  // a strong reference, kept for the process
};

constinit Slot g_slots[SLOT_COUNT];

#ifdef Py_GIL_DISABLED
constinit PyMutex g_locks[SLOT_COUNT] = {};
#endif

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

// The UTF-8 of a cached str: compact ASCII text is its own UTF-8; any other
// str had its UTF-8 made (and kept in it) before it went into the cache.
std::string_view utf8_of(PyObject* str) noexcept {
    if (PyUnicode_IS_COMPACT_ASCII(str))
        return {static_cast<const char*>(PyUnicode_DATA(str)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    return {data, static_cast<std::size_t>(size)};
}

// With the interpreter lock held (the default build) nothing else can enter
// a slot meanwhile, since nothing below runs Python code or lets the lock go;
// the free-threaded build locks the slot itself.
struct SlotGuard {
#ifdef Py_GIL_DISABLED
    explicit SlotGuard(std::size_t i) noexcept : lock_(g_locks[i]) { PyMutex_Lock(&lock_); }
    ~SlotGuard() { PyMutex_Unlock(&lock_); }
    PyMutex& lock_;
#else
    explicit SlotGuard(std::size_t) noexcept {}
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
    const std::size_t i = h & (SLOT_COUNT - 1);
    Slot& slot = g_slots[i];
    PyObject* result = nullptr;
    PyObject* evicted = nullptr;
    {
        SlotGuard guard(i);
        if (slot.str && slot.hash == h && same_text(utf8_of(slot.str), utf8)) {
            result = Py_NewRef(slot.str);
        } else {
            // Making a str runs no Python code, so holding the slot meanwhile is safe.
            result = PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
            // A str that is not ASCII keeps its UTF-8 for the comparisons to come;
            // one that cannot make it stays out of the cache.
            if (result && (PyUnicode_IS_COMPACT_ASCII(result) || PyUnicode_AsUTF8AndSize(result, nullptr))) {
                evicted = slot.str;
                slot.str = Py_NewRef(result);
                slot.hash = h;
            } else if (result) {
                PyErr_Clear();
            }
        }
    }
    Py_XDECREF(evicted);
    return PyRef::steal(result);
}

}  // namespace kestrum::py
