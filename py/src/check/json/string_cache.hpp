// A process-wide cache of short str objects (2 to 63 bytes of UTF-8), so that
// the keys and short values a document repeats are made once, within a
// document and across documents. On the free-threaded build each slot has its
// own lock, so threads only wait for one another on the same slot.
#pragma once

#include <string_view>

#include "pyref.hpp"

namespace kestrum::py {

// A str equal to utf8 (valid UTF-8): from the cache when it holds it, else a
// new one that then replaces the slot's entry. Null with the exception set.
PyRef cached_str(std::string_view utf8);

}  // namespace kestrum::py
