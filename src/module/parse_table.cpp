// parse_table: an Arrow input decoded into typed record batches, its other columns kept before
// the decoded ones; rows of one version, or of several, each row's own. An array is decoded
// whole; a stream as its result is read, a window at a time.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/typed/table.hpp"
#include "module/arrow_call.hpp"
#include "module/streamed_table.hpp"

namespace velunda::binding {

namespace {

using arrow::Batch;
using arrow::ImportedColumns;

constexpr const char* table_parameters[] = {"kind",   "version", "column",  "threads",
                                            "flavor", "strict",  "payload", "versions"};
constexpr Signature table_signature{"BinaryParser.parse_table()", table_parameters, 3, 8};

// What decodes a table's rows, an array's whole or a stream's a window at a time; copied into a
// streamed result, so it holds what it needs.
struct TableDecoder {
    std::vector<Layout> layouts;
    arrow::typed::Flavor flavor = arrow::typed::Flavor::arrow;
    unsigned threads = 1;
    bool strict = false;
    bool per_row = false;
    std::shared_ptr<const ImportedColumns> row_versions;  // versions given beside the payloads

    // The versions of the rows, wherever they came from.
    const arrow::ChainedVersions* versions_of(const ImportedColumns& input) const {
        if (row_versions) return &row_versions->versions();
        return per_row ? &input.versions() : nullptr;
    }

    // One sequence of rows: `first` the number of its first row in the versions.
    bool decode_rows(const ImportedColumns& input, const batch::RowTexts& rows, std::size_t first,
                     const std::function<bool()>& keep_going, std::vector<Batch>& batches) const {
        if (!per_row) {
            return arrow::typed::decode_table(
                {.layout = layouts.front(), .flavor = flavor, .threads = threads, .strict = strict}, rows, keep_going,
                batches);
        }
        return arrow::typed::decode_mixed_table({.layouts = layouts,
                                                 .flavor = flavor,
                                                 .threads = threads,
                                                 .strict = strict,
                                                 .versions = versions_of(input),
                                                 .first_version = first,
                                                 .version_column = row_versions != nullptr},
                                                rows, keep_going, batches);
    }

    // Every row of `input`, whose first is row `first_row` of the whole input.
    bool decode(const std::shared_ptr<const ImportedColumns>& input, std::size_t first_row,
                const std::function<bool()>& keep_going, std::vector<Batch>& batches) const {
        const auto columns = input->columns();
        // Versions of their own are numbered over the whole input; a field's, within the window.
        std::size_t first = row_versions ? first_row : 0;
        // Without kept columns, which are sliced from one array, the arrays are one sequence.
        if (input->kept_fields().empty()) {
            return decode_rows(*input, arrow::ChainedTexts(columns), first, keep_going, batches);
        }
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::size_t first_batch = batches.size();
            if (!decode_rows(*input, columns[column], first, keep_going, batches)) return false;
            first += columns[column].size();
            std::int64_t batch_row = 0;
            for (std::size_t at = first_batch; at < batches.size(); ++at) {
                const std::int64_t rows = batches[at]->length;
                batches[at] = arrow::with_kept_fields(std::move(batches[at]), kept_fields(input, column), batch_row);
                batch_row += rows;
            }
        }
        return true;
    }

    // A stream's window: its versions given apart must reach its rows, and at the end, equal them.
    bool decode_window(const std::shared_ptr<const ImportedColumns>& window, std::size_t first_row,
                       const std::function<bool()>& keep_going, std::vector<Batch>& batches, std::string& error) const {
        const std::size_t rows = first_row + window->rows();
        const std::size_t versions = row_versions ? row_versions->versions().size() : 0;
        if (row_versions && (versions < rows || (window->columns().empty() && versions != rows))) {
            error = versions_for_rows(versions, rows, versions < rows);
            return false;
        }
        if (decode(window, first_row, keep_going, batches)) return true;
        error = "the interpreter is shutting down";
        return false;
    }
};

// The layouts of the versions the rows hold, where versions= did not name them.
bool layouts_present(std::string_view kind, const arrow::ChainedVersions& versions, std::vector<Layout>& layouts) {
    std::vector<std::uint64_t> present;
    std::uint64_t version = 0;
    std::string problem;
    for (std::size_t row = 0; row < versions.size(); ++row) {
        if (versions.version(row, version, problem) && find_layout(kind, version) &&
            std::find(present.begin(), present.end(), version) == present.end()) {
            present.push_back(version);
        }
    }
    if (present.empty()) {
        PyErr_Format(PyExc_ValueError,
                     "argument 'version': no row holds a version of '%s'; name the table's versions with versions=",
                     std::string(kind).c_str());
        return false;
    }
    return layouts_of(kind, present, layouts);
}

// The decoded columns' schema: the layout's, or the merged one of rows of several versions.
Batch decoded_schema(const Call& call, TableDecoder& decoder, const ColumnInput& input) {
    const ImportedColumns& imported = input.imported();
    if (call.per_row && decoder.layouts.empty()) {
        // A stream's own versions are not known before its end, so its table's are named.
        if (imported.from_stream() && !decoder.row_versions) {
            PyErr_SetString(PyExc_ValueError,
                            "argument 'versions': a stream's versions are known only at its end; name the table's "
                            "versions with versions=");
            return nullptr;
        }
        if (!layouts_present(call.kind, *decoder.versions_of(imported), decoder.layouts)) return nullptr;
    }
    if (decoder.row_versions && !imported.from_stream()) {
        const std::size_t versions = decoder.row_versions->versions().size();
        if (versions != imported.rows()) {
            PyErr_SetString(PyExc_ValueError, versions_for_rows(versions, imported.rows()).c_str());
            return nullptr;
        }
    }
    return table_schema(decoder.layouts, call.flavor, call.per_row, decoder.row_versions != nullptr);
}

}  // namespace

PyObject* parse_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, table_signature, args, nargs, kwnames, Method::parse_table, call)) return nullptr;
    ColumnInput version_input("version", ImportedColumns::Holds::versions);
    if (call.row_versions != nullptr && !version_input.take(call.row_versions)) return nullptr;
    ColumnInput input;
    if (!input.take(call.column, call.fields, /*lazily=*/true)) return nullptr;

    TableDecoder decoder{.layouts = std::move(call.layouts),
                         .flavor = call.flavor,
                         .threads = call.threads,
                         .strict = call.strict,
                         .per_row = call.per_row,
                         .row_versions = call.row_versions != nullptr ? version_input.share() : nullptr};
    return guarded([&]() -> PyObject* {
        Batch decoded = decoded_schema(call, decoder, input);
        const Batch schema = decoded ? with_kept_schema(std::move(decoded), input) : nullptr;
        if (!schema) return nullptr;
        if (input.imported().from_stream()) {
            const std::size_t window_bytes = arrow::typed::table_window_bytes(decoder.threads);
            auto source = std::make_unique<StreamedTable>(
                input.share(), window_bytes,
                [decoder = std::move(decoder)](const std::shared_ptr<const ImportedColumns>& window,
                                               std::size_t first_row, const std::function<bool()>& keep_going,
                                               std::vector<Batch>& batches, std::string& error) {
                    return decoder.decode_window(window, first_row, keep_going, batches, error);
                });
            return new_arrow_stream_result(schema, std::move(source));
        }
        const DecodeColumns decode = [&](const ColumnInput& taken, const std::function<bool()>& keep_going,
                                         std::vector<Batch>& batches) {
            return decoder.decode(taken.share(), 0, keep_going, batches);
        };
        return decode_at_once(input, decode, schema, ResultKind::table);
    });
}

}  // namespace velunda::binding
