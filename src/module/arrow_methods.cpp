// parse_arrow, parse_table and arrow_schema: one opening (arguments, kind and layout, threads and
// flavor), then an Arrow text column read in place through the C Data Interface and decoded on
// the batch core while the interpreter lock is released, into one result type.

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "arrow/output/json_column.hpp"
#include "arrow/output/kept.hpp"
#include "arrow/typed/table.hpp"
#include "module/arrow_input.hpp"
#include "module/arrow_results.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

namespace {

using arrow::Batch;
using arrow::typed::Flavor;

constexpr const char* arrow_parameters[] = {"kind", "version", "column", "threads", "strict", "payload"};
constexpr Signature arrow_signature{"BinaryParser.parse_arrow()", arrow_parameters, 3, 6};
constexpr const char* table_parameters[] = {"kind", "version", "column", "threads", "flavor", "strict", "payload"};
constexpr Signature table_signature{"BinaryParser.parse_table()", table_parameters, 3, 7};
constexpr const char* schema_parameters[] = {"kind", "version", "flavor"};
constexpr Signature schema_signature{"BinaryParser.arrow_schema()", schema_parameters, 2, 3};

bool read_flavor(PyObject* object, Flavor& flavor) {
    if (object == nullptr) return true;
    std::string_view text;
    if (!read_text(object, "flavor", text)) return false;
    if (text == "arrow" || text == "spark") {
        flavor = text == "arrow" ? Flavor::arrow : Flavor::spark;
        return true;
    }
    PyErr_Format(PyExc_ValueError, "flavor must be 'arrow' or 'spark', not %R", object);
    return false;
}

// What an Arrow method's arguments say.
struct Call {
    PyObject* bound[7] = {};
    PyObject* column = nullptr;
    arrow::FieldNames fields;
    PyObject* row_versions = nullptr;  // per-row versions given as a column of their own
    std::string_view kind;
    std::uint64_t version = 0;
    unsigned threads = 1;
    Flavor flavor = Flavor::arrow;
    bool strict = false;
    Layout layout{};
};

// The opening every Arrow method shares: the arguments bound and read in the signature's order,
// then the kind (unknown: raised as parse raises it) and, for the typed methods, the layout (a
// version the family lacks is raised at once, since a table has no schema to fill).
bool open_call(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               bool typed, Call& call) {
    bool per_row = false;
    if (!begin_call(self, signature, args, nargs, kwnames, call.bound, call.kind, call.version, &per_row)) return false;
    if (per_row && typed) {
        // A table's schema is one layout's: rows of several versions are decoded apart.
        PyErr_Format(PyExc_TypeError,
                     "argument 'version': %s takes one version, an int, not '%s'; decode the rows of each version "
                     "apart, or use parse_arrow for rows that carry their own",
                     signature.display_name, type_name(call.bound[1]).c_str());
        return false;
    }
    if (per_row && PyUnicode_Check(call.bound[1])) {
        std::string_view name;
        if (!read_text(call.bound[1], "version", name)) return false;
        call.fields.version = name;
    } else if (per_row) {
        call.row_versions = call.bound[1];
    }
    for (Py_ssize_t at = 2; at < signature.total; ++at) {
        const std::string_view name = signature.names[at];
        if (name == "column") call.column = call.bound[at];
        if (name == "payload" && call.bound[at] != nullptr && call.bound[at] != Py_None) {
            std::string_view payload;
            if (!read_text(call.bound[at], "payload", payload)) return false;
            call.fields.payload = payload;
        }
        if (name == "threads" && !read_threads(call.bound[at], call.threads)) return false;
        if (name == "flavor" && !read_flavor(call.bound[at], call.flavor)) return false;
        if (name == "strict" && !read_flag(call.bound[at], "strict", call.strict)) return false;
    }
    if (!is_known_kind(call.kind)) {
        raise_unknown_kind(call.kind, call.version);
        return false;
    }
    if (!typed) return true;
    const std::optional<Layout> layout = find_layout(call.kind, call.version);
    if (!layout) {
        raise_parse_error(Status::failed,
                          Error{.kind = Error::Kind::ProtocolVersionNotSupported, .version = call.version}, call.kind,
                          call.version);
        return false;
    }
    call.layout = *layout;
    return true;
}

using DecodeColumns =
    std::function<bool(const ColumnInput& input, const std::function<bool()>& keep_going, std::vector<Batch>& batches)>;
using SchemaOf = std::function<Batch(const ColumnInput& input)>;

// Takes the call's column over and decodes it with the interpreter lock released; the result
// made of the batches, or nullptr with the exception set (a stop: what keep_going saw).
PyObject* decode_column(const Call& call, const DecodeColumns& decode, ResultKind kind, ResultKind chunked_kind,
                        const SchemaOf& schema_of) {
    ColumnInput input;
    if (!input.take(call.column, call.fields)) return nullptr;
    return guarded([&]() -> PyObject* {
        const Batch schema = schema_of(input);
        if (!schema) return nullptr;
        std::vector<Batch> batches;
        bool decoded = false;
        {
            WithoutInterpreterLock unlocked;
            const std::function<bool()> keep_going = [&] { return unlocked.keep_going(); };
            decoded = decode(input, keep_going, batches);
        }
        const bool from_stream = input.imported().from_stream();
        input.release();
        if (!decoded) {
            WithoutInterpreterLock::report_stop();
            return nullptr;
        }
        return new_arrow_result(from_stream ? chunked_kind : kind, schema, std::move(batches));
    });
}

arrow::KeptFields kept_fields(const ColumnInput& input, std::size_t column) {
    const arrow::ImportedColumns& imported = input.imported();
    return {.holder = input.share(),
            .schema = &imported.schema(),
            .array = column < imported.arrays().size() ? &imported.arrays()[column] : nullptr,
            .fields = imported.kept_fields()};
}

// The layout's table schema after the kept fields; nullptr with a ValueError when a kept field
// has the name of a decoded one.
Batch table_schema(const Call& call, const ColumnInput& input) {
    Batch decoded = arrow::typed::schema_batch(call.layout, call.flavor);
    const arrow::ImportedColumns& imported = input.imported();
    for (const std::int64_t field : imported.kept_fields()) {
        const char* name = imported.schema().children[field]->name;
        for (const arrow::Column& column : decoded->children) {
            if (name != nullptr && column.name == name) {
                PyErr_Format(PyExc_ValueError,
                             "argument 'column': its field '%s' would be kept beside the decoded column of that "
                             "name; rename or drop it first",
                             name);
                return nullptr;
            }
        }
    }
    if (imported.kept_fields().empty()) return decoded;
    return arrow::with_kept_fields(std::move(decoded), kept_fields(input, SIZE_MAX), 0);
}

}  // namespace

PyObject* parse_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, arrow_signature, args, nargs, kwnames, false, call)) return nullptr;
    // Versions of their own: a column of the input, or a column beside it.
    ColumnInput version_input("version", arrow::ImportedColumns::Holds::versions);
    if (call.row_versions != nullptr && !version_input.take(call.row_versions)) return nullptr;
    const auto decode = [&](const ColumnInput& input, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        arrow::JsonColumnCall column_call{
            .kind = call.kind, .version = call.version, .threads = call.threads, .strict = call.strict};
        if (input.imported().has_versions()) column_call.versions = &input.imported().versions();
        if (call.row_versions != nullptr) column_call.versions = &version_input.imported().versions();
        for (const arrow::TextColumn& rows : input.imported().columns()) {
            Batch decoded = arrow::decode_json_column(column_call, rows, keep_going);
            if (!decoded) return false;
            column_call.first_version += rows.size();
            batches.push_back(std::move(decoded));
        }
        return true;
    };
    const auto schema_of = [&](const ColumnInput& input) -> Batch {
        std::size_t rows = 0;
        for (const arrow::TextColumn& column : input.imported().columns()) rows += column.size();
        const std::size_t versions = version_input.imported().versions().size();
        if (call.row_versions != nullptr && versions != rows) {
            PyErr_Format(PyExc_ValueError, "argument 'version': %zu versions for %zu rows", versions, rows);
            return nullptr;
        }
        return arrow::json_column_schema();
    };
    return decode_column(call, decode, ResultKind::column, ResultKind::chunked_column, schema_of);
}

PyObject* parse_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, table_signature, args, nargs, kwnames, true, call)) return nullptr;
    const arrow::typed::TableCall table{
        .layout = call.layout, .flavor = call.flavor, .threads = call.threads, .strict = call.strict};
    const auto decode = [&](const ColumnInput& input, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        const auto columns = input.imported().columns();
        // Without kept columns, which are sliced from one array, the arrays are one sequence.
        if (input.imported().kept_fields().empty()) {
            return arrow::typed::decode_table(table, arrow::ChainedTexts(columns), keep_going, batches);
        }
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::size_t first_batch = batches.size();
            if (!arrow::typed::decode_table(table, columns[column], keep_going, batches)) return false;
            if (input.imported().kept_fields().empty()) continue;
            std::int64_t first_row = 0;
            for (std::size_t at = first_batch; at < batches.size(); ++at) {
                const std::int64_t rows = batches[at]->length;
                batches[at] = arrow::with_kept_fields(std::move(batches[at]), kept_fields(input, column), first_row);
                first_row += rows;
            }
        }
        return true;
    };
    return decode_column(call, decode, ResultKind::table, ResultKind::table,
                         [&](const ColumnInput& input) { return table_schema(call, input); });
}

PyObject* arrow_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, schema_signature, args, nargs, kwnames, true, call)) return nullptr;
    return guarded(
        [&] { return new_arrow_result(ResultKind::schema, arrow::typed::schema_batch(call.layout, call.flavor), {}); });
}

}  // namespace velunda::binding
