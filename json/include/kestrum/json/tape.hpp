// The tape that simdjson's DOM parser writes, read word by word: the element
// objects of the DOM API check and recompute on every step what a walk over
// the whole tape already knows, which costs more than the values it reads.
// The format is simdjson's own, documented one: a word per value (two for a
// number), its type in the top byte; strings and big integers as an offset
// into the string buffer, where a 32-bit length precedes the bytes; a
// container's first word holds its element count (saturating at 2^24 - 1)
// and the index of the word after its last, its closing word the index of
// its first. The exact parser writes the same format (tape_writer.hpp), so
// that every document is read one way; for a document beyond the fast
// parser's 4 GiB, whose indexes may not fit the 32 bits of that format, it
// writes a wide tape, whose container words give their 56 bits to the index
// and no count, and whose texts have 64-bit lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrum::json {

class Tape {
public:
    constexpr Tape(const std::uint64_t* words, const std::uint8_t* strings, bool wide = false) noexcept
        : words_(words), strings_(strings), wide_(wide) {}

    // The word of the document's root value.
    static constexpr std::size_t ROOT = 1;
    // The payload of a word, below its type; a container's saturating count.
    static constexpr std::uint64_t VALUE_MASK = 0x00FFFFFFFFFFFFFF;
    static constexpr std::uint64_t COUNT_MASK = 0xFFFFFF;

    enum Type : char {
        Root = 'r',
        Array = '[',
        ArrayEnd = ']',
        Object = '{',
        ObjectEnd = '}',
        String = '"',
        BigInt = 'Z',
        Int64 = 'l',
        Uint64 = 'u',
        Double = 'd',
        True = 't',
        False = 'f',
        Null = 'n',
    };

    Type type(std::size_t i) const noexcept { return static_cast<Type>(words_[i] >> 56); }
    const std::uint64_t* word(std::size_t i) const noexcept { return words_ + i; }

    // String, BigInt: the text.
    std::string_view text(std::size_t i) const noexcept {
        const std::uint8_t* p = strings_ + (words_[i] & VALUE_MASK);
        if (wide_) [[unlikely]] {
            std::uint64_t n;
            std::memcpy(&n, p, sizeof n);
            return {reinterpret_cast<const char*>(p + sizeof n), static_cast<std::size_t>(n)};
        }
        std::uint32_t n;
        std::memcpy(&n, p, sizeof n);
        return {reinterpret_cast<const char*>(p + sizeof n), n};
    }
    // Int64, Uint64, Double: the number in the word after.
    std::int64_t int64(std::size_t i) const noexcept { return static_cast<std::int64_t>(words_[i + 1]); }
    std::uint64_t uint64(std::size_t i) const noexcept { return words_[i + 1]; }
    double float64(std::size_t i) const noexcept {
        double d;
        std::memcpy(&d, &words_[i + 1], sizeof d);
        return d;
    }

    // The word after the value at i.
    std::size_t after(std::size_t i) const noexcept {
        switch (type(i)) {
            case Array:
            case Object:
                return end(i);
            case Int64:
            case Uint64:
            case Double:
                return i + 2;
            default:
                return i + 1;
        }
    }

    // Array, Object: the number of elements (of members), and the word of the
    // closing bracket, before which they lie.
    std::size_t count(std::size_t i) const noexcept {
        std::size_t n = wide_ ? COUNT_MASK : (words_[i] >> 32) & COUNT_MASK;
        if (n == COUNT_MASK) {
            n = 0;
            const std::size_t step = type(i) == Object ? 2 : 1;  // a member's key is one word
            for (std::size_t j = i + 1; j < close(i); j = after(j + step - 1))
                ++n;
        }
        return n;
    }
    std::size_t close(std::size_t i) const noexcept { return end(i) - 1; }

private:
    std::size_t end(std::size_t i) const noexcept {
        return wide_ ? words_[i] & VALUE_MASK : static_cast<std::uint32_t>(words_[i]);
    }

    const std::uint64_t* words_;
    const std::uint8_t* strings_;
    bool wide_;
};

}  // namespace kestrum::json
