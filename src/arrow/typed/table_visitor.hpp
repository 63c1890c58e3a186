#pragma once

// The typed form's visitor: each row of a chunk into one layout's columns, a batch cut where a
// row would not fit. Shared by the tables of one layout and of several.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/output/buffers.hpp"
#include "arrow/typed/table_rows.hpp"
#include "batch/rows.hpp"
#include "payload/decode.hpp"

namespace velunda::arrow::typed {

inline constexpr std::string_view row_too_large =
    "Row too large for one Arrow batch: a list or string of it would pass 2^31 - 1 elements or bytes";

inline std::unique_ptr<TableRows> new_rows(const Layout& layout, Flavor flavor) {
    return flavor == Flavor::arrow ? arrow_rows(layout) : spark_rows(layout);
}

inline Batch assemble(std::vector<Column> fields, ErrorColumns& errors, std::size_t rows) {
    errors.finish(fields);
    return struct_batch(rows, std::move(fields));
}

// Hands each row of a chunk to the layout's columns, cutting a batch where a row would not fit.
class TableVisitor final : public batch::RowVisitor, public OutputForm {
public:
    TableVisitor(TableRows& rows, std::vector<Batch>& batches, bool strict)
        : rows_(rows), batches_(batches), strict_(strict) {}

    void payload(std::size_t, const batch::Payload& payload) override {
        // A row that would pass an int32 offset starts a batch of its own, or fails alone.
        if (fits(payload)) return;
        if (rows_.rows() != 0) {
            cut();
            if (fits(payload)) return;
        }
        rows_.null_row();
        errors_.add(row_too_large);
    }
    void absent(std::size_t) override {
        rows_.null_row();
        errors_.none();
    }
    void unreadable(std::size_t, std::string problem, std::string_view) override {
        rows_.null_row();
        errors_.add(problem);
    }
    codec::Failure read_record(const Layout& layout, codec::Reader& reader) override {
        read_ = true;
        return rows_.read_row(layout, reader);
    }

    // How the last payload's decode ended.
    Status status() const { return status_; }
    const Error& error() const { return error_; }

    // Where the last row went: the batch being made (counting those cut before it) and its row.
    std::size_t batches_cut() const { return batches_.size(); }
    std::size_t rows_in_batch() const { return rows_.rows(); }

    // The rows so far as a batch.
    void cut() {
        const std::size_t rows = rows_.rows();
        batches_.push_back(assemble(rows_.finish(), errors_, rows));
    }

private:
    // False, with nothing of the row kept, when it would pass an int32 offset.
    bool fits(const batch::Payload& payload) {
        const std::size_t rows = rows_.rows();
        try {
            decode(payload);
            return true;
        } catch (const OffsetOverflow&) {
            rows_.truncate(rows);
            errors_.truncate(rows);
            return false;
        }
    }
    void decode(const batch::Payload& payload) {
        error_ = {};
        read_ = false;
        const std::size_t rows = rows_.rows();
        status_ = decode_payload(payload.kind, payload.version, payload.text, *this, error_,
                                 {.encoding = payload.encoding, .strict = strict_});
        if (status_ == Status::ok) {
            errors_.none();
        } else {
            // A record read whole and then refused (bytes after it) is taken back.
            if (read_ && error_.kind == Error::Kind::TrailingBytes) rows_.truncate(rows);
            if (rows_.rows() == rows) rows_.null_row();
            const bool located = status_ == Status::failed;
            errors_.add(failure_message(status_, error_, payload.kind), located ? error_.offset() : std::nullopt,
                        located ? error_.located_path() : std::nullopt);
        }
    }

    TableRows& rows_;
    std::vector<Batch>& batches_;
    bool strict_;
    ErrorColumns errors_;
    bool read_ = false;
    Status status_ = Status::ok;
    Error error_{};
};

}  // namespace velunda::arrow::typed
