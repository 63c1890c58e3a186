#pragma once

// Tables of several layouts as one: their schemas merged by field name, and rows picked from
// batches of the layouts' own schemas into batches of the merged one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "arrow/output/column.hpp"

namespace velunda::arrow {

// Two schemas that hold one field name with types that do not merge.
struct MergeConflict {
    std::string path;   // the field's, "water_ph" or "adcp.series"
    std::size_t first;  // the schemas, by index
    std::size_t second;
};

// The schemas (zero-row batches) merged: a struct's fields by name, in the order they first
// appear schema after schema; a list's or fixed-size list's items merged; a dictionary's names
// merged likewise; the null type merges with any type. Any other difference is a conflict.
struct MergedSchema {
    Batch schema;
    std::optional<MergeConflict> conflict;
};
MergedSchema merge_schemas(std::span<const Batch> schemas);

// Rows of a merged batch: `count` consecutive rows of one source batch, from `first` on.
struct Run {
    std::uint32_t source;
    std::uint32_t first;
    std::uint32_t count;
};

// The rows `runs` of `sources`, each of a schema that merged into `schema`, as one batch of
// `schema`; a field a source lacks is null in its rows. A run copies its values, offsets and
// items in blocks, however deep. Throws OffsetOverflow when a list or string of the batch would
// pass Arrow's int32 offsets.
Batch gather(const Column& schema, std::span<const Column* const> sources, std::span<const Run> runs);

}  // namespace velunda::arrow
