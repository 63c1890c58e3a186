#pragma once

// The columns of one batch of a layout's rows, in either flavor: the walker of the layout's
// record behind one interface, so that the table's batching is written once.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/typed/builder.hpp"
#include "payload/families.hpp"

namespace velunda::arrow::typed {

class TableRows {
public:
    virtual ~TableRows() = default;
    // Reads one record of `layout`; a record that fails leaves a row of nulls. A row that would
    // take an offset past its limit throws OffsetOverflow (the caller truncates it away).
    virtual Failure read_row(const Layout& layout, Reader& reader) = 0;
    virtual void null_row() = 0;
    virtual std::size_t rows() const = 0;
    virtual void truncate(std::size_t rows) = 0;
    // The columns so far; the builders are then empty, ready for the next batch.
    virtual std::vector<Column> finish() = 0;
};

// The layout's columns in the flavor's types (one table per flavor, each in a file of its own).
std::unique_ptr<TableRows> arrow_rows(const Layout& layout);
std::unique_ptr<TableRows> spark_rows(const Layout& layout);

// One top-level field's column on its own: a table of several versions shares it among the
// versions whose records hold the field in one type, so that each row is written once.
class FieldColumn {
public:
    virtual ~FieldColumn() = default;
    virtual Failure read(Reader& reader) = 0;
    virtual void empty(bool valid) = 0;
    virtual void truncate(std::size_t length) = 0;
    virtual Column finish(std::string name) = 0;
};

// A layout's top-level field: its key, the identity of its type (equal for equal types), and
// how to make its column.
struct FieldEntry {
    std::string_view name;
    const void* type;
    std::unique_ptr<FieldColumn> (*make)();
};

// The layout's top-level fields in wire order, in the flavor's types.
std::span<const FieldEntry> arrow_fields(const Layout& layout);
std::span<const FieldEntry> spark_fields(const Layout& layout);

// The columns of rows of several layouts (ascending by version) written once: one column per
// top-level field, in the order the merged schema gives them (first appearance, version by
// version), a field a row's version lacks null in its row. Nothing when two layouts hold a
// field in different types: their rows are then decoded apart and gathered.
std::unique_ptr<TableRows> merged_rows(std::span<const Layout> layouts, Flavor flavor);

namespace detail {

template <class Payload, Flavor F>
class RowsOf final : public TableRows {
public:
    Failure read_row(const Layout&, Reader& reader) override {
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

template <class T, Flavor F>
class FieldColumnOf final : public FieldColumn {
public:
    Failure read(Reader& reader) override { return builder_.read(reader); }
    void empty(bool valid) override { builder_.empty(valid); }
    void truncate(std::size_t length) override { builder_.truncate(length); }
    Column finish(std::string name) override { return builder_.finish(std::move(name)); }

private:
    ArrowColumns<T, F> builder_;
};

// One object per type: its address is the type's identity.
template <class T>
inline constexpr char type_identity = 0;

template <class Payload, Flavor F>
struct FieldsOf;

template <class... Fields, Flavor F>
struct FieldsOf<codec::Record<Fields...>, F> {
    static constexpr std::array<FieldEntry, sizeof...(Fields)> entries{
        FieldEntry{Fields::key.view(), &type_identity<typename Fields::Type>,
                   [] { return std::unique_ptr<FieldColumn>(new FieldColumnOf<typename Fields::Type, F>()); }}...};
};

template <Flavor F>
struct MakeFields {
    template <class Family, std::uint64_t Version>
    static constexpr std::span<const FieldEntry> entry() {
        return FieldsOf<typename Family::template Payload<Version>, F>::entries;
    }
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
