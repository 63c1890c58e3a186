/*
 * Defines the Python result types that the Arrow methods return, and their Arrow PyCapsule
 * exports. All of them share one object layout: heap-owned batches, a schema batch, a row count
 * and, for a table read from a stream, a batch source. The types differ only in their export
 * methods, length and schema getter, which are picked from result_types in ResultKind order.
 * create_arrow_result_types must run before new_arrow_result, which looks the type up by kind. A
 * streamed table's source is handed to the first __arrow_c_stream__ call, and the table cannot be
 * exported again after that.
 */
#include "module/arrow_results.hpp"

#include <array>
#include <memory>
#include <utility>

#include "arrow/input/type_name.hpp"
#include "module/capsules.hpp"

namespace velunda::binding {

namespace {

// The pointers after the header are owned by the object: new_arrow_result sets each of them right
// after allocation, and result_dealloc deletes them.
struct ResultObject {
    PyObject_HEAD std::vector<arrow::Batch>* batches;
    arrow::Batch* schema_of;
    Py_ssize_t rows;
    arrow::BatchSource* source;  // a streamed table's, until it is read
    bool read;                   // a streamed table that was
};

// The cast holds because every result type is created with sizeof(ResultObject) as its basic size.
const ResultObject& fields_of(PyObject* self) { return *reinterpret_cast<ResultObject*>(self); }

PyObject* export_schema(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        auto schema = std::make_unique<ArrowSchema>();
        // Each call exports a fresh ArrowSchema; the capsule owns it, and the capsule's destructor
        // frees it.
        arrow::export_schema(**fields_of(self).schema_of, schema.get());
        return owning_capsule(std::move(schema), "arrow_schema", schema_capsule_destructor);
    });
}

PyObject* export_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!accept_requested_schema(args, kwargs, "|O:__arrow_c_stream__")) return nullptr;
    auto& fields = *reinterpret_cast<ResultObject*>(self);
    // Once the source has been handed out, the object has nothing left to stream.
    if (fields.read) {
        PyErr_SetString(PyExc_ValueError,
                        "this table was read already: a table decoded from a stream is decoded as it is read, once "
                        "(collect it with pyarrow.table(result) to read it again)");
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        auto stream = std::make_unique<ArrowArrayStream>();
        if (fields.source != nullptr) {
            // std::exchange clears the field before the export, so a later call sees read and
            // dealloc does not delete the source that the stream now owns.
            std::unique_ptr<arrow::BatchSource> source(std::exchange(fields.source, nullptr));
            fields.read = true;
            arrow::export_stream(*fields.schema_of, std::move(source), stream.get());
        } else {
            // Results that did not come from a stream export their stored batches, and can be
            // exported any number of times.
            arrow::export_stream(*fields.schema_of, *fields.batches, stream.get());
        }
        return owning_capsule(std::move(stream), "arrow_array_stream", stream_capsule_destructor);
    });
}

// The one array of a result made from one array, or from a stream of at most one:
// (schema capsule, array capsule).
PyObject* export_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!accept_requested_schema(args, kwargs, "|O:__arrow_c_array__")) return nullptr;
    const ResultObject& fields = fields_of(self);
    // A single-array export fits only one batch; e.g. a stream input of three chunks gives three
    // batches and this error.
    if (fields.batches->size() > 1) {
        PyErr_Format(PyExc_TypeError,
                     "this column has %zu chunks, one per chunk of its input: read it as a chunked array "
                     "(pyarrow.chunked_array(result)), or combine the input's chunks first",
                     fields.batches->size());
        return nullptr;
    }
    // The schema is exported first; if the array export then fails, Owned drops the schema
    // capsule.
    const Owned schema(export_schema(self, nullptr));
    if (!schema) return nullptr;
    const Owned array(guarded([&]() -> PyObject* {
        auto exported = std::make_unique<ArrowArray>();
        // With no batches, such as an empty stream, the array is exported from the schema batch.
        arrow::export_array(fields.batches->empty() ? *fields.schema_of : fields.batches->front(), exported.get());
        return owning_capsule(std::move(exported), "arrow_array", array_capsule_destructor);
    }));
    return array ? PyTuple_Pack(2, schema.get(), array.get()) : nullptr;
}

Py_ssize_t result_length(PyObject* self) { return fields_of(self).rows; }

// The type's short name, the row count where it has one, then a field a line as pyarrow prints
// them.
PyObject* result_repr(PyObject* self) {
    const ResultObject& fields = fields_of(self);
    return guarded([&]() -> PyObject* {
        std::string text = "<";
        text +=
            std::string_view(Py_TYPE(self)->tp_name).substr(std::string_view(Py_TYPE(self)->tp_name).rfind('.') + 1);
        // Types whose length slot was removed show no row count; e.g. a DecodedTableStream.
        if (Py_TYPE(self)->tp_as_sequence != nullptr && Py_TYPE(self)->tp_as_sequence->sq_length != nullptr) {
            // e.g. "DecodedColumn: 1 row" but "DecodedColumn: 2 rows".
            text += ": " + std::to_string(fields.rows) + (fields.rows == 1 ? " row" : " rows");
        }
        // The schema is exported only to read the field names and types, and it is released once
        // the text is built.
        ArrowSchema schema{};
        arrow::export_schema(**fields.schema_of, &schema);
        for (std::int64_t at = 0; at < schema.n_children; ++at) {
            text += '\n';
            text += schema.children[at]->name;
            text += ": ";
            text += arrow::type_name(*schema.children[at]);
        }
        schema.release(&schema);
        return utf8_str(text + ">");
    });
}

// A result's schema, as arrow_schema gives one.
PyObject* result_schema(PyObject* self, void*) {
    // A new schema-kind result built around this result's schema batch, with no batches.
    return new_arrow_result(ResultKind::schema, *fields_of(self).schema_of, {});
}

void result_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* fields = reinterpret_cast<ResultObject*>(self);
    // Frees what new_arrow_result took out of its unique_ptrs; source is null once a stream has
    // taken it.
    delete fields->batches;
    delete fields->schema_of;
    delete fields->source;
    type->tp_free(self);
    // Each instance of a heap type holds a reference to that type, which is dropped here.
    Py_DECREF(type);
}

template <class Function>
PyCFunction as_method(Function function) noexcept {
    // Cast through void(*)() so the differing signatures convert to PyCFunction; Python calls each
    // function with the signature its flags declare.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

const PyMethodDef array_method{"__arrow_c_array__", as_method(export_array), METH_VARARGS | METH_KEYWORDS,
                               "__arrow_c_array__($self, requested_schema=None)\n--\n\n"};
const PyMethodDef stream_method{"__arrow_c_stream__", as_method(export_stream), METH_VARARGS | METH_KEYWORDS,
                                "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"};
const PyMethodDef schema_method{"__arrow_c_schema__", export_schema, METH_NOARGS, "__arrow_c_schema__($self)\n--\n\n"};
const PyMethodDef end_of_methods{nullptr, nullptr, 0, nullptr};

// Both column kinds export as an array and as a stream.
PyMethodDef column_methods[] = {array_method, stream_method, end_of_methods};
PyMethodDef chunked_column_methods[] = {array_method, stream_method, end_of_methods};

// One getter serves every type that keeps its schema slot.
PyGetSetDef result_getset[] = {
    {"schema", result_schema, nullptr, "The Arrow schema of the result, as BinaryParser.arrow_schema() gives one.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef table_methods[] = {stream_method, schema_method, end_of_methods};
PyMethodDef schema_methods[] = {schema_method, end_of_methods};
PyMethodDef table_stream_methods[] = {stream_method, schema_method, end_of_methods};

struct ResultType {
    const char* name;
    const char* doc;
    PyMethodDef* methods;
    bool has_length;
    bool has_schema = true;
    PyTypeObject* type = nullptr;
};

// In ResultKind's order.
std::array<ResultType, 5> result_types{{
    {"velunda_binary_parser.DecodedColumn",
     "A column decoded by BinaryParser.parse_arrow(): struct<json: large_string, error: string, "
     "error_offset: int64, error_path: string>.",
     column_methods, true},
    {"velunda_binary_parser.DecodedChunkedColumn",
     "A chunked column decoded by BinaryParser.parse_arrow(): a stream of struct<json: large_string, "
     "error: string, error_offset: int64, error_path: string>.",
     chunked_column_methods, true},
    {"velunda_binary_parser.DecodedTable",
     "A table decoded by BinaryParser.parse_table(): a stream of typed record batches, one per decoded chunk.",
     table_methods, true},
    {"velunda_binary_parser.TableSchema", "The Arrow schema of a layout's table, from BinaryParser.arrow_schema().",
     schema_methods, false, false},
    {"velunda_binary_parser.DecodedTableStream",
     "A table decoded by BinaryParser.parse_table() from a stream: a stream of typed record batches, decoded as it "
     "is read, once.",
     table_stream_methods, false},
}};

PyTypeObject* create_type(const ResultType& result) {
    // The order of these slots is fixed, because the entries at indices 4 and 5 are cleared below
    // by position.
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
        {Py_tp_methods, result.methods},
        {Py_tp_doc, const_cast<char*>(result.doc)},
        {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
        {Py_tp_getset, result_getset},
        {Py_sq_length, reinterpret_cast<void*>(result_length)},
        {0, nullptr},
    };
    // A schema has neither length nor schema; a stream's length is known only once it is read.
    if (!result.has_length) slots[5] = {0, nullptr};
    // A {0, nullptr} entry ends the slot list, so clearing an entry also drops the slots after it;
    // TableSchema clears both.
    if (!result.has_schema) slots[4] = {0, nullptr};
    // Results are made only by the methods: no constructor.
    PyType_Spec spec = {result.name, sizeof(ResultObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace

PyObject* new_arrow_result(ResultKind kind, arrow::Batch schema_of, std::vector<arrow::Batch> batches) {
    // The type is indexed in ResultKind order; it is null until create_arrow_result_types has
    // succeeded.
    PyTypeObject* type = result_types[static_cast<std::size_t>(kind)].type;
    // Kept in unique_ptrs so a failed allocation below frees them.
    auto owned_batches = std::make_unique<std::vector<arrow::Batch>>(std::move(batches));
    auto owned_schema = std::make_unique<arrow::Batch>(std::move(schema_of));
    Py_ssize_t rows = 0;
    // The row count is the sum of the batch lengths; e.g. batches of 4 and 3 rows give a length of
    // 7.
    for (const arrow::Batch& batch : *owned_batches) rows += static_cast<Py_ssize_t>(batch->length);
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return nullptr;
    auto* fields = reinterpret_cast<ResultObject*>(object);
    fields->batches = owned_batches.release();
    fields->schema_of = owned_schema.release();
    fields->rows = rows;
    fields->source = nullptr;
    fields->read = false;
    return object;
}

PyObject* new_arrow_stream_result(arrow::Batch schema_of, std::unique_ptr<arrow::BatchSource> source) {
    PyObject* object = new_arrow_result(ResultKind::table_stream, std::move(schema_of), {});
    // The source is attached only after allocation succeeds; otherwise its unique_ptr frees it.
    if (object != nullptr) reinterpret_cast<ResultObject*>(object)->source = source.release();
    return object;
}

bool create_arrow_result_types() {
    for (ResultType& result : result_types) {
        // Types that were already made are kept, so a later call after a failure creates only the
        // missing ones.
        if (result.type == nullptr) result.type = create_type(result);
        if (result.type == nullptr) return false;
    }
    return true;
}

}  // namespace velunda::binding
