#pragma once

// For the tests' probe: a lower limit on the int32 offsets of a batch, so that a test can cross
// it with rows of a few kilobytes rather than gigabytes.

#include <cstddef>

#include "arrow/output/column.hpp"

namespace velunda::arrow {

inline void set_max_int32_offset(std::size_t limit) { max_int32_offset = limit; }

}  // namespace velunda::arrow
