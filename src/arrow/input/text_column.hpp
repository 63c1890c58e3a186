#pragma once

// A producer's Arrow payload column, read in place: base64 text (string, large_string,
// string_view) or the payloads' bytes (binary, large_binary, binary_view), plain or behind a
// dictionary.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/c_data.hpp"
#include "arrow/input/type_name.hpp"
#include "batch/rows.hpp"

namespace velunda::arrow {

// Why a column cannot be read: it is not text (a type error), its structures contradict
// themselves (a value error), or its producer's stream failed.
struct ColumnProblem {
    enum class Kind : std::uint8_t { not_text, malformed, stream_failed };
    Kind kind;
    std::string message;
    const char* argument = nullptr;  // the argument it is about, where not the input itself
};

ColumnProblem malformed(const std::string& what);

// The byte width of an integer format (int8 to uint64: a dictionary's indices, a version), or 0
// for a format that is none.
std::size_t integer_width(std::string_view format);

// The counts every array carries (length, offset, buffers), each within what a process could hold.
std::optional<ColumnProblem> check_counts(const ArrowArray& array);

// The rows of an Arrow text column (string, large_string or string_view, plain or
// dictionary-encoded), or of a one-column struct holding one (a record batch), read in place
// from its buffers.
class TextColumn final : public batch::RowTexts {
public:
    TextColumn();
    TextColumn(TextColumn&&) noexcept;
    TextColumn& operator=(TextColumn&&) noexcept;
    ~TextColumn();

    // Whether the schema is of a payload column.
    static std::optional<ColumnProblem> check_type(const ArrowSchema& schema);
    static bool holds_payloads(const ArrowSchema& schema);
    // Checks the type, and every length, offset, view and index against the others before
    // reading through any of them; the column stays owned by the caller and must outlive this
    // reader. What no check can catch is a buffer shorter than the producer says. With a
    // `field`, the schema and array are a record batch's and the payloads are that field's.
    static std::optional<ColumnProblem> open(const ArrowSchema& schema, const ArrowArray& array, TextColumn& column,
                                             std::int64_t field = -1);

    std::size_t size() const override { return length_; }
    std::size_t total_bytes() const override { return total_bytes_; }
    std::optional<std::string_view> text(std::size_t row) const override;
    Encoding encoding() const override { return encoding_; }
    // Whether the row holds text: not null, nor an index of a null in its dictionary.
    bool present(std::size_t row) const;
    bool has_absent_rows() const { return validity_ != nullptr || (dictionary_ && dictionary_->has_absent_rows()); }

private:
    enum class Layout : std::uint8_t { offsets32, offsets64, views, dictionary };

    std::optional<ColumnProblem> open_text(std::string_view format, const ArrowArray& source);
    std::optional<ColumnProblem> open_views(const ArrowArray& source);
    std::optional<ColumnProblem> open_dictionary(const ArrowSchema& schema, const ArrowArray& source);
    std::size_t index_at(std::size_t at) const;
    bool valid(std::size_t row) const;

    Layout layout_ = Layout::offsets32;
    Encoding encoding_ = Encoding::base64;
    std::size_t length_ = 0;
    std::size_t offset_ = 0;  // of the first row, in the buffers
    const std::uint8_t* validity_ = nullptr;
    const void* offsets_or_views_ = nullptr;  // or the dictionary's indices
    const char* data_ = nullptr;
    const char* const* view_buffers_ = nullptr;
    std::size_t total_bytes_ = 0;
    std::size_t index_width_ = 0;
    std::unique_ptr<TextColumn> dictionary_;
};

// The rows of several columns (a stream's arrays) as one sequence, so that many small arrays
// decode in chunks of the usual size rather than one chunk, and one batch, each.
class ChainedTexts final : public batch::RowTexts {
public:
    explicit ChainedTexts(std::span<const TextColumn> columns);

    std::size_t size() const override { return ends_.empty() ? 0 : ends_.back(); }
    std::size_t total_bytes() const override { return total_bytes_; }
    std::optional<std::string_view> text(std::size_t row) const override;
    Encoding encoding() const override { return columns_.empty() ? Encoding::base64 : columns_.front().encoding(); }

private:
    std::span<const TextColumn> columns_;
    std::vector<std::size_t> ends_;  // of each column's rows
    std::size_t total_bytes_ = 0;
};

}  // namespace velunda::arrow
