#pragma once

// The typed-column walker over the wire descriptions, one file per concern as the JSON walker
// is split: the protocol and the leaves' storage (builder.hpp), scalars, options and records
// (scalars.hpp), lists and arrays (sequences.hpp), enums (enums.hpp).

#include "arrow/typed/builder.hpp"    // IWYU pragma: export
#include "arrow/typed/enums.hpp"      // IWYU pragma: export
#include "arrow/typed/scalars.hpp"    // IWYU pragma: export
#include "arrow/typed/sequences.hpp"  // IWYU pragma: export
