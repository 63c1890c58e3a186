// parse_table: an Arrow input decoded into typed record batches, its other columns kept before
// the decoded ones; rows of one version, or of several, each row's own.

#include <algorithm>
#include <functional>
#include <vector>

#include "arrow/typed/table.hpp"
#include "module/arrow_call.hpp"

namespace velunda::binding {

namespace {

using arrow::Batch;

constexpr const char* table_parameters[] = {"kind",   "version", "column",  "threads",
                                            "flavor", "strict",  "payload", "versions"};
constexpr Signature table_signature{"BinaryParser.parse_table()", table_parameters, 3, 8};

// The versions of the rows, wherever they came from.
const arrow::ChainedVersions* versions_of(const Call& call, const ColumnInput& input,
                                          const ColumnInput& version_input) {
    if (call.row_versions != nullptr) return &version_input.imported().versions();
    return call.per_row ? &input.imported().versions() : nullptr;
}

// The layouts of the versions the rows hold, where versions= did not name them.
bool layouts_present(Call& call, const arrow::ChainedVersions& versions) {
    std::vector<std::uint64_t> present;
    std::uint64_t version = 0;
    std::string problem;
    for (std::size_t row = 0; row < versions.size(); ++row) {
        if (versions.version(row, version, problem) && find_layout(call.kind, version) &&
            std::find(present.begin(), present.end(), version) == present.end()) {
            present.push_back(version);
        }
    }
    if (present.empty()) {
        PyErr_Format(PyExc_ValueError,
                     "argument 'version': no row holds a version of '%s'; name the table's versions with versions=",
                     std::string(call.kind).c_str());
        return false;
    }
    return layouts_of(call.kind, present, call.layouts);
}

// The decoded columns' schema: the layout's, or the merged one of rows of several versions.
Batch decoded_schema(Call& call, const ColumnInput& input, const ColumnInput& version_input) {
    if (!call.per_row) return arrow::typed::schema_batch(call.layouts.front(), call.flavor);
    const arrow::ChainedVersions& versions = *versions_of(call, input, version_input);
    std::size_t rows = 0;
    for (const arrow::TextColumn& column : input.imported().columns()) rows += column.size();
    if (call.row_versions != nullptr && versions.size() != rows) {
        PyErr_Format(PyExc_ValueError, "argument 'version': %zu versions for %zu rows", versions.size(), rows);
        return nullptr;
    }
    // The input is read whole before decoding, a stream's too, so its versions are known here.
    if (call.layouts.empty() && !layouts_present(call, versions)) return nullptr;
    arrow::typed::MixedSchema merged =
        arrow::typed::mixed_schema(call.layouts, call.flavor, call.row_versions != nullptr);
    if (!merged.schema) PyErr_SetString(PyExc_ValueError, merged.conflict.c_str());
    return merged.schema;
}

}  // namespace

PyObject* parse_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, table_signature, args, nargs, kwnames, Method::parse_table, call)) return nullptr;
    ColumnInput version_input("version", arrow::ImportedColumns::Holds::versions);
    if (call.row_versions != nullptr && !version_input.take(call.row_versions)) return nullptr;

    // One sequence of rows decoded: `first` the number of its first row among all the rows.
    const auto decode_rows = [&](const ColumnInput& input, const batch::RowTexts& rows, std::size_t first,
                                 const std::function<bool()>& keep_going, std::vector<Batch>& batches) {
        if (!call.per_row) {
            return arrow::typed::decode_table(
                {.layout = call.layouts.front(), .flavor = call.flavor, .threads = call.threads, .strict = call.strict},
                rows, keep_going, batches);
        }
        return arrow::typed::decode_mixed_table({.layouts = call.layouts,
                                                 .flavor = call.flavor,
                                                 .threads = call.threads,
                                                 .strict = call.strict,
                                                 .versions = versions_of(call, input, version_input),
                                                 .first_version = first,
                                                 .version_column = call.row_versions != nullptr},
                                                rows, keep_going, batches);
    };
    const auto decode = [&](const ColumnInput& input, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        const auto columns = input.imported().columns();
        // Without kept columns, which are sliced from one array, the arrays are one sequence.
        if (input.imported().kept_fields().empty()) {
            return decode_rows(input, arrow::ChainedTexts(columns), 0, keep_going, batches);
        }
        std::size_t first = 0;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::size_t first_batch = batches.size();
            if (!decode_rows(input, columns[column], first, keep_going, batches)) return false;
            first += columns[column].size();
            std::int64_t first_row = 0;
            for (std::size_t at = first_batch; at < batches.size(); ++at) {
                const std::int64_t rows = batches[at]->length;
                batches[at] = arrow::with_kept_fields(std::move(batches[at]), kept_fields(input, column), first_row);
                first_row += rows;
            }
        }
        return true;
    };
    const auto schema_of = [&](const ColumnInput& input) -> Batch {
        Batch decoded = decoded_schema(call, input, version_input);
        return decoded ? with_kept_schema(std::move(decoded), input) : nullptr;
    };
    return decode_column(call, decode, ResultKind::table, ResultKind::table, schema_of);
}

}  // namespace velunda::binding
