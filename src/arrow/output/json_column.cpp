/*
 * Decodes every row of a text column into a struct column that holds each row's JSON as a large
 * string, plus error columns for the rows that failed. The decoding threads hand each finished
 * chunk to ColumnText::place, which copies it in as soon as every earlier chunk's size is known.
 * The consume callback then takes the chunks in row order, gets each chunk's start in the shared
 * text, and appends offsets, validity and error entries for each row. The finished mapping becomes
 * the JSON data buffer without a copy, and json_column_schema builds the same type once with zero
 * rows.
 */
#include "arrow/output/json_column.hpp"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arrow/output/buffers.hpp"
#include "arrow/output/mapped_text.hpp"
#include "json/json_batch.hpp"

namespace velunda::arrow {

namespace {

// This is the data buffer's deleter, so the pages go back through MappedText::free, which may keep
// them for the next column.
void free_mapped(void* data, std::size_t mapped) { MappedText::free(static_cast<char*>(data), mapped); }

Column json_child(Validity& validity, Values<std::int64_t>& offsets, Buffer text) {
    Column column = column_node("U", "json", validity);
    column.buffers.push_back(offsets.release());
    column.buffers.push_back(std::move(text));
    return column;
}

// struct<json, error, error_offset, error_path>, not nullable: every row has its children.
Batch assemble(std::size_t length, Column json, ErrorColumns& errors) {
    std::vector<Column> children;
    children.push_back(std::move(json));
    errors.finish(children);
    return struct_batch(length, std::move(children), false);
}

}  // namespace

Batch decode_json_column(const JsonColumnCall& call, const TextColumn& input, const std::function<bool()>& keep_going) {
    const std::size_t length = input.size();
    Validity json_validity;
    Values<std::int64_t> json_offsets;
    json_offsets.reserve(length + 1);
    json_offsets.push(0);
    ErrorColumns errors;

    // A guess at the JSON's size: room it does not use is address space only.
    ColumnText json(2 * input.total_bytes() + 1024 * 1024);
    batch::SequenceSource source(call.kind, call.version, input);
    source.use_versions(call.versions, call.first_version);
    const auto consume = [&](const json::Chunk& chunk) {
        // Chunk ends are relative to the chunk's own text, so each one is shifted by the chunk's
        // start: base 1000 with ends 5 and 12 gives offsets 1005 and 1012.
        const auto base = static_cast<std::int64_t>(json.take(chunk.first_row, chunk.text.text()));
        auto failure = chunk.failures.begin();
        for (std::size_t at = 0; at < chunk.ends.size(); ++at) {
            const std::size_t row = chunk.first_row + at;
            json_offsets.push(base + static_cast<std::int64_t>(chunk.ends[at]));
            // Failures must come in row order, because the iterator moves on only when its row is
            // reached.
            if (failure != chunk.failures.end() && failure->row == row) {
                json_validity.push(false);
                errors.add(failure->message(), failure->offset(), failure->path());
                ++failure;
            } else {
                // A row that decoded is still null where the input row was absent.
                json_validity.push(!input.has_absent_rows() || input.present(row));
                errors.none();
            }
        }
        return true;
    };
    try {
        if (!json::decode_batch({.source = source,
                                 .threads = call.threads,
                                 .row_end = {},
                                 .strict = call.strict,
                                 .consume = consume,
                                 .keep_going = keep_going,
                                 .decoded = [&json](const json::Chunk& chunk) {
                                     json.place(chunk.first_row, chunk.ends.size(), chunk.text.text());
                                 }})) {
            // A stop request ends decoding early, and no column is built.
            return nullptr;
        }
    } catch (const OffsetOverflow&) {
        throw std::overflow_error(
            "the error messages of one Arrow array exceed 2 GiB; pass the column in smaller chunks");
    }
    // Consumers expect a data buffer even when every row is null or empty: a mapping always has a page.
    const MappedText text = json.release();
    Column json_column = json_child(json_validity, json_offsets, Buffer(text.data, text.mapped, &free_mapped));
    return assemble(length, std::move(json_column), errors);
}

// Never destroyed: a daemon thread may still be decoding while the exiting process runs destructors.
Batch json_column_schema() {
    // Built on the first call only; every call returns a copy of the same shared pointer.
    static const auto* const schema = [] {
        Validity validity;
        Values<std::int64_t> offsets;
        offsets.push(0);
        ErrorColumns errors;
        return new Batch(assemble(0, json_child(validity, offsets, Buffer()), errors));
    }();
    return *schema;
}

}  // namespace velunda::arrow
