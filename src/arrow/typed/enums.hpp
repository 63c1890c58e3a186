#pragma once

// The typed walker's enums. An enum of units only is its variant column; one with content is a
// struct of the variant column and one child per variant with content, which holds a null
// wherever the element is another variant.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/typed/builder.hpp"

namespace velunda::arrow::typed {

// The variant read: in the arrow flavor an index into the names of every variant in declaration
// order (a dictionary), in the spark flavor the name itself. A filler is the first variant.
template <Flavor F, class... Variants>
class VariantColumn;

template <class... Variants>
class VariantColumn<Flavor::arrow, Variants...> {
public:
    void push(std::uint32_t discriminant) {
        validity_.push(true);
        indices_.push(static_cast<std::int8_t>(discriminant));
    }
    void empty(bool valid, std::size_t count = 1) {
        validity_.push(valid, count);
        indices_.push(0, count);
    }
    void truncate(std::size_t length) {
        validity_.truncate(length);
        indices_.truncate(length);
    }
    Column finish(std::string name) {
        Column column = column_node("c", std::move(name), validity_);
        column.buffers.push_back(indices_.release());
        column.dictionary = variant_dictionary<Variants...>();
        return column;
    }

private:
    Validity validity_;
    Values<std::int8_t> indices_;
};

template <class... Variants>
class VariantColumn<Flavor::spark, Variants...> {
public:
    void push(std::uint32_t discriminant) { names_.push(variant_names<Variants...>[discriminant]); }
    void empty(bool valid, std::size_t count = 1) {
        if (!valid) return names_.empty(false, count);
        for (std::size_t index = 0; index < count; ++index) names_.push(variant_names<Variants...>[0]);
    }
    void truncate(std::size_t length) { names_.truncate(length); }
    Column finish(std::string name) { return names_.finish(std::move(name)); }

private:
    Utf8Values names_;
};

// Variants without content have no column.
struct NoContent {
    Failure read(Reader&) { return {}; }
    void empty(bool, std::size_t = 1) {}
    std::size_t length() const { return 0; }
    void truncate(std::size_t) {}
};

template <class Variant, Flavor F, bool = Variant::has_content>
struct ContentOf {
    using type = NoContent;
};
template <class Variant, Flavor F>
struct ContentOf<Variant, F, true> {
    using type = ArrowColumns<typename Variant::Content, F>;
};

template <class... Variants, Flavor F>
    requires(sizeof...(Variants) <= 127)
struct ArrowColumns<codec::Enum<Variants...>, F> {
    using Enum = codec::Enum<Variants...>;
    static constexpr bool has_content = (Variants::has_content || ...);
    template <class Variant>
    using Content = typename ContentOf<Variant, F>::type;

    Validity validity;
    VariantColumn<F, Variants...> variant;
    std::tuple<Content<Variants>...> contents;

    [[gnu::flatten]] Failure read(Reader& reader) {
        std::uint32_t discriminant;
        if (auto failure = Enum::read_discriminant(reader, discriminant)) return failure;
        variant.push(discriminant);
        Failure failure;
        read_content(reader, discriminant, failure, std::index_sequence_for<Variants...>{});
        if (failure) return failure;
        validity.push(true);
        return {};
    }
    // Units only: the variant column is the enum's own. With content: the struct's children fill.
    void empty(bool valid, std::size_t count = 1) {
        if constexpr (has_content) {
            variant.empty(true, count);
            write_nulls_owed(std::index_sequence_for<Variants...>{});
            std::apply([count](auto&... content) { (content.empty(true, count), ...); }, contents);
        } else {
            variant.empty(valid, count);
        }
        validity.push(valid, count);
    }
    std::size_t length() const { return validity.size(); }
    void truncate(std::size_t length) {
        validity.truncate(length);
        variant.truncate(length);
        truncate_contents(length);
    }
    // Units only: the variant column itself; with content: struct<variant, one per content>.
    Column finish(std::string name) {
        if constexpr (!has_content) {
            validity.release();
            return variant.finish(std::move(name));
        } else {
            write_nulls_owed(std::index_sequence_for<Variants...>{});
            Column column = column_node("+s", std::move(name), validity);
            column.children.push_back(variant.finish("variant"));
            finish_contents(column.children, std::index_sequence_for<Variants...>{});
            return column;
        }
    }

private:
    // Each content holds a null wherever the element is another variant. Those nulls are owed,
    // as many as the content falls short of the enum's elements, and written as one run when
    // the content is next written or at the end: an element touches no other variant's columns.
    template <std::size_t... Index>
    void read_content(Reader& reader, std::uint32_t discriminant, Failure& failure, std::index_sequence<Index...>) {
        ((Index == discriminant ? void(failure = read_variant<Variants, Index>(reader)) : void()), ...);
    }
    template <class Variant, std::size_t Index>
    Failure read_variant(Reader& reader) {
        if constexpr (!Variant::has_content) {
            return {};
        } else {
            write_nulls_owed(std::get<Index>(contents));
            const Failure failure = std::get<Index>(contents).read(reader);
            if (failure) [[unlikely]]
                reader.note_failed_name(Variant::name.view());
            return failure;
        }
    }
    template <class Builder>
    void write_nulls_owed(Builder& content) {
        if constexpr (!std::is_same_v<Builder, NoContent>) {
            if (const std::size_t written = content.length(); written < validity.size())
                content.empty(false, validity.size() - written);
        }
    }
    template <std::size_t... Index>
    void write_nulls_owed(std::index_sequence<Index...>) {
        (write_nulls_owed(std::get<Index>(contents)), ...);
    }
    // A content may hold fewer values than `length` (nulls owed), never more; truncated to its
    // own length, it also drops what a failed read left in its children.
    void truncate_contents(std::size_t length) {
        std::apply([length](auto&... content) { (content.truncate(std::min(length, content.length())), ...); },
                   contents);
    }
    template <std::size_t... Index>
    void finish_contents(std::vector<Column>& children, std::index_sequence<Index...>) {
        ((Variants::has_content ? void(children.push_back(finish_content<Variants>(std::get<Index>(contents))))
                                : void()),
         ...);
    }
    template <class Variant, class Builder>
    static Column finish_content(Builder& content) {
        if constexpr (Variant::has_content)
            return content.finish(std::string(Variant::name.view()));
        else
            return {};
    }
};

}  // namespace velunda::arrow::typed
