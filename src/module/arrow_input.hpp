#pragma once

// The text column an Arrow method was given, taken over from its producer through the PyCapsule
// interface: parse_arrow's and parse_table's one way in.

#include <memory>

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
    // exception set, everything taken already released.
    bool take(PyObject* column, arrow::FieldNames names = {});
    const arrow::ImportedColumns& imported() const { return *imported_; }
    // A share of what was taken, for kept fields.
    std::shared_ptr<const void> share() const { return imported_; }
    void release();

private:
    const char* argument_;
    std::shared_ptr<arrow::ImportedColumns> imported_;
};

}  // namespace velunda::binding
