#pragma once

// The typed walker's lists and arrays: a list is its offsets over one column of elements; an
// array a fixed-size list (in the spark flavor a list whose offsets step by its size). The short
// arrays the JSON walker reads a whole array at a time are read the same way here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "arrow/typed/builder.hpp"

namespace velunda::arrow::typed {

namespace detail {

// A list column: its validity, its offsets and its items' column.
inline Column list_column(std::string name, Validity& validity, Values<std::int32_t>& offsets, Column items) {
    Column column = column_node("+l", std::move(name), validity);
    column.buffers.push_back(offsets.release());
    column.children.push_back(std::move(items));
    return column;
}

}  // namespace detail

template <class T, std::uint64_t Capacity, Flavor F>
struct ArrowColumns<codec::BasicList<T, Capacity>, F> {
    using List = codec::BasicList<T, Capacity>;
    static_assert(ColumnBuilder<ArrowColumns<T, F>>);

    Validity validity;
    Values<std::int32_t> offsets;
    ArrowColumns<T, F> elements;

    [[gnu::flatten]] Failure read(Reader& reader) {
        std::uint64_t count;
        if (auto failure = List::read_count(reader, count)) return failure;
        if constexpr (requires { elements.read_run(reader, count); }) {
            if ((!List::has_capacity || count <= Capacity) && elements.read_run(reader, count)) {
                end_rows(true);
                return {};
            }
        }
        std::uint64_t index = 0;
        if (auto failure = List::read_elements(reader, index, count, [this](Reader& element_reader, std::uint64_t) {
                return elements.read(element_reader);
            })) {
            return failure;
        }
        end_rows(true);
        return {};
    }
    void empty(bool valid, std::size_t count = 1) { end_rows(valid, count); }
    std::size_t length() const { return validity.size(); }
    void truncate(std::size_t length) {
        validity.truncate(length);
        if (offsets.size() == 0) return elements.truncate(0);
        offsets.truncate(length + 1);
        elements.truncate(static_cast<std::size_t>(offsets.data()[length]));
    }
    Column finish(std::string name) {
        if (offsets.size() == 0) offsets.push(0);
        return detail::list_column(std::move(name), validity, offsets, elements.finish("item"));
    }

private:
    // `count` rows ending where the elements end: the offset is checked before anything is written.
    void end_rows(bool valid, std::size_t count = 1) {
        if (offsets.size() == 0) offsets.push(0);
        const std::int32_t end = int32_offset(elements.length());
        validity.push(valid, count);
        offsets.push(end, count);
    }
};

namespace detail {

template <class T, std::size_t Count, Flavor F>
struct ArrayColumns {
    static_assert(ColumnBuilder<ArrowColumns<T, F>>);

    Validity validity;
    ArrowColumns<T, F> elements;

    Failure read(Reader& reader) {
        if (auto failure = codec::Array<T, Count>::read_elements(
                reader, [this](Reader& element_reader, std::uint64_t) { return elements.read(element_reader); })) {
            return failure;
        }
        end_rows(true);
        return {};
    }
    void empty(bool valid, std::size_t count = 1) {
        elements.empty(true, count * Count);
        end_rows(valid, count);
    }
    // `count` arrays taken whole, as their elements' runs are.
    bool read_run(Reader& reader, std::uint64_t count)
        requires requires(ArrowColumns<T, F>& items) { items.read_run(reader, count); }
    {
        if (count > reader.remaining() / Count || !elements.read_run(reader, count * Count)) return false;
        end_rows(true, count);
        return true;
    }
    std::size_t length() const { return validity.size(); }
    void truncate(std::size_t length) {
        validity.truncate(length);
        elements.truncate(length * Count);
    }
    Column finish(std::string name) {
        if constexpr (F == Flavor::arrow) {
            Column column = column_node("+w:" + std::to_string(Count), std::move(name), validity);
            column.children.push_back(elements.finish("item"));
            return column;
        } else {
            // Spark reads no fixed-size lists: a list whose offsets step by the size.
            Values<std::int32_t> offsets;
            std::int32_t* const steps = offsets.extend(validity.size() + 1);
            for (std::size_t at = 0; at <= validity.size(); ++at) steps[at] = static_cast<std::int32_t>(at * Count);
            return list_column(std::move(name), validity, offsets, elements.finish("item"));
        }
    }

protected:
    // Spark's stand-in lists have int32 offsets, which every array's elements must fit.
    void end_rows(bool valid, std::size_t count = 1) {
        if constexpr (F == Flavor::spark) (void)int32_offset((validity.size() + count) * Count);
        validity.push(valid, count);
    }
};

// Short arrays of 16-bit integers read from one 8-byte load where their varints allow.
template <class Scalar, std::size_t Count, Flavor F>
struct ShortArrayColumns : ArrayColumns<Scalar, Count, F> {
    using Value = typename Scalar::value_type;
    using General = ArrayColumns<Scalar, Count, F>;

    Failure read(Reader& reader) {
        std::uint16_t raw[Count];
        if (!reader.read_short_varints(raw)) return General::read(reader);
        auto* const values = this->elements.extend_valid(Count);
        for (std::size_t index = 0; index < Count; ++index) {
            if constexpr (std::is_signed_v<Value>)
                values[index] = Storage<Value, F>::store(codec::unzigzag<Value>(raw[index]));
            else
                values[index] = Storage<Value, F>::store(raw[index]);
        }
        this->end_rows(true);
        return {};
    }
};

// Short arrays of bytes, taken whole when the input holds them all.
template <std::size_t Count, Flavor F>
struct ByteArrayColumns : ArrayColumns<codec::U8, Count, F> {
    using General = ArrayColumns<codec::U8, Count, F>;

    Failure read(Reader& reader) {
        const std::uint8_t* const wire = reader.take(Count);
        if (wire == nullptr) return General::read(reader);
        auto* const values = this->elements.extend_valid(Count);
        for (std::size_t index = 0; index < Count; ++index)
            values[index] = Storage<std::uint8_t, F>::store(wire[index]);
        this->end_rows(true);
        return {};
    }
};

}  // namespace detail

template <class T, std::size_t Count, Flavor F>
struct ArrowColumns<codec::Array<T, Count>, F> : detail::ArrayColumns<T, Count, F> {};

template <class T, std::size_t Count, Flavor F>
    requires codec::short_varint_array<T, Count>
struct ArrowColumns<codec::Array<T, Count>, F> : detail::ShortArrayColumns<T, Count, F> {};

template <class T, std::size_t Count, Flavor F>
    requires codec::byte_array<T, Count>
struct ArrowColumns<codec::Array<T, Count>, F> : detail::ByteArrayColumns<Count, F> {};

}  // namespace velunda::arrow::typed
