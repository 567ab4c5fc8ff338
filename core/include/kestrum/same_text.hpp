// Equality of two short texts without a call into the C library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrum {

// Equality of two texts as short as literals, field names and keys usually
// are, compared in line: two overlapping loads from each side read every byte
// and none past the end, where a call into memcmp costs more than the bytes.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    auto differ = [p, q, n]<class Word>(Word) {
        Word x[4];
        std::memcpy(&x[0], p, sizeof(Word));
        std::memcpy(&x[1], q, sizeof(Word));
        std::memcpy(&x[2], p + n - sizeof(Word), sizeof(Word));
        std::memcpy(&x[3], q + n - sizeof(Word), sizeof(Word));
        return ((x[0] ^ x[1]) | (x[2] ^ x[3])) != 0;
    };
    if (n >= 8)
        return n <= 16 ? !differ(std::uint64_t{}) : std::memcmp(p, q, n) == 0;
    if (n >= 4)
        return !differ(std::uint32_t{});
    if (n >= 2)
        return !differ(std::uint16_t{});
    return n == 0 || *p == *q;
}

}  // namespace kestrum
