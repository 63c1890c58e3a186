#pragma once

// The columns of one batch of a layout's rows, in either flavor: the walker of the layout's
// record behind one interface, so that the table's batching is written once.

#include <cstddef>
#include <memory>
#include <vector>

#include "arrow/typed/builder.hpp"
#include "payload/families.hpp"

namespace velunda::arrow::typed {

class TableRows {
public:
    virtual ~TableRows() = default;
    // Reads one record; a record that fails leaves a row of nulls. A row that would take an
    // offset past its limit throws OffsetOverflow (the caller truncates it away).
    virtual Failure read_row(Reader& reader) = 0;
    virtual void null_row() = 0;
    virtual std::size_t rows() const = 0;
    virtual void truncate(std::size_t rows) = 0;
    // The columns so far; the builders are then empty, ready for the next batch.
    virtual std::vector<Column> finish() = 0;
};

// The layout's columns in the flavor's types (one table per flavor, each in a file of its own).
std::unique_ptr<TableRows> arrow_rows(const Layout& layout);
std::unique_ptr<TableRows> spark_rows(const Layout& layout);

namespace detail {

template <class Payload, Flavor F>
class RowsOf final : public TableRows {
public:
    Failure read_row(Reader& reader) override {
        const Failure failure = record_.read_fields(reader);
        if (failure) {
            record_.truncate_fields(rows_);
            record_.empty_fields(false);
        }
        ++rows_;
        return failure;
    }
    void null_row() override {
        record_.empty_fields(false);
        ++rows_;
    }
    std::size_t rows() const override { return rows_; }
    void truncate(std::size_t rows) override {
        record_.truncate_fields(rows);
        rows_ = rows;
    }
    std::vector<Column> finish() override {
        rows_ = 0;
        return record_.finish_fields();
    }

private:
    ArrowColumns<Payload, F> record_;
    std::size_t rows_ = 0;
};

template <Flavor F>
struct MakeRows {
    using Make = std::unique_ptr<TableRows> (*)();
    template <class Family, std::uint64_t Version>
    static constexpr Make entry() {
        return [] { return std::unique_ptr<TableRows>(new RowsOf<typename Family::template Payload<Version>, F>()); };
    }
};

}  // namespace detail

}  // namespace velunda::arrow::typed
