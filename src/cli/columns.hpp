#pragma once

// Which field of a record holds what: found by the names of a file's header, or the header-less
// forms (kind,version,base64; or only the base64 text when the options fix kind and version).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"

namespace velunda::cli {

struct Columns {
    static constexpr std::size_t fixed = SIZE_MAX;  // given by the options, not by a field

    std::size_t kind = 0;
    std::size_t version = 1;
    std::size_t payload = 2;
    std::size_t count = 3;  // the fields every record has
    bool from_header = false;
    struct Kept {
        std::size_t field;
        std::string key;  // the column's name as a JSON string, quoted
    };
    std::vector<Kept> kept;

    // What is wrong with a record of `fields` fields, or nothing.
    std::optional<std::string> count_problem(std::size_t fields) const;
};

// The columns of a file without a header.
Columns headerless_columns(const Options& options);

// Whether a file's first record is a header: one of its fields is a column name the options
// look for.
bool is_header(const std::vector<std::string_view>& fields, const Options& options);

// The columns a header names. Throws UsageError, naming `file`, when a column the options name
// is missing, or named twice.
Columns header_columns(const std::vector<std::string_view>& header, const Options& options, std::string_view file);

// The columns of a file whose first record (`first`, its fields; none for a file without
// records) may be a header; `has_header` tells whether it was one. Throws UsageError when it
// names no column the options need, or when --keep needs a header and there is none.
Columns file_columns(const std::vector<std::string_view>* first, const Options& options, std::string_view file,
                     bool& has_header);

}  // namespace velunda::cli
