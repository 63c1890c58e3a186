/*
 * Works out which field of a record holds the kind, the version and the base64 payload, and which
 * other columns are copied into each output line. file_columns decides from a file's first record
 * whether it is a header (is_header), then builds a Columns either from the header's names
 * (header_columns) or from the fixed header-less layouts (headerless_columns). Every column
 * problem becomes a UsageError naming the file. Later records are checked against the chosen
 * layout by count_problem.
 */
#include "cli/columns.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "cli/text.hpp"

namespace velunda::cli {

namespace {

std::string quoted_name(std::string_view name) { return "'" + printable(name) + "'"; }

// Keys an output line writes itself, which no kept column may take.
bool is_output_key(std::string_view name, const Options& options) {
    // These are the keys a failure line writes, so they are reserved only when failures go inline
    // into the output; "record" is reserved whatever the options.
    constexpr std::array<std::string_view, 5> failure_keys = {"error", "file", "line", "offset", "path"};
    return name == "record" ||
           (options.inline_errors && std::find(failure_keys.begin(), failure_keys.end(), name) != failure_keys.end());
}

}  // namespace

std::optional<std::string> Columns::count_problem(std::size_t fields) const {
    // A header makes the count exact: under a four-column header, a record of five fields fails as
    // surely as one of three.
    if (fields == count) return std::nullopt;
    if (from_header) {
        return "expected " + std::to_string(count) + " fields, as the header names, not " + std::to_string(fields);
    }
    // Without a header, a count of 1 comes only from headerless_columns, when the options fix both
    // kind and version.
    return count == 1 ? "expected only the base64 text" : "expected kind,version,base64";
}

Columns headerless_columns(const Options& options) {
    Columns columns;
    // Both must be fixed to drop to one field. With only --kind given, records keep the default
    // kind,version,base64 layout of three fields, and field 0 is read but ignored, since visit
    // takes the kind from the options.
    if (options.kind && options.version) {
        columns.kind = columns.version = Columns::fixed;
        columns.payload = 0;
        columns.count = 1;
    }
    return columns;
}

bool is_header(const std::vector<std::string_view>& fields, const Options& options) {
    // A kind or version column name counts only when the options do not fix that value. With a
    // fixed kind, a first record holding the kind column's name is not taken as a header.
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view field) {
        return field == options.payload_column || (!options.kind && field == options.kind_column) ||
               (!options.version && field == options.version_column);
    });
}

Columns header_columns(const std::vector<std::string_view>& header, const Options& options, std::string_view file) {
    const auto problem = [&](const std::string& what) { return UsageError(printable(file) + ": " + what); };
    // Returns the column's index, and requires the name to appear exactly once: an absent name and
    // a second occurrence both throw. `option` names the flag in the message.
    const auto find = [&](std::string_view name, std::string_view option) {
        const auto found = std::find(header.begin(), header.end(), name);
        if (found == header.end())
            throw problem("the header has no column " + quoted_name(name) + " (" + std::string(option) + ")");
        if (std::find(found + 1, header.end(), name) != header.end())
            throw problem("the header names the column " + quoted_name(name) + " twice");
        return static_cast<std::size_t>(found - header.begin());
    };
    Columns columns;
    columns.count = header.size();
    columns.from_header = true;
    columns.payload = find(options.payload_column, "--payload-column");
    // Columns::fixed marks a value the options give; visit checks the options first, so it never
    // indexes a record with it.
    columns.kind = options.kind ? Columns::fixed : find(options.kind_column, "--kind-column");
    columns.version = options.version ? Columns::fixed : find(options.version_column, "--version-column");
    // Rejects reserved keys and a field kept twice, then stores the name already encoded as a JSON
    // string, so that visit only has to concatenate it.
    const auto keep = [&](std::size_t field) {
        const std::string_view name = header[field];
        if (is_output_key(name, options))
            throw problem("the column " + quoted_name(name) + " cannot be kept: output lines use that key");
        if (std::any_of(columns.kept.begin(), columns.kept.end(),
                        [&](const Columns::Kept& kept) { return kept.field == field; }))
            throw problem("the column " + quoted_name(name) + " is kept twice");
        std::string key;
        append_json_string(key, name);
        columns.kept.push_back({field, std::move(key)});
    };
    // Keeps every column except the payload, kind and version columns included. Names here are not
    // checked by find, so repeats are tested against earlier columns: with the header a,b,a, field
    // 2 throws.
    if (options.keep_all) {
        for (std::size_t field = 0; field < header.size(); ++field) {
            if (field == columns.payload) continue;
            if (std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(field), header[field]) !=
                header.begin() + static_cast<std::ptrdiff_t>(field)) {
                throw problem("the header names the column " + quoted_name(header[field]) + " twice");
            }
            keep(field);
        }
    }
    // Runs after keep_all, so a name it already kept throws "kept twice". The kept order is header
    // order first, then --keep order.
    for (const std::string& name : options.keep) keep(find(name, "--keep"));
    return columns;
}

Columns file_columns(const std::vector<std::string_view>* first, const Options& options, std::string_view file,
                     bool& has_header) {
    // `first` is null for a file whose first record is missing, too long or malformed; no_header
    // forces the header-less layout whatever that record holds.
    has_header = first != nullptr && !options.no_header && is_header(*first, options);
    if (has_header) return header_columns(*first, options, file);
    // A file with no first record never raises this error, even when keeping is asked for.
    if (first != nullptr && (options.keep_all || !options.keep.empty())) {
        throw UsageError(printable(file) + ": no header names the columns to keep (it needs a column " +
                         quoted_name(options.payload_column) + ")");
    }
    return headerless_columns(options);
}

}  // namespace velunda::cli
