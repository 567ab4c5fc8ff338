// The partition of every Python value into seven cells (None, bool, int,
// float, str, bytes, anything else), and the cells of the kinds that are
// exactly unions of cells. The decisions reason with these masks; the check
// uses the same ones to settle values by their type alone.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrum/schema.hpp"

namespace kestrum {

// A set of cells (7 bits; ALL_CELLS is every value). A node is atomic when its
// value set is exactly a union of cells.
using CellMask = std::uint8_t;

inline constexpr CellMask CELL_NONE = 0x01;
inline constexpr CellMask CELL_BOOL = 0x02;
inline constexpr CellMask CELL_INT = 0x04;  // int values other than bool, int subclasses included
inline constexpr CellMask CELL_FLOAT = 0x08;
inline constexpr CellMask CELL_STR = 0x10;
inline constexpr CellMask CELL_BYTES = 0x20;
inline constexpr CellMask CELL_OTHER = 0x40;  // every other value
inline constexpr CellMask ALL_CELLS = 0x7F;

// The cells of a kind that is exactly a union of cells by itself: Anything,
// Nothing and the scalar kinds. None for every other kind.
constexpr std::optional<CellMask> leaf_cells(NodeKind kind) {
    switch (kind) {
        case NodeKind::Anything:
            return ALL_CELLS;
        case NodeKind::Nothing:
            return 0;
        case NodeKind::NoneType:
            return CELL_NONE;
        case NodeKind::Bool:
            return CELL_BOOL;
        case NodeKind::Int:
            return CELL_BOOL | CELL_INT;
        case NodeKind::Float:
            return CELL_FLOAT;
        case NodeKind::Str:
            return CELL_STR;
        case NodeKind::Bytes:
            return CELL_BYTES;
        default:
            return std::nullopt;
    }
}

}  // namespace kestrum
