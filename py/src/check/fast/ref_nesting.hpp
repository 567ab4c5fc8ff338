// How deep recursive definitions may nest in one check: the walk's recursion
// guard holds at most MAX_REF_NESTING Ref expansions live at once and fails
// the next (recursion_limit), so no fast route may settle a value that it
// reaches only past that many.
#pragma once

#include <cstddef>

namespace kestrum::py {

inline constexpr std::size_t MAX_REF_NESTING = 128;

}  // namespace kestrum::py
