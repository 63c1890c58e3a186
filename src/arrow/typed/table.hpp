#pragma once

// Payloads decoded straight into typed Arrow record batches: one column per top-level field of
// the layout's record, named by its JSON key, in wire order, then `error` (the message parse
// raises, null where the row decoded), `error_offset` and `error_path` (where it failed). A
// failing or null row has every other column null.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "arrow/input/text_column.hpp"
#include "arrow/output/column.hpp"
#include "arrow/typed/builder.hpp"
#include "batch/rows.hpp"
#include "payload/families.hpp"

namespace velunda::arrow::typed {

// A zero-row batch of the layout: its schema.
Batch schema_batch(const Layout& layout, Flavor flavor);

// How a table is decoded.
struct TableCall {
    const Layout& layout;
    Flavor flavor = Flavor::arrow;
    unsigned threads = 1;
    bool strict = false;  // a record followed by any byte fails
};

// Every row of each column decoded on the batch core, one batch per chunk, in row order (a chunk
// is cut into more batches where a list or string column would pass Arrow's int32 offsets);
// false when `keep_going` stopped it.
bool decode_table(const TableCall& call, std::span<const TextColumn> columns, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches);
// The same for one sequence of rows.
bool decode_table(const TableCall& call, const batch::RowTexts& rows, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches);

// Rows of several versions in one table: the layouts' columns merged by name (see
// merge_schemas), each row decoded by its own version's layout and null in the fields that
// layout lacks; `version` (int64) first when the versions came apart from the table.
struct MixedTableCall {
    std::span<const Layout> layouts;  // ascending by version
    Flavor flavor = Flavor::arrow;
    unsigned threads = 1;
    bool strict = false;
    const batch::RowVersions* versions = nullptr;  // row i's is row first_version + i of these
    std::size_t first_version = 0;
    bool version_column = false;
};

// The merged schema of `layouts` (ascending), or why they cannot share one.
struct MixedSchema {
    Batch schema;
    std::string conflict;
};
MixedSchema mixed_schema(std::span<const Layout> layouts, Flavor flavor, bool version_column);

bool decode_mixed_table(const MixedTableCall& call, const batch::RowTexts& rows,
                        const std::function<bool()>& keep_going, std::vector<Batch>& batches);

// The chunk size of a typed table of `rows` on `threads` threads.
std::size_t table_chunk_bytes(const batch::RowTexts& rows, unsigned threads);
// The payload bytes of a stream's window on `threads` threads: as many as make chunks of the
// largest size, a few per thread (so that a stream's batches are those of the same rows at
// once), up to a bound that many threads share.
std::size_t table_window_bytes(unsigned threads);

}  // namespace velunda::arrow::typed
