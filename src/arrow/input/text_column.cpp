/*
 * Opens Arrow text, binary, string_view and dictionary-encoded columns as read-only views over the
 * producer's buffers, checking counts, offsets, views and indices against their stated extents
 * before any row is read. TextColumn::open checks the type and counts, steps into a record batch's
 * chosen child while adding the struct's offset to the child's, then hands off to open_text,
 * open_views or open_dictionary by layout, each of which sets total_bytes_. text() then reads rows
 * with no further checks, relying on those made at open. ChainedTexts numbers the rows of several
 * columns one after another and finds a row's column by a binary search over running ends.
 */
#include "arrow/input/text_column.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace velunda::arrow {

namespace {

// No process can map more than this (the 47-bit user address space of x86-64 and AArch64), so a
// length, offset or size that implies more is a lie the import can catch before reading.
constexpr std::uint64_t max_extent = std::uint64_t{1} << 47;

// A string_view element, 16 bytes: the length, then either the text itself (12 bytes at most)
// or its first four bytes, the index of the data buffer holding it and its offset there.
struct View {
    std::int32_t length;
    std::int32_t buffer_index;
    std::int32_t offset;
    const char* inline_text;
};

constexpr std::size_t view_size = 16;
constexpr std::size_t max_inline_view = 12;

// Every field is copied with memcpy, so a view buffer at any alignment can be read. buffer_index
// and offset are filled from bytes 8 and 12 whatever the length, but mean something only when the
// length exceeds 12. inline_text always points at byte 4, which holds the whole text when it is
// short and only its prefix otherwise.
View read_view(const void* views, std::size_t at) {
    const char* raw = static_cast<const char*>(views) + at * view_size;
    View view{};
    std::memcpy(&view.length, raw, 4);
    std::memcpy(&view.buffer_index, raw + 8, 4);
    std::memcpy(&view.offset, raw + 12, 4);
    view.inline_text = raw + 4;
    return view;
}

// Text holds base64; binary the payloads' bytes themselves.
std::optional<Encoding> payload_encoding(std::string_view format) {
    // These are Arrow's formats for string, large_string and string_view; the next line has their
    // binary counterparts.
    if (format == "u" || format == "U" || format == "vu") return Encoding::base64;
    if (format == "z" || format == "Z" || format == "vz") return Encoding::raw;
    return std::nullopt;
}

// Plain means not dictionary-encoded; it also rules out a dictionary whose own values are
// dictionary-encoded.
bool is_plain_text(const ArrowSchema* schema) {
    return schema != nullptr && schema->format != nullptr && schema->dictionary == nullptr &&
           payload_encoding(schema->format);
}

// A text column, or dictionary-encoded text.
bool is_text_schema(const ArrowSchema* schema) {
    if (is_plain_text(schema)) return true;
    // The indices' format must be one of the eight one-letter integer formats, and the
    // dictionary's values must be plain text or binary.
    return schema != nullptr && schema->format != nullptr && schema->dictionary != nullptr &&
           integer_width(schema->format) != 0 && is_plain_text(schema->dictionary);
}

}  // namespace

// A null count of -1 means unknown and is allowed. The offset is compared with max_extent minus
// the length rather than adding the two, so no sum can overflow: the length is already at most
// 2^47, so the subtraction cannot wrap. For example, a length of 2^47 leaves room only for an
// offset of zero.
std::optional<ColumnProblem> check_counts(const ArrowArray& array) {
    if (array.length < 0 || array.offset < 0 || array.n_buffers < 0 || array.n_children < 0) {
        return malformed("a negative length or offset");
    }
    if (array.null_count < -1) return malformed("a null count of " + std::to_string(array.null_count));
    if (static_cast<std::uint64_t>(array.length) > max_extent ||
        static_cast<std::uint64_t>(array.offset) > max_extent - static_cast<std::uint64_t>(array.length) ||
        static_cast<std::uint64_t>(array.n_buffers) > max_extent / sizeof(void*)) {
        return malformed("a length or offset beyond any buffer");
    }
    // An array declaring no buffers may have no buffer list at all.
    if (array.n_buffers != 0 && array.buffers == nullptr) return malformed("no buffer list");
    return std::nullopt;
}

namespace {

// Whether an element buffer of `width` bytes each can hold elements up to `end`.
bool within_reach(std::uint64_t end, std::size_t width) { return end <= max_extent / width; }

// Bits run from the least significant bit of each byte, as in Arrow validity bitmaps: row 10 is
// bit 2 of byte 1.
bool bit_set(const std::uint8_t* bits, std::size_t at) { return ((bits[at / 8] >> (at % 8)) & 1) != 0; }

// Reads length + 1 offsets from `first`, requiring the first to be non-negative, each to be no
// less than the one before, and the last to be at most 2^47; `total` becomes last minus first. For
// offsets 0, 3, 3, 7 with first 1 and length 2, it reads 3, 3, 7 and sets total to 4. With no
// rows, `total` is left as it was.
template <class Offset>
std::optional<ColumnProblem> check_offsets(const Offset* offsets, std::size_t first, std::size_t length,
                                           std::size_t& total) {
    if (length == 0) return std::nullopt;
    if (offsets == nullptr) return malformed("no offsets buffer");
    Offset previous = offsets[first];
    if (previous < 0) return malformed("negative offset");
    for (std::size_t at = first + 1; at <= first + length; ++at) {
        if (offsets[at] < previous) return malformed("offsets decrease at row " + std::to_string(at - first - 1));
        previous = offsets[at];
    }
    if (static_cast<std::uint64_t>(previous) > max_extent) return malformed("offsets beyond any buffer");
    total = static_cast<std::size_t>(previous - offsets[first]);
    return std::nullopt;
}

}  // namespace

// Lowercase letters are signed and uppercase unsigned; any format longer than one character, such
// as "vu", gives 0, meaning not an index type.
std::size_t integer_width(std::string_view format) {
    if (format.size() != 1) return 0;
    switch (format[0]) {
        case 'c':
        case 'C':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'i':
        case 'I':
            return 4;
        case 'l':
        case 'L':
            return 8;
        default:
            return 0;
    }
}

ColumnProblem malformed(const std::string& what) {
    return {ColumnProblem::Kind::malformed, "malformed Arrow column: " + what};
}

TextColumn::TextColumn() = default;
TextColumn::TextColumn(TextColumn&&) noexcept = default;
TextColumn& TextColumn::operator=(TextColumn&&) noexcept = default;
TextColumn::~TextColumn() = default;

std::optional<ColumnProblem> TextColumn::check_type(const ArrowSchema& schema) {
    if (schema.format == nullptr) return malformed("no format");
    if (is_text_schema(&schema)) return std::nullopt;
    std::string message = "a column of type " + type_name(schema);
    message +=
        " holds no payloads; expected string, large_string or string_view (base64 text), or binary, "
        "large_binary or binary_view (the payloads' bytes), or a dictionary of them";
    if (schema.dictionary != nullptr) message += "; cast it to string first";
    return ColumnProblem{ColumnProblem::Kind::not_text, std::move(message)};
}

bool TextColumn::holds_payloads(const ArrowSchema& schema) { return is_text_schema(&schema); }

std::optional<ColumnProblem> TextColumn::open(const ArrowSchema& schema, const ArrowArray& array, TextColumn& column,
                                              std::int64_t field) {
    // A negative `field` means `schema` and `array` are the column itself; otherwise the record
    // batch's child at `field` is the one checked.
    if (auto problem = check_type(field < 0 ? schema : *schema.children[field])) return problem;
    if (auto problem = check_counts(array)) return problem;
    const ArrowSchema* text_schema = &schema;
    const ArrowArray* text_array = &array;
    std::uint64_t extra_offset = 0;
    if (field >= 0) {
        // The array must have as many children as the schema, and the chosen child must be
        // present.
        if (array.n_children != schema.n_children || array.children == nullptr || array.children[field] == nullptr) {
            return malformed("a struct without its children");
        }
        const auto* validity = array.n_buffers > 0 ? static_cast<const std::uint8_t*>(array.buffers[0]) : nullptr;
        // Null struct rows are rejected. A positive count fails at once, an unknown count is
        // settled by scanning the bitmap over offset to offset + length, and a count of zero skips
        // the scan.
        if (array.null_count > 0) return malformed("a record batch with null rows");
        if (array.null_count == -1 && validity != nullptr) {  // unknown: the bits say
            for (auto at = static_cast<std::size_t>(array.offset);
                 at < static_cast<std::size_t>(array.offset + array.length); ++at) {
                if (!bit_set(validity, at)) return malformed("a record batch with null rows");
            }
        }
        text_schema = schema.children[field];
        text_array = array.children[field];
        if (auto problem = check_counts(*text_array)) return problem;
        // Struct row i is child row offset + i, so the child must reach at least offset + length
        // rows.
        if (text_array->length < array.offset + array.length) return malformed("a child shorter than its struct");
        // The struct's offset is folded into the column's, on top of the child's own.
        extra_offset = static_cast<std::uint64_t>(array.offset);
    }
    const ArrowArray& source = *text_array;
    column = TextColumn();
    // The row count is the struct's, not the child's, which may be longer.
    column.length_ = static_cast<std::size_t>(array.length);
    // Each term is at most 2^47, so their sum cannot overflow 64 bits before the next line bounds
    // it.
    const std::uint64_t first = static_cast<std::uint64_t>(source.offset) + extra_offset;  // both at most 2^47
    if (first > max_extent - column.length_) return malformed("a length or offset beyond any buffer");
    column.offset_ = static_cast<std::size_t>(first);
    // Validity is kept only when nulls may exist. With a null count of zero, validity_ stays null
    // and valid() holds for every row, even if a bitmap was given; an unknown count with no bitmap
    // likewise means every row is valid.
    if (source.null_count != 0) {
        column.validity_ = source.n_buffers > 0 ? static_cast<const std::uint8_t*>(source.buffers[0]) : nullptr;
        if (source.null_count > 0 && column.validity_ == nullptr && column.length_ != 0) {
            return malformed("null rows without a validity buffer");
        }
    }
    if (text_schema->dictionary != nullptr) return column.open_dictionary(*text_schema, source);
    const std::string_view format = text_schema->format;
    column.encoding_ = payload_encoding(format).value_or(Encoding::base64);  // check_type made sure it has one
    // A leading 'v' marks the view formats.
    return format.starts_with('v') ? column.open_views(source) : column.open_text(format, source);
}

std::optional<ColumnProblem> TextColumn::open_text(std::string_view format, const ArrowArray& source) {
    // The text layouts need exactly three buffers: validity, offsets and data.
    if (source.n_buffers < 3) return malformed("too few buffers");
    if (source.n_buffers != 3) return malformed("a text column with " + std::to_string(source.n_buffers) + " buffers");
    const bool narrow = format == "u" || format == "z";
    // offset_ + length_ + 1 offsets must fit, at 4 bytes each for the narrow formats and 8 for the
    // large ones.
    if (!within_reach(offset_ + length_ + 1, narrow ? 4 : 8)) return malformed("offsets beyond any buffer");
    offsets_or_views_ = source.buffers[1];
    data_ = static_cast<const char*>(source.buffers[2]);
    layout_ = narrow ? Layout::offsets32 : Layout::offsets64;
    auto problem =
        narrow ? check_offsets(static_cast<const std::int32_t*>(offsets_or_views_), offset_, length_, total_bytes_)
               : check_offsets(static_cast<const std::int64_t*>(offsets_or_views_), offset_, length_, total_bytes_);
    if (problem) return problem;
    // Producers may leave out the data of a column of empty texts.
    if (data_ == nullptr && length_ != 0) {
        // Offsets never decrease, so a total of zero together with a first offset of zero means
        // every offset is zero. data_ then points at an empty literal, so text() builds empty
        // views from a non-null pointer.
        const bool all_at_zero = narrow ? static_cast<const std::int32_t*>(offsets_or_views_)[offset_] == 0
                                        : static_cast<const std::int64_t*>(offsets_or_views_)[offset_] == 0;
        if (total_bytes_ != 0 || !all_at_zero) return malformed("offsets into a missing data buffer");
        data_ = "";
    }
    return std::nullopt;
}

// string_view: validity, views, the data buffers, then the data buffers' sizes.
std::optional<ColumnProblem> TextColumn::open_views(const ArrowArray& source) {
    if (source.n_buffers < 3) return malformed("too few buffers");
    if (!within_reach(offset_ + length_, view_size)) return malformed("views beyond any buffer");
    layout_ = Layout::views;
    // Validity, views and sizes are not data buffers: five buffers give two data buffers, at
    // indices 2 and 3, with the sizes at 4.
    const auto data_buffers = static_cast<std::size_t>(source.n_buffers - 3);
    offsets_or_views_ = source.buffers[1];
    // view_buffers_ aliases the buffer list from index 2, so a view's buffer_index 0 means
    // buffers[2].
    view_buffers_ = reinterpret_cast<const char* const*>(source.buffers + 2);
    const auto* sizes = static_cast<const std::int64_t*>(source.buffers[source.n_buffers - 1]);
    if (length_ != 0 && offsets_or_views_ == nullptr) return malformed("no views buffer");
    if (data_buffers != 0 && sizes == nullptr) return malformed("no data buffer sizes");
    for (std::size_t index = 0; index < data_buffers; ++index) {
        if (sizes[index] < 0 || static_cast<std::uint64_t>(sizes[index]) > max_extent) {
            return malformed("data buffer " + std::to_string(index) + " of size " + std::to_string(sizes[index]));
        }
        if (sizes[index] != 0 && view_buffers_[index] == nullptr) {
            return malformed("data buffer " + std::to_string(index) + " missing");
        }
    }
    // Only valid rows are checked, since text() never reads a null row's view. Views of 12 bytes
    // or fewer are inline and need no data buffer.
    for (std::size_t row = 0; row < length_; ++row) {
        if (!valid(row)) continue;
        const View view = read_view(offsets_or_views_, offset_ + row);
        if (view.length < 0) return malformed("a negative length at row " + std::to_string(row));
        if (static_cast<std::size_t>(view.length) > max_inline_view) {
            const auto index = view.buffer_index;
            // For example, a view of length 20 in buffer 1 at offset 100 needs sizes[1] to be at
            // least 120. The sum is taken in 64 bits, so two large 32-bit values cannot overflow.
            if (index < 0 || static_cast<std::size_t>(index) >= data_buffers || view.offset < 0 ||
                static_cast<std::int64_t>(view.offset) + view.length > sizes[index]) {
                return malformed("a view outside its data at row " + std::to_string(row));
            }
        }
        // Only valid rows add their lengths.
        total_bytes_ += static_cast<std::size_t>(view.length);
    }
    return std::nullopt;
}

// Dictionary-encoded text: each row is the dictionary's text at its index.
std::optional<ColumnProblem> TextColumn::open_dictionary(const ArrowSchema& schema, const ArrowArray& source) {
    // is_text_schema has already ensured the width is 1, 2, 4 or 8.
    const std::size_t width = integer_width(schema.format);
    index_width_ = width;
    if (source.n_buffers != 2)
        return malformed("an index column with " + std::to_string(source.n_buffers) + " buffers");
    if (!within_reach(offset_ + length_, width)) return malformed("indices beyond any buffer");
    if (source.dictionary == nullptr) return malformed("no dictionary");
    offsets_or_views_ = source.buffers[1];
    if (length_ != 0 && offsets_or_views_ == nullptr) return malformed("no indices buffer");
    layout_ = Layout::dictionary;
    dictionary_ = std::make_unique<TextColumn>();
    // The dictionary is opened as a column of its own; its schema cannot itself be
    // dictionary-encoded, so this recursion goes one level deep.
    if (auto problem = open(*schema.dictionary, *source.dictionary, *dictionary_)) return problem;
    encoding_ = dictionary_->encoding_;
    const bool is_signed = std::islower(static_cast<unsigned char>(schema.format[0])) != 0;
    for (std::size_t row = 0; row < length_; ++row) {
        if (!valid(row)) continue;
        const std::size_t index = index_at(offset_ + row);
        // The sign is read from the top bit of the zero-extended raw value: an int8 index of 0xFF
        // is -1 and is rejected. Unsigned indices past the end fail the second test.
        const bool negative = is_signed && (index >> (width * 8 - 1) & 1) != 0;
        if (negative || index >= dictionary_->size()) {
            return malformed("an index outside its dictionary at row " + std::to_string(row));
        }
        // Bytes are counted per row, so a dictionary entry used by three rows counts three times;
        // null entries add nothing.
        if (const auto text = dictionary_->text(index)) total_bytes_ += text->size();
    }
    return std::nullopt;
}

// The raw index bits at `at`, zero-extended.
std::size_t TextColumn::index_at(std::size_t at) const {
    // memcpy reads indices at any alignment. The default case serves only width 8, the last width
    // open_dictionary allows.
    const auto* bytes = static_cast<const unsigned char*>(offsets_or_views_);
    switch (index_width_) {
        case 1:
            return bytes[at];
        case 2: {
            std::uint16_t value;
            std::memcpy(&value, bytes + at * 2, 2);
            return value;
        }
        case 4: {
            std::uint32_t value;
            std::memcpy(&value, bytes + at * 4, 4);
            return value;
        }
        default: {
            std::uint64_t value;
            std::memcpy(&value, bytes + at * 8, 8);
            return value;
        }
    }
}

// The bitmap covers the whole buffer, including rows before the offset, so it is indexed at
// offset_ + row.
bool TextColumn::valid(std::size_t row) const { return validity_ == nullptr || bit_set(validity_, offset_ + row); }

bool TextColumn::present(std::size_t row) const {
    if (!valid(row)) return false;
    // A row can be valid while the dictionary entry it points to is null; such a row is not
    // present.
    return layout_ != Layout::dictionary || dictionary_->present(index_at(offset_ + row));
}

// There is no bounds check here: `row` must be below size(), and open's checks are what make the
// reads below stay inside the buffers.
std::optional<std::string_view> TextColumn::text(std::size_t row) const {
    if (!valid(row)) return std::nullopt;
    const std::size_t at = offset_ + row;
    switch (layout_) {
        case Layout::offsets32: {
            const auto* offsets = static_cast<const std::int32_t*>(offsets_or_views_);
            return std::string_view(data_ + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at]));
        }
        case Layout::offsets64: {
            const auto* offsets = static_cast<const std::int64_t*>(offsets_or_views_);
            return std::string_view(data_ + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at]));
        }
        case Layout::views: {
            const View view = read_view(offsets_or_views_, at);
            const auto length = static_cast<std::size_t>(view.length);
            // A length of 12 or fewer means the text lies in the view itself.
            if (length <= max_inline_view) return std::string_view(view.inline_text, length);
            return std::string_view(view_buffers_[view.buffer_index] + view.offset, length);
        }
        case Layout::dictionary:
            return dictionary_->text(index_at(at));
    }
    return std::nullopt;
}

// ends_ holds running row counts: columns of 3, 0 and 5 rows give 3, 3 and 8.
ChainedTexts::ChainedTexts(std::span<const TextColumn> columns) : columns_(columns) {
    std::size_t end = 0;
    for (const TextColumn& column : columns) {
        end += column.size();
        ends_.push_back(end);
        total_bytes_ += column.total_bytes();
    }
}

// Called from every decoding thread at once: a search, no cached place.
std::optional<std::string_view> ChainedTexts::text(std::size_t row) const {
    // upper_bound finds the first end above `row`, which skips empty columns: with ends 3, 3 and
    // 8, row 3 falls in column 2 at its row 0. `row` must be below the last end.
    const auto found = std::upper_bound(ends_.begin(), ends_.end(), row);
    const auto index = static_cast<std::size_t>(found - ends_.begin());
    return columns_[index].text(row - (index == 0 ? 0 : ends_[index - 1]));
}

}  // namespace velunda::arrow
