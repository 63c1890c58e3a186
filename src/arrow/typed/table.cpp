#include "arrow/typed/table.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "arrow/typed/one_row.hpp"
#include "arrow/typed/table_rows.hpp"
#include "batch/stages.hpp"
#include "payload/decode.hpp"

namespace velunda::arrow::typed {

namespace {

constexpr std::string_view row_too_large =
    "Row too large for one Arrow batch: a list or string of it would pass 2^31 - 1 elements or bytes";

std::unique_ptr<TableRows> new_rows(const Layout& layout, Flavor flavor) {
    return flavor == Flavor::arrow ? arrow_rows(layout) : spark_rows(layout);
}

Batch assemble(std::vector<Column> fields, ErrorColumns& errors, std::size_t rows) {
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
    codec::Failure read_record(const Layout&, codec::Reader& reader) override {
        read_ = true;
        return rows_.read_row(reader);
    }

    // How the last payload's decode ended.
    Status status() const { return status_; }
    const Error& error() const { return error_; }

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

// The typed form on the batch core: a slot is a chunk's columns, reused chunk after chunk, and
// the batches cut from them.
class TableForm {
public:
    struct Slot {
        std::unique_ptr<TableRows> columns;
        std::vector<Batch> batches;
    };

    TableForm(const TableCall& call, std::vector<Batch>& batches) : call_(call), batches_(batches) {}

    Slot new_slot() { return {new_rows(call_.layout, call_.flavor), {}}; }
    void decode(Slot& slot, const batch::RowSource& source, const batch::ChunkRows& rows) {
        TableVisitor visitor(*slot.columns, slot.batches, call_.strict);
        source.visit(rows, visitor);
        visitor.cut();
    }
    bool consume(Slot& slot) {
        for (Batch& batch : slot.batches) batches_.push_back(std::move(batch));
        slot.batches.clear();
        return true;
    }

private:
    const TableCall& call_;
    std::vector<Batch>& batches_;
};

// Larger chunks than JSON's: each is a record batch whose every column a consumer imports and
// releases on its own, so a few thousand typical rows a batch keep that cost small next to the
// decode, and the builders grow once per chunk. A smaller column is cut into a few chunks per
// thread all the same, or one thread would decode it alone.
constexpr std::size_t max_table_chunk_bytes = 8 * 1024 * 1024;
constexpr std::size_t min_table_chunk_bytes = 512 * 1024;
constexpr std::size_t table_chunks_per_thread = 4;

std::size_t table_chunk_bytes(const batch::RowTexts& rows, unsigned threads) {
    return std::clamp(rows.base64_bytes() / (table_chunks_per_thread * threads), min_table_chunk_bytes,
                      max_table_chunk_bytes);
}

}  // namespace

Batch schema_batch(const Layout& layout, Flavor flavor) {
    ErrorColumns errors;
    return assemble(new_rows(layout, flavor)->finish(), errors, 0);
}

OneRow decode_row(std::string_view kind, std::uint64_t version, std::string_view base64_text, Flavor flavor) {
    const std::optional<Layout> layout = find_layout(kind, version);
    if (!layout) return {nullptr, Status::failed, {}};
    const auto columns = new_rows(*layout, flavor);
    std::vector<Batch> batches;
    TableVisitor visitor(*columns, batches, false);
    visitor.payload(0, {.kind = kind, .version = version, .text = base64_text});
    visitor.cut();
    return {batches.back(), visitor.status(), visitor.error()};
}

bool decode_table(const TableCall& call, const batch::RowTexts& rows, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches) {
    const unsigned threads = std::max(call.threads, 1u);
    TableForm form(call, batches);
    batch::SequenceSource source(call.layout.family->kind, call.layout.version, rows, table_chunk_bytes(rows, threads));
    return batch::decode_rows(source, form, threads, keep_going);
}

bool decode_table(const TableCall& call, std::span<const TextColumn> columns, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches) {
    for (const TextColumn& column : columns) {
        if (!decode_table(call, column, keep_going, batches)) return false;
    }
    return true;
}

}  // namespace velunda::arrow::typed
