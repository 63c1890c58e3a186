#pragma once

// parse_arrow's result: a column of struct<json: large_string, error: string, error_offset: int64,
// error_path: string>, per row its JSON (null where the row failed or was null) and where it
// failed (null where it decoded). The
// JSON buffer is the mapped text the decoding threads wrote in place, handed over as it is.

#include <cstdint>
#include <functional>
#include <string_view>

#include "arrow/input/text_column.hpp"
#include "arrow/output/column.hpp"

namespace velunda::arrow {

// Decodes every row of `input` on `threads` threads (strictly: a record followed by any byte
// fails); `keep_going` is asked between chunks on the calling thread (a stop request gives
// nullptr). Throws std::overflow_error when the messages outgrow a string column (2 GiB).
Batch decode_json_column(std::string_view kind, std::uint64_t version, const TextColumn& input, unsigned threads,
                         bool strict, const std::function<bool()>& keep_going = {});

// A zero-row column of that type: its schema.
Batch json_column_schema();

}  // namespace velunda::arrow
