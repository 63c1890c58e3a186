// parse_arrow, parse_table and arrow_schema: one opening (arguments, kind and layout, threads and
// flavor), then an Arrow text column read in place through the C Data Interface and decoded on
// the batch core while the interpreter lock is released, into one result type.

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "arrow/output/json_column.hpp"
#include "arrow/typed/table.hpp"
#include "module/arrow_input.hpp"
#include "module/arrow_results.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

namespace {

using arrow::Batch;
using arrow::typed::Flavor;

constexpr const char* arrow_parameters[] = {"kind", "version", "column", "threads"};
constexpr Signature arrow_signature{"BinaryParser.parse_arrow()", arrow_parameters, 3, 4};
constexpr const char* table_parameters[] = {"kind", "version", "column", "threads", "flavor"};
constexpr Signature table_signature{"BinaryParser.parse_table()", table_parameters, 3, 5};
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
    PyObject* bound[5] = {};
    PyObject* column = nullptr;
    std::string_view kind;
    std::uint64_t version = 0;
    unsigned threads = 1;
    Flavor flavor = Flavor::arrow;
    Layout layout{};
};

// The opening every Arrow method shares: the arguments bound and read in the signature's order,
// then the kind (unknown: raised as parse raises it) and, for the typed methods, the layout (a
// version the family lacks is raised at once, since a table has no schema to fill).
bool open_call(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               bool typed, Call& call) {
    if (!begin_call(self, signature, args, nargs, kwnames, call.bound, call.kind, call.version)) return false;
    for (Py_ssize_t at = 2; at < signature.total; ++at) {
        const std::string_view name = signature.names[at];
        if (name == "column") call.column = call.bound[at];
        if (name == "threads" && !read_threads(call.bound[at], call.threads)) return false;
        if (name == "flavor" && !read_flavor(call.bound[at], call.flavor)) return false;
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

using DecodeColumns = std::function<bool(std::span<const arrow::TextColumn>, const std::function<bool()>& keep_going,
                                         std::vector<Batch>& batches)>;

// Takes the call's column over and decodes it with the interpreter lock released; the result
// made of the batches, or nullptr with the exception set (a stop: what keep_going saw).
PyObject* decode_column(const Call& call, const DecodeColumns& decode, ResultKind kind, ResultKind chunked_kind,
                        const std::function<Batch()>& schema_of) {
    ColumnInput input;
    if (!input.take(call.column)) return nullptr;
    return guarded([&]() -> PyObject* {
        std::vector<Batch> batches;
        bool decoded = false;
        {
            WithoutInterpreterLock unlocked;
            const std::function<bool()> keep_going = [&] { return unlocked.keep_going(); };
            decoded = decode(input.imported().columns(), keep_going, batches);
        }
        input.release();
        if (!decoded) {
            WithoutInterpreterLock::report_stop();
            return nullptr;
        }
        return new_arrow_result(input.imported().from_stream() ? chunked_kind : kind, schema_of(), std::move(batches));
    });
}

}  // namespace

PyObject* parse_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, arrow_signature, args, nargs, kwnames, false, call)) return nullptr;
    const auto decode = [&](std::span<const arrow::TextColumn> columns, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        for (const arrow::TextColumn& rows : columns) {
            Batch decoded = arrow::decode_json_column(call.kind, call.version, rows, call.threads, keep_going);
            if (!decoded) return false;
            batches.push_back(std::move(decoded));
        }
        return true;
    };
    return decode_column(call, decode, ResultKind::column, ResultKind::chunked_column, arrow::json_column_schema);
}

PyObject* parse_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, table_signature, args, nargs, kwnames, true, call)) return nullptr;
    const auto decode = [&](std::span<const arrow::TextColumn> columns, const std::function<bool()>& keep_going,
                            std::vector<Batch>& batches) {
        return arrow::typed::decode_table(call.layout, call.flavor, columns, call.threads, keep_going, batches);
    };
    const auto schema_of = [&] { return arrow::typed::schema_batch(call.layout, call.flavor); };
    return decode_column(call, decode, ResultKind::table, ResultKind::table, schema_of);
}

PyObject* arrow_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Call call;
    if (!open_call(self, schema_signature, args, nargs, kwnames, true, call)) return nullptr;
    return guarded(
        [&] { return new_arrow_result(ResultKind::schema, arrow::typed::schema_batch(call.layout, call.flavor), {}); });
}

}  // namespace velunda::binding
