/*
 * Builds a tape in the fast parser's layout. start puts the opening root word. Each container's
 * opening word at mark is patched by close once the container's end is known. finish puts the
 * closing root word and points the first word at it. Texts go to a separate buffer, each behind a
 * length of 4 bytes, or 8 when wide.
 */
#include "kestrum/json/tape_writer.hpp"

#include <algorithm>
#include <cstring>

namespace kestrum::json {

void TapeWriter::start(bool wide) {
    words_.clear();
    strings_.clear();
    counts_.clear();
    wide_ = wide;
    put(Tape::Root, 0);
}

bool TapeWriter::make_float(double d, Value&) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    number(Tape::Double, bits);
    return true;
}

std::uint64_t TapeWriter::copy(std::string_view text) {
    const std::uint64_t at = strings_.size();
    const std::size_t head = wide_ ? sizeof(std::uint64_t) : sizeof(std::uint32_t);
    strings_.resize(at + head + text.size());
    const std::uint64_t n64 = text.size();
    const auto n32 = static_cast<std::uint32_t>(text.size());
    std::memcpy(strings_.data() + at, wide_ ? static_cast<const void*>(&n64) : &n32, head);
    if (!text.empty())
        std::memcpy(strings_.data() + at + head, text.data(), text.size());
    return at;
}

void TapeWriter::close(std::size_t mark, Tape::Type type) {
    put(type, mark);
    const std::uint64_t end = words_.size();
    // A narrow word holds the count above the 32-bit end index, saturated at COUNT_MASK. For
    // example, an empty array whose opening word is at 1 closes at 2, so word 1 gets count 0 and
    // end 3.
    const std::uint64_t count = wide_ ? 0 : std::min<std::uint64_t>(counts_.back(), Tape::COUNT_MASK);
    words_[mark] |= wide_ ? end : count << 32 | end;
    counts_.pop_back();
}

Tape TapeWriter::finish() {
    put(Tape::Root, 0);
    words_.front() |= words_.size() - 1;
    // A tape of no texts still needs a buffer to point into.
    if (strings_.empty())
        strings_.push_back(0);
    return Tape(words_.data(), strings_.data(), wide_);
}

}  // namespace kestrum::json
