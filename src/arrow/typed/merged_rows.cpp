// Rows of several versions into one set of columns: each version reads its fields, in its wire
// order, into the columns it shares with the others, and leaves null the columns it lacks.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/typed/table_rows.hpp"

namespace velunda::arrow::typed {

namespace {

// Several layouts share one set of columns, matched by field name. A row reads only its own
// version's fields, in wire order, and appends a null to each column that only other versions
// hold, so all columns grow by one per row.
class MergedRows final : public TableRows {
public:
    struct Slot {
        FieldColumn* column;
        std::string_view name;
    };
    struct Named {
        std::string_view name;
        // Compared only by address, to tell whether two layouts' fields of one name share a type.
        const void* type;
        std::unique_ptr<FieldColumn> column;
    };
    // How a layout's rows are written: its fields' columns in wire order, and those it lacks.
    struct Reading {
        std::uint64_t version;
        std::vector<Slot> wire;
        std::vector<FieldColumn*> lacking;
    };

    MergedRows(std::vector<Named> columns, std::vector<Reading> readings)
        : columns_(std::move(columns)), readings_(std::move(readings)) {}

    // The version picks the Reading. Each wire slot reads one field, and the first failure stops
    // the loop after noting the field's name on the reader's path.
    Failure read_row(const Layout& layout, Reader& reader) override {
        const Reading& reading = reading_of(layout.version);
        Failure failure;
        for (const Slot& slot : reading.wire) {
            failure = slot.column->read(reader);
            if (failure) [[unlikely]] {
                reader.note_failed_name(slot.name);
                break;
            }
        }
        // A failed row first drops whatever its earlier fields appended, by cutting every column
        // back to rows_, then stands as a null in every column. It counts as a row either way.
        if (failure) {
            for (const Named& named : columns_) named.column->truncate(rows_);
            for (const Named& named : columns_) named.column->empty(false);
        } else {
            for (FieldColumn* column : reading.lacking) column->empty(false);
        }
        ++rows_;
        return failure;
    }
    void null_row() override {
        for (const Named& named : columns_) named.column->empty(false);
        ++rows_;
    }
    std::size_t rows() const override { return rows_; }
    void truncate(std::size_t rows) override {
        for (const Named& named : columns_) named.column->truncate(rows);
        rows_ = rows;
    }
    std::vector<Column> finish() override {
        std::vector<Column> columns;
        columns.reserve(columns_.size());
        for (const Named& named : columns_) columns.push_back(named.column->finish(std::string(named.name)));
        // The count restarts so the next batch's rows are counted from zero.
        rows_ = 0;
        return columns;
    }

private:
    // Keeps the index of the last version read, so a run of rows of one version skips the linear
    // search.
    const Reading& reading_of(std::uint64_t version) {
        if (readings_[last_].version != version) {
            last_ = static_cast<std::size_t>(
                std::find_if(readings_.begin(), readings_.end(),
                             [version](const Reading& reading) { return reading.version == version; }) -
                readings_.begin());
        }
        return readings_[last_];
    }

    std::vector<Named> columns_;
    std::vector<Reading> readings_;
    std::size_t last_ = 0;
    std::size_t rows_ = 0;
};

}  // namespace

// Columns follow the order in which names first appear, layout after layout. One name held in two
// different types returns nullptr, which MixedForm takes to mean each version keeps its own
// columns.
std::unique_ptr<TableRows> merged_rows(std::span<const Layout> layouts, Flavor flavor) {
    std::vector<MergedRows::Named> columns;
    std::vector<std::span<const FieldEntry>> fields;
    for (const Layout& layout : layouts) {
        fields.push_back(flavor == Flavor::arrow ? arrow_fields(layout) : spark_fields(layout));
        for (const FieldEntry& field : fields.back()) {
            const auto found = std::find_if(columns.begin(), columns.end(),
                                            [&](const MergedRows::Named& named) { return named.name == field.name; });
            if (found == columns.end()) {
                columns.push_back({field.name, field.type, field.make()});
            } else if (found->type != field.type) {
                return nullptr;
            }
        }
    }
    // Take v1 with fields a,b and v2 with fields b,c: the columns are a,b,c. v1 reads a,b and
    // lacks c, and v2 reads b,c and lacks a.
    std::vector<MergedRows::Reading> readings;
    for (std::size_t at = 0; at < layouts.size(); ++at) {
        MergedRows::Reading& reading = readings.emplace_back();
        reading.version = layouts[at].version;
        for (const FieldEntry& field : fields[at]) {
            const auto found = std::find_if(columns.begin(), columns.end(),
                                            [&](const MergedRows::Named& named) { return named.name == field.name; });
            // found is not end here, since the first pass added every field's name.
            reading.wire.push_back({found->column.get(), field.name});
        }
        // A column is lacking when none of this layout's fields has its name, and it then gets a
        // null in each of this layout's rows.
        for (const MergedRows::Named& named : columns) {
            const bool held = std::any_of(fields[at].begin(), fields[at].end(),
                                          [&](const FieldEntry& field) { return field.name == named.name; });
            if (!held) reading.lacking.push_back(named.column.get());
        }
    }
    return std::make_unique<MergedRows>(std::move(columns), std::move(readings));
}

}  // namespace velunda::arrow::typed
