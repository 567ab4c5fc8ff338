/*
 * Keeps each CharClass as ranges sorted by lo, none overlapping or touching and none holding a
 * surrogate code point; every mutating method either calls canonicalize or builds its output
 * already in that form. Union appends ranges and re-canonicalizes, negation walks the gaps between
 * ranges, intersection merges two sorted lists, and difference and symmetric difference are built
 * from those two. Case folding adds the members of the Unicode case tables' entries, or shifts
 * ASCII letters by 32.
 */
#include "kestrum/patterns/char_class.hpp"

#include <algorithm>

namespace kestrum::patterns {

namespace {

constexpr char32_t SURROGATE_LO = 0xD800;
constexpr char32_t SURROGATE_HI = 0xDFFF;

}  // namespace

CharClass::CharClass(std::span<const unicode::CodePointRange> ranges) : ranges_(ranges.begin(), ranges.end()) {
    canonicalize();
}

CharClass::CharClass(std::vector<unicode::CodePointRange> ranges) : ranges_(std::move(ranges)) { canonicalize(); }

CharClass CharClass::of(char32_t lo, char32_t hi) {
    CharClass c;
    c.add(lo, hi);
    return c;
}

// Equal sets compare equal only because both sides are canonical.
bool operator==(const CharClass& a, const CharClass& b) {
    return std::ranges::equal(a.ranges_, b.ranges_, [](auto x, auto y) { return x.lo == y.lo && x.hi == y.hi; });
}

// Sorting by lo then hi lets one pass merge: a range joins the last kept one when it starts at
// most one past its end, so [a-c] and [d-f] become [a-f]. A range reaching into D800–DFFF is split
// around that block, e.g. [D000-E000] gives [D000-D7FF] and [E000-E000].
void CharClass::canonicalize() {
    std::ranges::sort(ranges_, [](auto a, auto b) { return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi); });
    std::vector<unicode::CodePointRange> out;
    out.reserve(ranges_.size() + 1);
    auto push = [&out](char32_t lo, char32_t hi) {
        if (lo > hi)
            return;
        if (!out.empty() && lo <= out.back().hi + 1) {
            out.back().hi = std::max(out.back().hi, hi);
        } else {
            out.push_back({lo, hi});
        }
    };
    for (auto r : ranges_) {
        if (r.hi < SURROGATE_LO || r.lo > SURROGATE_HI) {
            push(r.lo, r.hi);
            continue;
        }
        if (r.lo < SURROGATE_LO)
            push(r.lo, SURROGATE_LO - 1);
        if (r.hi > SURROGATE_HI)
            push(SURROGATE_HI + 1, r.hi);
    }
    ranges_ = std::move(out);
}

void CharClass::add(char32_t lo, char32_t hi) {
    ranges_.push_back({lo, hi});
    canonicalize();
}

void CharClass::add(const CharClass& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    canonicalize();
}

// Expects canonical ranges. Each gap before a range is kept and next moves past the range; a range
// ending at MAX_CODE_POINT leaves next beyond it, so no tail is added. An empty class becomes
// [0-MAX_CODE_POINT], and canonicalize then removes the surrogate block that the gaps cover.
void CharClass::negate() {
    std::vector<unicode::CodePointRange> out;
    char32_t next = 0;
    for (auto r : ranges_) {
        if (r.lo > next)
            out.push_back({next, r.lo - 1});
        next = r.hi + 1;
    }
    if (next <= MAX_CODE_POINT)
        out.push_back({next, MAX_CODE_POINT});
    ranges_ = std::move(out);
    canonicalize();
}

// A two-pointer walk over both sorted lists that advances whichever range ends first; e.g. [a-f]
// with [d-z] yields [d-f]. The output comes out sorted and disjoint, so no canonicalize is needed.
void CharClass::intersect(const CharClass& other) {
    std::vector<unicode::CodePointRange> out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ranges_.size() && j < other.ranges_.size()) {
        char32_t lo = std::max(ranges_[i].lo, other.ranges_[j].lo);
        char32_t hi = std::min(ranges_[i].hi, other.ranges_[j].hi);
        if (lo <= hi)
            out.push_back({lo, hi});
        if (ranges_[i].hi < other.ranges_[j].hi)
            ++i;
        else
            ++j;
    }
    ranges_ = std::move(out);
}

void CharClass::subtract(const CharClass& other) {
    CharClass rest = other;
    rest.negate();
    intersect(rest);
}

void CharClass::symmetric_difference(const CharClass& other) {
    // The common part is taken before add changes this set: (A ∪ B) minus (A ∩ B).
    CharClass both = *this;
    both.intersect(other);
    add(other);
    subtract(both);
}

bool CharClass::contains(char32_t c) const { return unicode::contains(ranges_, c); }

void CharClass::case_fold_simple() {
    auto index = unicode::case_orbit_index();
    auto members = unicode::case_orbit_members();
    std::vector<unicode::CodePointRange> added;
    for (auto r : ranges_) {
        // lower_bound needs the index sorted by code_point; it finds the first entry inside the
        // range, and every entry up to r.hi adds its count members.
        auto it = std::ranges::lower_bound(index, r.lo, {}, &unicode::CaseOrbitEntry::code_point);
        for (; it != index.end() && it->code_point <= r.hi; ++it) {
            for (std::uint32_t k = 0; k < it->count; ++k) {
                char32_t m = members[it->start + k];
                added.push_back({m, m});
            }
        }
    }
    if (added.empty())
        return;
    ranges_.insert(ranges_.end(), added.begin(), added.end());
    canonicalize();
}

// Example: [X-c] clips to X-Z, adding x-z, and to a-c, adding A-C.
void CharClass::case_fold_ascii() {
    std::vector<unicode::CodePointRange> added;
    for (auto r : ranges_) {
        char32_t lo = std::max<char32_t>(r.lo, 'A');
        char32_t hi = std::min<char32_t>(r.hi, 'Z');
        if (lo <= hi)
            added.push_back({lo + 32, hi + 32});
        lo = std::max<char32_t>(r.lo, 'a');
        hi = std::min<char32_t>(r.hi, 'z');
        if (lo <= hi)
            added.push_back({lo - 32, hi - 32});
    }
    ranges_.insert(ranges_.end(), added.begin(), added.end());
    canonicalize();
}

}  // namespace kestrum::patterns
