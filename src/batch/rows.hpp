#pragma once

// Where a batch's rows come from. A source hands its rows out a chunk at a time: a fixed
// sequence of texts (parse_many, parse_arrow), or the command's lines, whose rows carry their own
// kind and version. Sources fill chunks in order and then walk each chunk's rows on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/in_order.hpp"
#include "payload/decode.hpp"

namespace velunda::batch {

// A row that gave no record, and why: what parse raises for it, or what is wrong with the row
// itself (a line that is not a payload row).
struct RowFailure {
    std::size_t row;      // its number: the index in a sequence, the line in a file
    std::size_t text_at;  // where in its chunk's text the row's text would have stood
    Status status;        // unknown_kind or failed
    Error error;          // of a failed payload
    std::string kind;     // the kind the row named, for unknown_kind
    std::string problem;  // set when the row itself could not be read
    std::string members;  // the JSON members the row carries beside its record, if any

    std::string message() const { return problem.empty() ? failure_message(status, error, kind) : problem; }
    // Where the payload failed, as parse's exception says it (offset, path); none for a row
    // that is no payload.
    std::optional<std::size_t> offset() const {
        return problem.empty() && status == Status::failed ? error.offset() : std::nullopt;
    }
    std::optional<std::string_view> path() const {
        return problem.empty() && status == Status::failed ? error.located_path() : std::nullopt;
    }
};

// One row's payload as its source hands it over.
struct Payload {
    std::string_view kind;
    std::uint64_t version;
    std::string_view text;  // base64 text, or the payload's bytes themselves
    Encoding encoding = Encoding::base64;
    // When not empty, JSON object members ("device_id":"b-12") that the row's JSON carries beside
    // its record: the row is then {<members>,"record":<record JSON>}.
    std::string_view members = {};
};

// A source's rows of one chunk; each source keeps its own form.
struct ChunkRows {
    virtual ~ChunkRows() = default;
};

// What a source hands the rows of a chunk to, in order.
class RowVisitor {
public:
    virtual void payload(std::size_t row, const Payload& payload) = 0;
    // A row that is there but holds nothing to decode (a null in a column).
    virtual void absent(std::size_t row) = 0;
    // A row that cannot be decoded as it stands (a line that is not a payload row).
    virtual void unreadable(std::size_t row, std::string problem, std::string_view members) = 0;

protected:
    ~RowVisitor() = default;
};

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::unique_ptr<ChunkRows> new_rows() const = 0;
    // The next chunk's rows into `rows`, as ChunkStages::fill.
    virtual ChunkStages::Filled fill(ChunkRows& rows, bool may_wait, const std::atomic<bool>& stop) = 0;
    // Hands every row of a filled chunk to `visitor`, in order; may run on any thread.
    virtual void visit(const ChunkRows& rows, RowVisitor& visitor) const = 0;
    virtual std::size_t chunk_count_hint() const { return SIZE_MAX; }
};

// The base64 texts of a fixed sequence of rows: Python strings read up front, or the buffers of
// an Arrow string column.
class RowTexts {
public:
    virtual std::size_t size() const = 0;
    // All the rows' text bytes, to size the chunks.
    virtual std::size_t total_bytes() const = 0;
    // The text of `row`, or nothing for a row that is absent (a null in a column).
    virtual std::optional<std::string_view> text(std::size_t row) const = 0;
    // What the texts are: base64, or the payloads' bytes themselves.
    virtual Encoding encoding() const { return Encoding::base64; }
    // The rows' size as base64 text: chunks sized by it hold the same rows whichever the encoding.
    std::size_t base64_bytes() const {
        return encoding() == Encoding::base64 ? total_bytes() : total_bytes() / 3 * 4 + total_bytes() % 3;
    }

protected:
    ~RowTexts() = default;
};

// Per row, the version of its payload, where rows carry their own.
class RowVersions {
public:
    // False, with `problem` saying why, for a row that has no version (a null).
    virtual bool version(std::size_t row, std::uint64_t& version, std::string& problem) const = 0;

protected:
    ~RowVersions() = default;
};

// Every row of `texts` as a payload of one kind and version (or each row's own, from
// `versions`, whose row `first_version + i` is the version of row i), in chunks of consecutive
// rows.
class SequenceSource final : public RowSource {
public:
    struct Range final : ChunkRows {
        std::size_t first = 0;
        std::size_t end = 0;
    };

    // Chunks of about `chunk_bytes` of input each: large enough that handing one out costs
    // nothing next to decoding it, small enough that its buffers stay in cache and the threads
    // finish close together.
    SequenceSource(std::string_view kind, std::uint64_t version, const RowTexts& texts,
                   std::size_t chunk_bytes = 64 * 1024);
    void use_versions(const RowVersions* versions, std::size_t first_version = 0) {
        versions_ = versions;
        first_version_ = first_version;
    }

    std::unique_ptr<ChunkRows> new_rows() const override { return std::make_unique<Range>(); }
    ChunkStages::Filled fill(ChunkRows& rows, bool may_wait, const std::atomic<bool>& stop) override;
    void visit(const ChunkRows& rows, RowVisitor& visitor) const override;
    std::size_t chunk_count_hint() const override { return (texts_.size() + rows_per_chunk_ - 1) / rows_per_chunk_; }

private:
    std::string_view kind_;
    std::uint64_t version_;
    const RowTexts& texts_;
    const RowVersions* versions_ = nullptr;
    std::size_t first_version_ = 0;
    std::size_t rows_per_chunk_ = 1;
    std::size_t next_row_ = 0;
};

}  // namespace velunda::batch
