#pragma once

// The growing buffers of the Arrow builders: they grow with the values appended (never by a
// count read from the wire), can be cut back to an earlier size, and hand their block over whole.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/output/column.hpp"

namespace velunda::arrow {

template <class T>
    requires std::is_trivially_copyable_v<T>
class Values {
public:
    Values() = default;
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    Values(Values&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_), capacity_(other.capacity_) {}
    ~Values() { std::free(data_); }

    [[gnu::always_inline]] void push(T value) {
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_++] = value;
    }
    // `count` copies of `value`.
    void push(T value, std::size_t count) { std::fill_n(extend(count), count, value); }
    void append(const T* values, std::size_t count) {
        if (count != 0) std::memcpy(extend(count), values, count * sizeof(T));
    }
    // Room for `count` more values, which the caller writes in place (values staged on the stack
    // and copied would be read back before their narrow stores retire).
    [[gnu::always_inline]] T* extend(std::size_t count) {
        if (capacity_ - size_ < count) [[unlikely]]
            grow(size_ + count);
        T* room = data_ + size_;
        size_ += count;
        return room;
    }
    void reserve(std::size_t count) {
        if (capacity_ < count) grow(count);
    }
    std::size_t size() const { return size_; }
    const T* data() const { return data_; }
    T* data() { return data_; }
    void truncate(std::size_t size) { size_ = size; }

    // The block, never null (consumers expect every value buffer, empty or not), cut to its
    // size. The size is kept as the first capacity of the next block: a builder reused for the
    // next chunk grows once rather than by doubling.
    Buffer release() {
        if (data_ == nullptr) grow(1);
        if (capacity_ - size_ > size_ / 4 + 64) {
            if (void* cut = std::realloc(data_, (size_ == 0 ? 1 : size_) * sizeof(T))) data_ = static_cast<T*>(cut);
        }
        Buffer block(data_);
        hint_ = size_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return block;
    }

private:
    [[gnu::noinline]] void grow(std::size_t least) {
        std::size_t capacity = capacity_ < 16 ? std::max<std::size_t>(16, hint_ + hint_ / 8) : capacity_ * 2;
        if (capacity < least) capacity = least;
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t hint_ = 0;
};

// Bits, least significant first, as Arrow packs validity and booleans; kept in 64-bit words
// (little-endian, so the words' bytes are Arrow's bytes).
class Bits {
public:
    [[gnu::always_inline]] void push(bool bit) {
        if (count_ % 64 == 0) words_.push(0);
        words_.data()[count_ / 64] |= static_cast<std::uint64_t>(bit) << (count_ % 64);
        ++count_;
    }
    // `count` copies of `bit`, a word at a time: the words past the last bit are always clear.
    void push(bool bit, std::size_t count) {
        const std::size_t end = count_ + count;
        if (const std::size_t words = (end + 63) / 64; words > words_.size()) words_.push(0, words - words_.size());
        if (bit && count != 0) set_ones(count_, end);
        count_ = end;
    }
    std::size_t size() const { return count_; }
    // The clear bits from `from` on.
    std::size_t zeros_from(std::size_t from) const {
        std::size_t ones = 0;
        for (std::size_t at = from; at < count_; ++at) ones += (words_.data()[at / 64] >> (at % 64)) & 1;
        return count_ - from - ones;
    }
    void truncate(std::size_t count) {
        count_ = count;
        words_.truncate((count_ + 63) / 64);
        if (count_ % 64 != 0) words_.data()[count_ / 64] &= (std::uint64_t{1} << (count_ % 64)) - 1;
    }
    Buffer release() {
        count_ = 0;
        return words_.release();
    }

private:
    // Bits [from, to) set, from < to.
    void set_ones(std::size_t from, std::size_t to) {
        std::uint64_t* const words = words_.data();
        const std::size_t first = from / 64;
        const std::size_t last = (to - 1) / 64;
        const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
        const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
        if (first == last) {
            words[first] |= head & tail;
            return;
        }
        words[first] |= head;
        std::fill(words + first + 1, words + last, ~std::uint64_t{0});
        words[last] |= tail;
    }

    Values<std::uint64_t> words_;
    std::size_t count_ = 0;
};

// A validity bitmap made only once a null comes: until then a count of valid values, so that
// columns without nulls pay one increment a value. Its size is its column's length.
class Validity {
public:
    [[gnu::always_inline]] void push(bool valid) {
        if (!materialised_) [[likely]] {
            if (valid) {
                ++count_;
                return;
            }
            materialise();
        }
        bits_.push(valid);
        ++count_;
        if (!valid) ++zeros_;
    }
    // `count` values, all valid or all null.
    void push(bool valid, std::size_t count) {
        if (valid && !materialised_) {
            count_ += count;
            return;
        }
        materialise();
        bits_.push(valid, count);
        count_ += count;
        if (!valid) zeros_ += count;
    }
    void push_valid(std::size_t count) { push(true, count); }
    std::size_t size() const { return count_; }
    std::size_t zeros() const { return zeros_; }
    // Back to the first `count` values: a failed row's rollback.
    void truncate(std::size_t count) {
        if (materialised_) {
            zeros_ -= bits_.zeros_from(count);
            bits_.truncate(count);
        }
        count_ = count;
        if (count_ == 0) materialised_ = false;
    }
    // The bitmap, or none when every value is valid; the builder is then empty.
    Buffer release() {
        Buffer bitmap = zeros_ == 0 ? Buffer() : bits_.release();
        bits_.truncate(0);
        count_ = zeros_ = 0;
        materialised_ = false;
        return bitmap;
    }

private:
    [[gnu::noinline]] void materialise() {
        if (!materialised_) {
            bits_.push(true, count_);
            materialised_ = true;
        }
    }

    Bits bits_;
    std::size_t count_ = 0;
    std::size_t zeros_ = 0;
    bool materialised_ = false;
};

// A column's node: its format, name, length, nulls and validity bitmap; the caller adds the
// rest. The validity builder is left empty.
inline Column column_node(std::string format, std::string name, Validity& validity) {
    Column column;
    column.format = std::move(format);
    column.name = std::move(name);
    column.length = static_cast<std::int64_t>(validity.size());
    column.null_count = static_cast<std::int64_t>(validity.zeros());
    column.buffers.push_back(validity.release());
    return column;
}

// A utf8 column built a value at a time: the error column of every result, and the variant names
// of a table for engines without dictionaries.
class Utf8Values {
public:
    void push(std::string_view text) {
        start();
        const std::int32_t end = int32_offset(text_.size() + text.size());
        text_.append(text.data(), text.size());
        validity_.push(true);
        offsets_.push(end);
    }
    void empty(bool valid, std::size_t count = 1) {
        start();
        validity_.push(valid, count);
        offsets_.push(int32_offset(text_.size()), count);
    }
    std::size_t length() const { return validity_.size(); }
    void truncate(std::size_t length) {
        validity_.truncate(length);
        if (offsets_.size() == 0) return;
        offsets_.truncate(length + 1);
        text_.truncate(static_cast<std::size_t>(offsets_.data()[length]));
    }
    Column finish(std::string name) {
        start();
        Column column = column_node("u", std::move(name), validity_);
        column.buffers.push_back(offsets_.release());
        column.buffers.push_back(text_.release());
        return column;
    }

private:
    void start() {
        if (offsets_.size() == 0) offsets_.push(0);
    }
    Validity validity_;
    Values<std::int32_t> offsets_;
    Values<char> text_;
};

// The failure columns of every result: `error`, the message of each row that failed, then
// `error_offset` and `error_path`, where its payload failed as parse's exception says it. Each is
// null where the row decoded, the last two also where the failure has no such place.
class ErrorColumns {
public:
    // A row without failure: its nulls are owed, and written as one run at the next failure or
    // at the end.
    void none() { ++nulls_owed_; }
    void add(std::string_view message, std::optional<std::size_t> offset = std::nullopt,
             std::optional<std::string_view> path = std::nullopt) {
        write_nulls_owed();
        messages_.push(message);
        if (offset) {
            offsets_.push(static_cast<std::int64_t>(*offset));
            offset_validity_.push(true);
        } else {
            no_offset();
        }
        if (path)
            paths_.push(*path);
        else
            paths_.empty(false);
    }
    std::size_t length() const { return messages_.length() + nulls_owed_; }
    void truncate(std::size_t length) {
        if (const std::size_t written = messages_.length(); length > written) {
            nulls_owed_ = length - written;
            return;
        }
        nulls_owed_ = 0;
        messages_.truncate(length);
        offsets_.truncate(length);
        offset_validity_.truncate(length);
        paths_.truncate(length);
    }
    // The three columns, after `columns`' own.
    void finish(std::vector<Column>& columns) {
        write_nulls_owed();
        columns.push_back(messages_.finish("error"));
        Column offsets = column_node("l", "error_offset", offset_validity_);
        offsets.buffers.push_back(offsets_.release());
        columns.push_back(std::move(offsets));
        columns.push_back(paths_.finish("error_path"));
    }

private:
    void no_offset(std::size_t count = 1) {
        offsets_.push(0, count);
        offset_validity_.push(false, count);
    }
    void write_nulls_owed() {
        if (nulls_owed_ == 0) return;
        messages_.empty(false, nulls_owed_);
        no_offset(nulls_owed_);
        paths_.empty(false, nulls_owed_);
        nulls_owed_ = 0;
    }

    Utf8Values messages_;
    Values<std::int64_t> offsets_;
    Validity offset_validity_;
    Utf8Values paths_;
    std::size_t nulls_owed_ = 0;
};

}  // namespace velunda::arrow
