#pragma once

// Taking a payload column over from an Arrow producer: an array (schema and array) or a stream of
// arrays, each a column or a record batch whose payload field is chosen and whose other fields
// are kept. The producer's structures are moved here, so exactly one release of each happens,
// here, and none of a structure the producer did not fill.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/c_data.hpp"
#include "arrow/input/text_column.hpp"
#include "arrow/input/version_column.hpp"

namespace velunda::arrow {

// The fields of a record batch that an import reads: the payloads (without a name, the only
// field holding payloads) and, where rows carry their own, the versions.
struct FieldNames {
    std::optional<std::string_view> payload;
    std::optional<std::string_view> version;
};

class ImportedColumns {
public:
    // What the columns hold: payloads (the input of a decode), or versions (one a row).
    enum class Holds : std::uint8_t { payloads, versions };

    explicit ImportedColumns(Holds holds = Holds::payloads) : holds_(holds) {}
    ImportedColumns(const ImportedColumns&) = delete;
    ImportedColumns& operator=(const ImportedColumns&) = delete;
    ~ImportedColumns() { release(); }

    // Takes `schema` and `array` over (the producer's copies are marked released) and opens the
    // payloads: the column itself, or the record batch's field named `payload` (without a name,
    // its only payload field). On a problem, everything taken over has been released when it
    // returns.
    std::optional<ColumnProblem> take_array(ArrowSchema& schema, ArrowArray& array, FieldNames names = {});
    // Takes `stream` over and reads every array of it; on a problem, likewise.
    std::optional<ColumnProblem> take_stream(ArrowArrayStream& stream, FieldNames names = {});
    // Takes `stream` over and reads its schema only: its arrays are read a window at a time.
    std::optional<ColumnProblem> open_stream(ArrowArrayStream& stream, FieldNames names = {});
    // The stream's next arrays into `window` (fresh, made by new_window), until they hold at
    // least `bytes` of payloads or `bytes / 64` rows: a window holds no arrays once the stream
    // has ended. On a problem, the window is released; the stream stays with this object.
    std::optional<ColumnProblem> read_window(ImportedColumns& window, std::size_t bytes);
    // An empty window of this stream: the same schema (shared) and fields.
    std::unique_ptr<ImportedColumns> new_window() const;

    std::span<const TextColumn> columns() const { return columns_; }
    // The rows of every column.
    std::size_t rows() const;
    bool from_stream() const { return from_stream_; }
    const ArrowSchema& schema() const { return *schema_; }
    std::shared_ptr<const ArrowSchema> shared_schema() const { return schema_; }
    // The arrays, one per column, as the producer made them.
    std::span<const ArrowArray> arrays() const { return arrays_; }
    // A record batch's fields other than the payloads, in order; none for a column.
    std::span<const std::int64_t> kept_fields() const { return kept_fields_; }
    // The versions: of every array's version field, or of every array of a column of versions;
    // numbered on from array to array.
    const ChainedVersions& versions() const { return versions_; }
    bool has_versions() const { return holds_ == Holds::versions || version_field_ >= 0; }

    // Releases everything taken over (the producer's callbacks run here).
    void release();
    // Forgets what was taken over without releasing it: for a thread whose interpreter is ending,
    // where the producer's callbacks must not run.
    void abandon();

private:
    std::optional<ColumnProblem> fail(ColumnProblem problem) {
        release();
        return problem;
    }
    std::optional<ColumnProblem> stream_failed(int code);
    ColumnProblem stream_problem(int code);
    std::optional<ColumnProblem> choose_payload(std::optional<std::string_view> payload);
    std::optional<ColumnProblem> choose_fields(const FieldNames& names);
    std::optional<ColumnProblem> find_version_field(std::string_view name);
    std::optional<ColumnProblem> open_next();
    std::optional<ColumnProblem> read_next(ImportedColumns& into, bool& ended);

    Holds holds_;
    bool from_stream_ = false;
    ArrowArrayStream stream_{};
    // Shared by a stream's windows, whose kept fields' exports point into it.
    std::shared_ptr<ArrowSchema> schema_;
    std::vector<ArrowArray> arrays_;
    std::vector<TextColumn> columns_;
    std::int64_t payload_field_ = -1;
    std::int64_t version_field_ = -1;
    ChainedVersions versions_;
    std::vector<std::int64_t> kept_fields_;
};

}  // namespace velunda::arrow
