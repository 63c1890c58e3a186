#pragma once

// Arrow types named the way pyarrow prints them ("int64", "list<item: float>",
// "struct<a: string, b: binary>"), for messages about a producer's columns and for the results'
// own descriptions.

#include <string>

#include "arrow/c_data.hpp"

namespace velunda::arrow {

// The type of `schema`; a format this does not know is named by its code ("format 'X'").
std::string type_name(const ArrowSchema& schema);

}  // namespace velunda::arrow
