/*
 * Takes an Arrow column over from a Python object through the PyCapsule interface.
 * ColumnInput::take looks for __arrow_c_array__ first and then __arrow_c_stream__, calls the one
 * it finds and checks the capsules it returns. It then hands their C structs to ImportedColumns
 * and raises any ColumnProblem that comes back as a Python exception. A lookup that raises
 * anything but AttributeError stops the search instead of being hidden. release frees the import
 * only when no result shares it, and keeps a pending exception intact while the producer's release
 * callbacks run.
 */
#include "module/arrow_input.hpp"

namespace velunda::binding {

namespace {

// A text-type problem raises TypeError and every other problem raises ValueError; it always
// returns false, so callers can return its result directly.
bool raise_column_problem(const arrow::ColumnProblem& problem, const char* input) {
    PyObject* type = problem.kind == arrow::ColumnProblem::Kind::not_text ? PyExc_TypeError : PyExc_ValueError;
    PyErr_SetString(type, column_problem_message(problem, input).c_str());
    return false;
}

// column.<name>, or nullptr with no exception set when it has no such attribute; any other
// exception of the lookup (a KeyboardInterrupt, a MemoryError, a property that raised) stands.
PyObject* optional_attribute(PyObject* column, const char* name) {
    PyObject* value = PyObject_GetAttrString(column, name);
    // Only AttributeError is cleared, so an absent attribute gives nullptr with no error, while a
    // lookup that raised gives nullptr with the error still set; callers tell the two apart with
    // PyErr_Occurred.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return value;
}

// Calls the export method; its own exceptions stand as they are.
PyObject* call_export(PyObject* method, const char* name, const char* argument) {
    // The attribute may be plain data; checking here raises a TypeError that names the argument
    // and the method.
    if (!PyCallable_Check(method)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': its %s is a '%s' object, not a method", argument, name,
                     type_name(method).c_str());
        return nullptr;
    }
    return PyObject_CallNoArgs(method);
}

template <class Struct>
Struct* capsule_pointer(PyObject* capsule, const char* name, const char* argument) {
    // PyCapsule_IsValid checks both that this is a capsule and that it has the expected name, so a
    // capsule of the wrong kind is rejected before its pointer is cast.
    if (!PyCapsule_IsValid(capsule, name)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': its Arrow export is not a '%s' capsule", argument, name);
        return nullptr;
    }
    return static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
}

bool take_array(arrow::ImportedColumns& imported, PyObject* method, const arrow::FieldNames& names,
                const char* argument) {
    Owned pair(call_export(method, "__arrow_c_array__", argument));
    if (!pair) return false;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        PyErr_Format(PyExc_TypeError, "argument '%s': __arrow_c_array__() did not return a pair of capsules", argument);
        return false;
    }
    auto* schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema", argument);
    // The array capsule is checked only after the schema capsule passed, so only one exception is
    // ever set; a null array then covers both failures.
    auto* array = schema != nullptr
                      ? capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array", argument)
                      : nullptr;
    if (array == nullptr) return false;
    auto problem = imported.take_array(*schema, *array, names);
    pair.reset();  // the capsules' destructors run before any exception is set
    return problem ? raise_column_problem(*problem, argument) : true;
}

bool take_stream(arrow::ImportedColumns& imported, PyObject* method, const arrow::FieldNames& names,
                 const char* argument, bool lazily) {
    Owned capsule(call_export(method, "__arrow_c_stream__", argument));
    if (!capsule) return false;
    auto* stream = capsule_pointer<ArrowArrayStream>(capsule.get(), "arrow_array_stream", argument);
    if (stream == nullptr) return false;
    // With lazily, only the stream's schema is read now; its arrays are read later, a window at a
    // time.
    auto problem = lazily ? imported.open_stream(*stream, names) : imported.take_stream(*stream, names);
    // As with the array pair, the capsule is dropped before any problem is raised.
    capsule.reset();
    return problem ? raise_column_problem(*problem, argument) : true;
}

}  // namespace

std::string column_problem_message(const arrow::ColumnProblem& problem, const char* argument) {
    std::string message = "argument '";
    // The problem may name its own argument; otherwise the method's argument is used, giving e.g.
    // "argument 'column': ...".
    message.append(problem.argument != nullptr ? problem.argument : argument);
    message.append("': ");
    message.append(problem.message);
    return message;
}

bool ColumnInput::take(PyObject* column, arrow::FieldNames names, bool lazily) {
    // The array form is tried before the stream form, so an object that exports both is read as
    // one array.
    if (const Owned method{optional_attribute(column, "__arrow_c_array__")}) {
        return take_array(*imported_, method.get(), names, argument_);
    }
    // An error here means the lookup raised something other than AttributeError, and it must
    // propagate rather than be replaced by the type error below.
    if (PyErr_Occurred()) return false;
    if (const Owned method{optional_attribute(column, "__arrow_c_stream__")}) {
        return take_stream(*imported_, method.get(), names, argument_, lazily);
    }
    if (PyErr_Occurred()) return false;
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': '%s' object is not an Arrow column (it has neither __arrow_c_array__ nor "
                 "__arrow_c_stream__)",
                 argument_, type_name(column).c_str());
    return false;
}

void ColumnInput::release() {
    if (imported_.use_count() != 1) return;  // shared with a result's kept fields, which release it
    // The producer's callbacks may run Python code, so while the thread is ending they are not
    // called, and the import is abandoned instead.
    if (thread_is_ending()) {
        imported_->abandon();
        return;
    }
    // The pending exception is set aside so the callbacks run with none set; it is restored
    // afterwards, even if a callback raised.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    imported_->release();
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);  // a release callback's own error
    PyErr_Restore(type, value, traceback);
}

}  // namespace velunda::binding
