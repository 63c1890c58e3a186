/*
 * Reads an Arrow integer column in place as one version per row. open checks the schema and
 * counts, can pick one field of a record batch, and records the width, signedness, offset,
 * validity and values pointers. version then decodes one row, sign-extending narrow signed values
 * and refusing nulls and negatives. ChainedVersions joins several columns and maps a row number to
 * its column by a binary search over their cumulative ends.
 */
#include "arrow/input/version_column.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velunda::arrow {

bool VersionColumn::holds_versions(const ArrowSchema& schema) {
    // A dictionary-encoded column is refused, because its format is the integer code of its
    // indices.
    return schema.format != nullptr && schema.dictionary == nullptr && integer_width(schema.format) != 0;
}

std::optional<ColumnProblem> VersionColumn::open(const ArrowSchema& schema, const ArrowArray& array,
                                                 VersionColumn& column, std::int64_t field) {
    const ArrowSchema& version_schema = field < 0 ? schema : *schema.children[field];
    if (!holds_versions(version_schema)) {
        return ColumnProblem{ColumnProblem::Kind::not_text, "versions are integers, not " + type_name(version_schema),
                             "version"};
    }
    if (auto problem = check_counts(array)) return problem;
    const ArrowArray* source = &array;
    std::uint64_t offset = 0;
    if (field >= 0) {
        if (array.n_children != schema.n_children || array.children == nullptr || array.children[field] == nullptr) {
            return malformed("a struct without its children");
        }
        source = array.children[field];
        if (auto problem = check_counts(*source)) return problem;
        // Rows are read at the struct's offset plus the child's own, so a struct with offset 3 and
        // length 5 needs a child of at least 8 rows.
        if (source->length < array.offset + array.length) return malformed("a child shorter than its struct");
        offset = static_cast<std::uint64_t>(array.offset);
    }
    column = VersionColumn();
    column.width_ = integer_width(version_schema.format);
    // Signed codes (c, s, i, l) are lower case and unsigned ones upper case, and every lower-case
    // letter sorts after 'a'.
    column.is_signed_ = version_schema.format[0] >= 'a';  // lower case: signed
    column.length_ = static_cast<std::size_t>(array.length);
    column.offset_ = static_cast<std::size_t>(offset + static_cast<std::uint64_t>(source->offset));
    if (source->n_buffers != 2)
        return malformed("an integer column with " + std::to_string(source->n_buffers) + " buffers");
    // The validity buffer is read whenever null_count is not zero, which includes -1 for an
    // unknown count.
    if (source->null_count != 0) column.validity_ = static_cast<const std::uint8_t*>(source->buffers[0]);
    if (source->null_count > 0 && column.validity_ == nullptr && column.length_ != 0) {
        return malformed("null rows without a validity buffer");
    }
    column.values_ = static_cast<const unsigned char*>(source->buffers[1]);
    if (column.values_ == nullptr && column.length_ != 0) return malformed("no values buffer");
    return std::nullopt;
}

bool VersionColumn::version(std::size_t row, std::uint64_t& version, std::string& problem) const {
    const std::size_t at = offset_ + row;
    if (validity_ != nullptr && ((validity_[at / 8] >> (at % 8)) & 1) == 0) {
        problem = "the row's version is null";
        return false;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, values_ + at * width_, width_);  // little-endian, as Arrow's buffers are
    // Sign extension: an int8 0xFF has its top bit set, so the upper bytes fill with ones, the
    // value reads as -1, and the row is refused below.
    if (is_signed_ && width_ < 8 && ((bits >> (width_ * 8 - 1)) & 1) != 0) bits |= ~std::uint64_t{0} << (width_ * 8);
    if (is_signed_ && static_cast<std::int64_t>(bits) < 0) {
        problem = "the row's version is negative: " + std::to_string(static_cast<std::int64_t>(bits));
        return false;
    }
    version = bits;
    return true;
}

void ChainedVersions::add(VersionColumn column) {
    // Each entry is the running end of the rows so far: columns of 3 and 4 rows give {3, 7}.
    starts_.push_back(size() + column.size());
    columns_.push_back(std::move(column));
}

bool ChainedVersions::version(std::size_t row, std::uint64_t& version, std::string& problem) const {
    // The first end greater than the row marks its column: with {3, 7}, row 3 finds index 1,
    // starting at 3, so it reads local row 0.
    const auto found = std::upper_bound(starts_.begin(), starts_.end(), row);
    const auto index = static_cast<std::size_t>(found - starts_.begin());
    const std::size_t first = index == 0 ? 0 : starts_[index - 1];
    return columns_[index].version(row - first, version, problem);
}

}  // namespace velunda::arrow
