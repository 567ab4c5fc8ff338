// Sets of Unicode scalar values as sorted range lists, with the set algebra that
// bracket classes need (union, intersection, difference, symmetric difference,
// complement) and simple case folding, Unicode-wide or ASCII-only.
#pragma once

#include <span>
#include <vector>

#include "kestrum/unicode/tables.hpp"
#include "kestrum/utf8.hpp"

namespace kestrum::patterns {

using utf8::MAX_CODE_POINT;

class CharClass {
public:
    CharClass() = default;
    explicit CharClass(std::span<const unicode::CodePointRange> ranges);
    // Any ranges, in any order, overlapping or not.
    explicit CharClass(std::vector<unicode::CodePointRange> ranges);
    static CharClass of(char32_t lo, char32_t hi);

    void add(char32_t lo, char32_t hi);
    void add(const CharClass& other);
    void intersect(const CharClass& other);
    void subtract(const CharClass& other);
    void symmetric_difference(const CharClass& other);
    void negate();
    // Adds every character that simple case folding equates with a member.
    void case_fold_simple();
    // The same for ASCII letters only.
    void case_fold_ascii();

    bool empty() const { return ranges_.empty(); }
    bool is_ascii() const { return ranges_.empty() || ranges_.back().hi <= 0x7F; }
    bool contains(char32_t c) const;
    std::span<const unicode::CodePointRange> ranges() const { return ranges_; }

    friend bool operator==(const CharClass&, const CharClass&);

private:
    // Sorts, merges touching ranges and drops surrogates.
    void canonicalize();

    std::vector<unicode::CodePointRange> ranges_;
};

}  // namespace kestrum::patterns
