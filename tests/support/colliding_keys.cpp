// Texts chosen to collide under the standard library's fixed-seed string hash
// (std::hash<std::string_view>), as a hostile client would choose them: 16
// printable ASCII bytes each, all with one hash. The hash mixes each 8-byte
// block invertibly into its state, so for any second block the first block
// that reaches a chosen state can be computed; about one such first block in
// 2,800 is printable. The tests feed these to every table keyed by input text.
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

constexpr std::uint64_t MUL = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t SEED = 0xc70f6907ULL;

// The inverse of an odd multiplier modulo 2**64 (Newton's iteration).
constexpr std::uint64_t inverse(std::uint64_t a) {
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}
constexpr std::uint64_t MUL_INV = inverse(MUL);
static_assert(MUL * MUL_INV == 1);

// x ^ (x >> 47) is its own inverse: the shifted part has no bits the shift reaches.
constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }
constexpr std::uint64_t mix_block(std::uint64_t k) { return shift_mix(k * MUL) * MUL; }
constexpr std::uint64_t unmix_block(std::uint64_t d) { return shift_mix(d * MUL_INV) * MUL_INV; }

bool printable(std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(block >> (8 * i));
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// The n-th printable block: n written in base 95 over the printable bytes.
std::uint64_t printable_block(std::uint64_t n) {
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i, n /= 95)
        block |= (0x20 + n % 95) << (8 * i);
    return block;
}

std::string_view as_text(const std::uint64_t (&blocks)[2]) {
    return {reinterpret_cast<const char*>(blocks), sizeof blocks};
}

// colliding_keys(n) -> n distinct 16-byte strs, all of one std::hash.
PyObject* probe_colliding_keys(PyObject*, PyObject* arg) {
    const Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n < 0)
        return PyErr_Occurred() ? nullptr : PyErr_Format(PyExc_ValueError, "n must be at least 0");
    // The state after the second block that every key reaches, before the
    // hash's final mixing: any constant serves.
    constexpr std::uint64_t STATE = 0x5eed5eed5eed5eedULL;
    const std::uint64_t start = SEED ^ (16 * MUL);
    PyObject* keys = PyList_New(0);
    if (!keys)
        return nullptr;
    std::size_t want_hash = 0;
    for (std::uint64_t i = 0; PyList_GET_SIZE(keys) < n; ++i) {
        const std::uint64_t second = printable_block(i);
        const std::uint64_t after_first = (STATE * MUL_INV) ^ mix_block(second);
        const std::uint64_t first = unmix_block((after_first * MUL_INV) ^ start);
        if (!printable(first))
            continue;
        const std::uint64_t blocks[2] = {first, second};
        const std::string_view key = as_text(blocks);
        const std::size_t h = std::hash<std::string_view>{}(key);
        if (PyList_GET_SIZE(keys) == 0)
            want_hash = h;
        else if (h != want_hash) {
            Py_DECREF(keys);
            return PyErr_Format(PyExc_AssertionError, "the standard string hash is not the one these keys invert");
        }
        PyObject* s = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
        if (!s || PyList_Append(keys, s) < 0) {
            Py_XDECREF(s);
            Py_DECREF(keys);
            return nullptr;
        }
        Py_DECREF(s);
    }
    return keys;
}

PyMethodDef collision_methods[] = {
    {"colliding_keys", probe_colliding_keys, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_collision_probe(PyObject* module) { return PyModule_AddFunctions(module, collision_methods); }
