#pragma once

// The results of the Arrow methods: one object type holding batches and their schema, exported
// through the Arrow PyCapsule interface as often as asked, each export sharing the same buffers.
// Its four Python types differ only in the exports they offer.

#include <cstdint>
#include <memory>
#include <vector>

#include "arrow/output/column.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

enum class ResultKind : std::uint8_t {
    column,          // parse_arrow of one array: DecodedColumn (__arrow_c_array__, __arrow_c_stream__)
    chunked_column,  // parse_arrow of a stream: DecodedChunkedColumn (__arrow_c_stream__)
    table,           // parse_table: DecodedTable (__arrow_c_stream__, __arrow_c_schema__)
    schema,          // arrow_schema: TableSchema (__arrow_c_schema__)
    table_stream,    // parse_table of a stream: DecodedTableStream (__arrow_c_stream__ once, __arrow_c_schema__)
};

// The result object; nullptr with the exception set on failure.
PyObject* new_arrow_result(ResultKind kind, arrow::Batch schema_of, std::vector<arrow::Batch> batches);
// A table decoded as it is read: its batches come from `source`, read once.
PyObject* new_arrow_stream_result(arrow::Batch schema_of, std::unique_ptr<arrow::BatchSource> source);

// Creates the result types; false with an exception set on failure.
bool create_arrow_result_types();

}  // namespace velunda::binding
