// parse_arrow and arrow_schema, and the opening every Arrow method shares: arguments, kind and
// layouts, threads and flavor; then an Arrow input read in place through the C Data Interface
// and decoded on the batch core while the interpreter lock is released, into one result type.

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arrow/output/json_column.hpp"
#include "arrow/typed/table.hpp"
#include "module/arrow_call.hpp"

namespace velunda::binding {

namespace {

using arrow::Batch;
using arrow::typed::Flavor;

// open_call reads parameters by name from index 2 on, so kind and version must stay first and
// second; the slot each argument is bound to follows its place in these lists.
constexpr const char* arrow_parameters[] = {"kind", "version", "column", "threads", "strict", "payload"};
constexpr Signature arrow_signature{"BinaryParser.parse_arrow()", arrow_parameters, 3, 6};
constexpr const char* schema_parameters[] = {"kind", "version", "flavor"};
constexpr Signature schema_signature{"BinaryParser.arrow_schema()", schema_parameters, 2, 3};

// A null object means flavor was not passed, which keeps the arrow default.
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

// Raises the same error parse raises for an unsupported version, so the Arrow methods report it
// alike; it always returns false.
bool raise_unsupported(std::string_view kind, std::uint64_t version) {
    raise_parse_error(Status::failed, Error{.kind = Error::Kind::ProtocolVersionNotSupported, .version = version}, kind,
                      version);
    return false;
}

// A typed call's layouts: of its one version, of the versions named (arrow_schema's sequence,
// parse_table's versions=), or none yet (parse_table's rows name them).
bool read_layouts(Method method, Call& call) {
    PyObject* const named = call.versions;
    // Without per-row versions the call names a single version for every row, so a versions=
    // argument would contradict it.
    if (!call.per_row) {
        if (named != nullptr && named != Py_None) {
            PyErr_SetString(PyExc_ValueError,
                            "argument 'versions': names the versions of rows that carry their own; the version given "
                            "is one for every row");
            return false;
        }
        // For example, version 3 gives layouts holding just the layout of version 3, or an error
        // if the family lacks it.
        const std::optional<Layout> layout = find_layout(call.kind, call.version);
        if (!layout) return raise_unsupported(call.kind, call.version);
        call.layouts = {*layout};
        return true;
    }
    std::vector<std::uint64_t> versions;
    // For arrow_schema with per-row versions, the version argument itself is the sequence of
    // versions.
    if (method == Method::arrow_schema) {
        return read_version_list(call.bound[1], "version", versions) && layouts_of(call.kind, versions, call.layouts);
    }
    // parse_table without versions= leaves layouts empty, because the rows supply their versions
    // later.
    if (named == nullptr || named == Py_None) return true;
    return read_version_list(named, "versions", versions) && layouts_of(call.kind, versions, call.layouts);
}

}  // namespace

// versions is taken by value, so sorting it does not touch the caller's list; e.g. {5, 3, 5}
// becomes {3, 5}, giving two layouts in ascending order.
bool layouts_of(std::string_view kind, std::vector<std::uint64_t> versions, std::vector<Layout>& layouts) {
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    if (versions.empty()) {
        PyErr_SetString(PyExc_ValueError, "argument 'versions': no versions; a table is made for at least one");
        return false;
    }
    // Cleared so a reused vector keeps nothing from before; on failure it holds the layouts found
    // before the unsupported version.
    layouts.clear();
    for (const std::uint64_t version : versions) {
        const std::optional<Layout> layout = find_layout(kind, version);
        if (!layout) return raise_unsupported(kind, version);
        layouts.push_back(*layout);
    }
    return true;
}

bool open_call(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               Method method, Call& call) {
    // begin_call binds the arguments into call.bound and fills in kind, version and per_row.
    if (!begin_call(self, signature, args, nargs, kwnames, call.bound, call.kind, call.version, &call.per_row)) {
        return false;
    }
    const bool takes_a_column = method != Method::arrow_schema;
    // With per-row versions, a string names the input's field that carries each row's version; any
    // other object is a separate column of versions. arrow_schema takes no column, so neither case
    // applies to it.
    if (call.per_row && takes_a_column && PyUnicode_Check(call.bound[1])) {
        std::string_view name;
        if (!read_text(call.bound[1], "version", name)) return false;
        call.fields.version = name;
    } else if (call.per_row && takes_a_column) {
        call.row_versions = call.bound[1];
    }
    // The names are matched by text, so one loop serves all three signatures, and each reads only
    // the parameters it declares.
    for (Py_ssize_t at = 2; at < signature.total; ++at) {
        const std::string_view name = signature.names[at];
        if (name == "column") call.column = call.bound[at];
        if (name == "versions") call.versions = call.bound[at];
        // A payload of None keeps the default field name.
        if (name == "payload" && call.bound[at] != nullptr && call.bound[at] != Py_None) {
            std::string_view payload;
            if (!read_text(call.bound[at], "payload", payload)) return false;
            call.fields.payload = payload;
        }
        if (name == "threads" && !read_threads(call.bound[at], call.threads)) return false;
        if (name == "flavor" && !read_flavor(call.bound[at], call.flavor)) return false;
        if (name == "strict" && !read_flag(call.bound[at], "strict", call.strict)) return false;
    }
    // Argument errors are raised before the kind is checked; an unknown kind is raised the way
    // parse raises it.
    if (!is_known_kind(call.kind)) {
        raise_unknown_kind(call.kind, call.version);
        return false;
    }
    // parse_arrow decodes to a JSON-text column and needs no layouts, so only the typed methods
    // read them.
    return method == Method::parse_arrow || read_layouts(method, call);
}

PyObject* decode_at_once(ColumnInput& input, const DecodeColumns& decode, const Batch& schema, ResultKind kind) {
    std::vector<Batch> batches;
    bool decoded = false;
    {
        WithoutInterpreterLock unlocked;
        // The decoder polls keep_going so it can stop partway; a stop makes decode return false.
        const std::function<bool()> keep_going = [&] { return unlocked.keep_going(); };
        decoded = decode(input, keep_going, batches);
    }
    // The input is released whether or not decoding succeeded, and before the result is built.
    input.release();
    if (!decoded) {
        // report_stop sets the exception for the stop that keep_going saw.
        WithoutInterpreterLock::report_stop();
        return nullptr;
    }
    return new_arrow_result(kind, schema, std::move(batches));
}

Batch table_schema(std::span<const Layout> layouts, Flavor flavor, bool merged, bool version_column) {
    // A single layout's schema is used as it is; front() needs at least one layout.
    if (!merged) return arrow::typed::schema_batch(layouts.front(), flavor);
    arrow::typed::MixedSchema mixed = arrow::typed::mixed_schema(layouts, flavor, version_column);
    // A null merged schema comes with a conflict text, which is raised as ValueError; the null
    // batch is returned so the caller can see the failure.
    if (!mixed.schema) PyErr_SetString(PyExc_ValueError, mixed.conflict.c_str());
    return mixed.schema;
}

std::string versions_for_rows(std::size_t versions, std::size_t rows, bool at_least) {
    // For example, (3, 7, true) gives "argument 'version': 3 versions for at least 7 rows".
    return "argument 'version': " + std::to_string(versions) + " versions for " + (at_least ? "at least " : "") +
           std::to_string(rows) + " rows";
}

arrow::KeptFields kept_fields(const std::shared_ptr<const arrow::ImportedColumns>& input, std::size_t column) {
    // An index past the arrays, such as the SIZE_MAX that with_kept_schema passes, gives a
    // schema-only result whose holder keeps only the shared schema alive and whose array is null.
    const bool schema_only = column >= input->arrays().size();
    return {.holder = schema_only ? std::shared_ptr<const void>(input->shared_schema()) : input,
            .schema = &input->schema(),
            .array = schema_only ? nullptr : &input->arrays()[column],
            .fields = input->kept_fields()};
}

Batch with_kept_schema(Batch decoded, const ColumnInput& input) {
    const arrow::ImportedColumns& imported = input.imported();
    // Each kept field's name is checked against every decoded column; a kept field with a null
    // name cannot clash.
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
    // With no kept fields, the decoded batch is returned unchanged.
    if (imported.kept_fields().empty()) return decoded;
    return arrow::with_kept_fields(std::move(decoded), kept_fields(input.share(), SIZE_MAX), 0);
}

PyObject* parse_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, arrow_signature, args, nargs, kwnames, Method::parse_arrow, call)) return nullptr;
    // Versions of their own: a column of the input, or a column beside it.
    ColumnInput version_input("version", arrow::ImportedColumns::Holds::versions);
    // The version column is taken before the payload column, so its errors are raised first.
    if (call.row_versions != nullptr && !version_input.take(call.row_versions)) return nullptr;
    const auto decode = [&](const ColumnInput& input, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        arrow::JsonColumnCall column_call{
            .kind = call.kind, .version = call.version, .threads = call.threads, .strict = call.strict};
        // Versions carried by the input are used unless a separate version column was given, which
        // replaces them.
        if (input.imported().has_versions()) column_call.versions = &input.imported().versions();
        if (call.row_versions != nullptr) column_call.versions = &version_input.imported().versions();
        for (const arrow::TextColumn& rows : input.imported().columns()) {
            Batch decoded = arrow::decode_json_column(column_call, rows, keep_going);
            if (!decoded) return false;
            // first_version moves on by each chunk's row count, so each chunk reads its own part
            // of the version list; e.g. chunks of 4 and 3 rows start at 0 and 4.
            column_call.first_version += rows.size();
            batches.push_back(std::move(decoded));
        }
        return true;
    };
    ColumnInput input;
    if (!input.take(call.column, call.fields)) return nullptr;
    return guarded([&]() -> PyObject* {
        const std::size_t rows = input.imported().rows();
        const std::size_t versions = version_input.imported().versions().size();
        // The counts must match exactly; e.g. 3 versions for 7 rows raises "argument 'version': 3
        // versions for 7 rows".
        if (call.row_versions != nullptr && versions != rows) {
            PyErr_SetString(PyExc_ValueError, versions_for_rows(versions, rows).c_str());
            return nullptr;
        }
        // A stream input gives a chunked column and an array input gives a plain column.
        const ResultKind kind = input.imported().from_stream() ? ResultKind::chunked_column : ResultKind::column;
        return decode_at_once(input, decode, arrow::json_column_schema(), kind);
    });
}

PyObject* arrow_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, schema_signature, args, nargs, kwnames, Method::arrow_schema, call)) return nullptr;
    return guarded([&]() -> PyObject* {
        // The schemas are merged only when there are several layouts, and with no version column
        // because this call has no input.
        Batch schema = table_schema(call.layouts, call.flavor, call.layouts.size() > 1, false);
        return schema ? new_arrow_result(ResultKind::schema, std::move(schema), {}) : nullptr;
    });
}

}  // namespace velunda::binding
