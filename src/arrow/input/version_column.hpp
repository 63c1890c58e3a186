#pragma once

// Rows that carry their own version: an Arrow integer column read in place, one version a row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrow/input/text_column.hpp"
#include "batch/rows.hpp"

namespace velunda::arrow {

class VersionColumn final : public batch::RowVersions {
public:
    // Whether the schema is of an integer column (int8 to uint64).
    static bool holds_versions(const ArrowSchema& schema);
    // Checks the type and counts before reading anything; with a `field`, the schema and array
    // are a record batch's and the versions are that field's. The array must outlive this.
    static std::optional<ColumnProblem> open(const ArrowSchema& schema, const ArrowArray& array, VersionColumn& column,
                                             std::int64_t field = -1);

    std::size_t size() const { return length_; }
    bool version(std::size_t row, std::uint64_t& version, std::string& problem) const override;

private:
    std::size_t length_ = 0;
    std::size_t offset_ = 0;
    std::size_t width_ = 0;
    bool is_signed_ = false;
    const std::uint8_t* validity_ = nullptr;
    const unsigned char* values_ = nullptr;
};

// The versions of several arrays (a stream's), numbered on from one to the next.
class ChainedVersions final : public batch::RowVersions {
public:
    void add(VersionColumn column);
    std::size_t size() const { return starts_.empty() ? 0 : starts_.back(); }
    bool version(std::size_t row, std::uint64_t& version, std::string& problem) const override;

private:
    std::vector<VersionColumn> columns_;
    std::vector<std::size_t> starts_;  // the end of each column's rows
};

}  // namespace velunda::arrow
