#pragma once

// What every typed-column builder does, and the leaves' storage in each flavor.
//
// `ArrowColumns<T, F>` reads one value of T from the Reader and appends it to Arrow column
// builders, one per leaf. Every builder keeps one protocol (`ColumnBuilder`):
//   read(reader)    appends the value read, or returns the first wire error (noting the failed
//                   element's or field's place on the reader's path, as the JSON walker does);
//   empty(valid, n) appends n nulls (false) or fillers (true: a valid zero, an empty list), which
//                   is what the children of a null struct or list hold: Arrow reads nothing below
//                   a null, and fillers keep the children's validity bitmaps unmade;
//   length()        the values appended: a row's mark;
//   truncate(n)     back to the first n values: a failed row's rollback;
//   finish(name)    the column, handing the buffers over and leaving the builder empty.
// A count read from the wire sizes nothing: the builders grow only with the values read.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "arrow/output/buffers.hpp"
#include "codec/descriptions.hpp"

namespace velunda::arrow::typed {

using codec::Failure;
using codec::Reader;

// "arrow" keeps the wire's types; "spark" is for engines without unsigned or dictionary types:
// u8 int16, u16 int32, u32 int64, u64 decimal128(20, 0), every dictionary a plain string, every
// fixed-size list a list.
enum class Flavor : std::uint8_t { arrow, spark };

template <class T, Flavor F>
struct ArrowColumns;

template <class Builder>
concept ColumnBuilder = requires(Builder& builder, const Builder& built, Reader& reader, std::size_t length) {
    { builder.read(reader) } -> std::same_as<Failure>;
    builder.empty(true, length);
    { built.length() } -> std::same_as<std::size_t>;
    builder.truncate(length);
    { builder.finish(std::string()) } -> std::same_as<Column>;
};

// decimal128(20, 0): a 16-byte little-endian two's-complement integer, here never negative.
struct Decimal128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// How a leaf of wire type Value is stored: its Arrow type and format.
template <class Value, Flavor F>
struct Storage {
    using type = Value;
    static constexpr const char* format() {
        if constexpr (std::is_same_v<Value, bool>)
            return "b";
        else if constexpr (std::is_same_v<Value, std::uint8_t>)
            return "C";
        else if constexpr (std::is_same_v<Value, std::uint16_t>)
            return "S";
        else if constexpr (std::is_same_v<Value, std::uint32_t>)
            return "I";
        else if constexpr (std::is_same_v<Value, std::uint64_t>)
            return "L";
        else if constexpr (std::is_same_v<Value, std::int16_t>)
            return "s";
        else if constexpr (std::is_same_v<Value, std::int32_t>)
            return "i";
        else if constexpr (std::is_same_v<Value, std::int64_t>)
            return "l";
        else if constexpr (std::is_same_v<Value, float>)
            return "f";
        else
            return "g";
    }
    static type store(Value value) { return value; }
};

// Spark's unsigned integers: the next wider signed type, u64 a decimal.
template <class Value>
    requires std::is_unsigned_v<Value> && (!std::is_same_v<Value, bool>)
struct Storage<Value, Flavor::spark> {
    using type =
        std::conditional_t<sizeof(Value) == 8, Decimal128,
                           std::conditional_t<sizeof(Value) == 4, std::int64_t,
                                              std::conditional_t<sizeof(Value) == 2, std::int32_t, std::int16_t>>>;
    static constexpr const char* format() {
        if constexpr (sizeof(Value) == 8)
            return "d:20,0";
        else
            return Storage<type, Flavor::arrow>::format();
    }
    static type store(Value value) {
        if constexpr (sizeof(Value) == 8)
            return Decimal128{value, 0};
        else
            return static_cast<type>(value);
    }
};

// The names of an enum's variants, in declaration order.
template <class... Variants>
inline constexpr std::array<std::string_view, sizeof...(Variants)> variant_names{Variants::name.view()...};

// The names as a utf8 column: the dictionary every batch of the arrow flavor shares. Never
// destroyed: a daemon thread may still be decoding while the exiting process runs destructors.
template <class... Variants>
std::shared_ptr<const Column> variant_dictionary() {
    static const auto* const dictionary = [] {
        Utf8Values names;
        for (const std::string_view name : variant_names<Variants...>) names.push(name);
        return new std::shared_ptr<const Column>(std::make_shared<const Column>(names.finish("")));
    }();
    return *dictionary;
}

}  // namespace velunda::arrow::typed
