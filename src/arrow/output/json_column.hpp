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

struct JsonColumnCall {
    std::string_view kind;
    std::uint64_t version = 0;
    unsigned threads = 1;
    bool strict = false;  // a record followed by any byte fails
    // Where rows carry their own version: row i's is `versions`' row first_version + i.
    const batch::RowVersions* versions = nullptr;
    std::size_t first_version = 0;
};

// Decodes every row of `input`; `keep_going` is asked between chunks on the calling thread (a
// stop request gives nullptr). Throws std::overflow_error when the messages outgrow a string
// column (2 GiB).
Batch decode_json_column(const JsonColumnCall& call, const TextColumn& input,
                         const std::function<bool()>& keep_going = {});

// A zero-row column of that type: its schema.
Batch json_column_schema();

}  // namespace velunda::arrow
