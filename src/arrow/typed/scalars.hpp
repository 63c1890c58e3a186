#pragma once

// The typed walker's scalars, options and records. The row holds exactly what the JSON holds:
// where the JSON writes null (an absent option, an optional unit, a non-finite float) the value
// is null.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/typed/builder.hpp"

namespace velunda::arrow::typed {

template <class Value, std::size_t MinWireSize, Failure (Reader::*Read)(Value&), Flavor F>
struct ArrowColumns<codec::Scalar<Value, MinWireSize, Read>, F> {
    using Stored = Storage<Value, F>;
    using StoredValue = typename Stored::type;

    // One value per row, so the values count the rows; the validity is brought up to date only
    // when a null comes (and at the end), and a valid value costs nothing there.
    std::conditional_t<std::is_same_v<Value, bool>, Bits, Values<StoredValue>> values;
    Validity validity;

    Failure read(Reader& reader) {
        Value value;
        if (auto failure = (reader.*Read)(value)) return failure;
        if constexpr (std::is_floating_point_v<Value>) {
            if (!std::isfinite(value)) [[unlikely]] {
                empty(false);
                return {};
            }
        }
        values.push(Stored::store(value));
        return {};
    }
    void empty(bool valid, std::size_t count = 1) {
        if (!valid) {
            valid_up_to(values.size());
            validity.push(false, count);
        }
        values.push(StoredValue{}, count);
    }
    // Room for `count` valid values, which the fast paths write in place.
    StoredValue* extend_valid(std::size_t count) { return values.extend(count); }
    // `count` values taken whole when the input holds them all: for values stored as the wire
    // has them (bytes, floats). False, with nothing read, when fewer remain.
    bool read_run(Reader& reader, std::uint64_t count)
        requires(std::is_same_v<StoredValue, Value> && MinWireSize == sizeof(Value) &&
                 (std::is_same_v<Value, std::uint8_t> || std::is_floating_point_v<Value>))
    {
        static_assert(std::endian::native == std::endian::little);
        if (count > reader.remaining() / sizeof(Value)) return false;
        if (count == 0) return true;
        const std::size_t first = values.size();
        std::memcpy(values.extend(count), reader.take(count * sizeof(Value)), count * sizeof(Value));
        if constexpr (std::is_floating_point_v<Value>) {
            const Value* const read = values.data() + first;
            for (std::size_t at = 0; at < count; ++at) {
                if (!std::isfinite(read[at])) [[unlikely]]
                    null_at(first + at);
            }
        }
        return true;
    }
    std::size_t length() const { return values.size(); }
    void truncate(std::size_t length) {
        values.truncate(length);
        if (validity.size() > length) validity.truncate(length);
    }

private:
    void valid_up_to(std::size_t row) { validity.push(true, row - validity.size()); }
    // The value at `row`, read as a non-finite float: null, its value zero.
    void null_at(std::size_t row) {
        valid_up_to(row);
        validity.push(false);
        values.data()[row] = StoredValue{};
    }

public:
    Column finish(std::string name) {
        valid_up_to(values.size());
        Column column = column_node(Stored::format(), std::move(name), validity);
        column.buffers.push_back(values.release());
        return column;
    }
};

// The value's own column, null where the value is absent.
template <class T, Flavor F>
struct ArrowColumns<codec::Option<T>, F> : ArrowColumns<T, F> {
    Failure read(Reader& reader) {
        bool present;
        if (auto failure = reader.read_option_tag(present)) return failure;
        if (!present) {
            this->empty(false);
            return {};
        }
        return ArrowColumns<T, F>::read(reader);
    }
};

// Arrow's null type: no buffers, every value null.
template <Flavor F>
struct ArrowColumns<codec::OptionUnit, F> {
    std::size_t count = 0;

    Failure read(Reader& reader) {
        bool present;
        if (auto failure = reader.read_option_tag(present)) return failure;
        ++count;
        return {};
    }
    void empty(bool, std::size_t nulls = 1) { count += nulls; }
    std::size_t length() const { return count; }
    void truncate(std::size_t length) { count = length; }
    Column finish(std::string name) {
        Column column;
        column.format = std::string("n");  // not assigned from a literal: GCC 12 misreads that as overlapping
        column.name = std::move(name);
        column.length = column.null_count = static_cast<std::int64_t>(std::exchange(count, 0));
        return column;
    }
};

template <class... Fields, Flavor F>
struct ArrowColumns<codec::Record<Fields...>, F> {
    static_assert((ColumnBuilder<ArrowColumns<typename Fields::Type, F>> && ...));

    Validity validity;
    std::tuple<ArrowColumns<typename Fields::Type, F>...> fields;

    [[gnu::flatten]] Failure read(Reader& reader) {
        if (auto failure = read_fields(reader)) return failure;
        validity.push(true);
        return {};
    }
    // The fields alone, in wire order: the top-level record is the batch's columns.
    Failure read_fields(Reader& reader) { return read_fields(reader, std::index_sequence_for<Fields...>{}); }
    // Each field null (valid: a filler), the record's own validity untouched.
    void empty_fields(bool valid, std::size_t count = 1) {
        std::apply([valid, count](auto&... field) { (field.empty(valid, count), ...); }, fields);
    }
    void truncate_fields(std::size_t length) {
        std::apply([length](auto&... field) { (field.truncate(length), ...); }, fields);
    }
    void empty(bool valid, std::size_t count = 1) {
        empty_fields(true, count);
        validity.push(valid, count);
    }
    std::size_t length() const { return validity.size(); }
    void truncate(std::size_t length) {
        validity.truncate(length);
        truncate_fields(length);
    }
    std::vector<Column> finish_fields() { return finish_fields(std::index_sequence_for<Fields...>{}); }
    Column finish(std::string name) {
        Column column = column_node("+s", std::move(name), validity);
        column.children = finish_fields();
        return column;
    }

private:
    template <std::size_t... Index>
    Failure read_fields(Reader& reader, std::index_sequence<Index...>) {
        Failure failure;
        (void)((read_field<Fields>(std::get<Index>(fields), reader, failure)) && ...);
        return failure;
    }
    template <class Field, class Builder>
    static bool read_field(Builder& builder, Reader& reader, Failure& failure) {
        failure = builder.read(reader);
        if (failure) [[unlikely]]
            reader.note_failed_name(Field::key.view());
        return !failure;
    }
    template <std::size_t... Index>
    std::vector<Column> finish_fields(std::index_sequence<Index...>) {
        std::vector<Column> columns;
        columns.reserve(sizeof...(Fields));
        (columns.push_back(std::get<Index>(fields).finish(std::string(Fields::key.view()))), ...);
        return columns;
    }
};

}  // namespace velunda::arrow::typed
