#pragma once

// The text column an Arrow method was given, taken over from its producer through the PyCapsule
// interface: parse_arrow's and parse_table's one way in.

#include <memory>
#include <string>

#include "arrow/input/import.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

// What was taken from the column, released when done with. The producer's release callbacks may
// run Python code, so a pending exception is set aside while they run; a thread the interpreter
// is ending leaves them unreleased. Kept fields share it with the result, which then releases it
// with its last export.
class ColumnInput {
public:
    // `argument`: the parameter it came as, for messages.
    explicit ColumnInput(const char* argument = "column",
                         arrow::ImportedColumns::Holds holds = arrow::ImportedColumns::Holds::payloads)
        : argument_(argument), imported_(std::make_shared<arrow::ImportedColumns>(holds)) {}
    ColumnInput(const ColumnInput&) = delete;
    ColumnInput& operator=(const ColumnInput&) = delete;
    ~ColumnInput() { release(); }

    // Takes `column` (an object exporting __arrow_c_array__ or __arrow_c_stream__) over and opens
    // its payloads (or versions), and of a record batch the fields `names` names; false with the
    // exception set, everything taken already released. A stream is read whole, or `lazily`: its
    // schema alone, its arrays then a window at a time (ImportedColumns::read_window).
    bool take(PyObject* column, arrow::FieldNames names = {}, bool lazily = false);
    const arrow::ImportedColumns& imported() const { return *imported_; }
    // A share of what was taken: for kept fields, and for a stream read after the call.
    const std::shared_ptr<arrow::ImportedColumns>& share() const { return imported_; }
    void release();

private:
    const char* argument_;
    std::shared_ptr<arrow::ImportedColumns> imported_;
};

// The message of an input's problem, as the call raises it: "argument 'column': ...".
std::string column_problem_message(const arrow::ColumnProblem& problem, const char* argument);

}  // namespace velunda::binding
