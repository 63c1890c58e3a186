#pragma once

// What the Arrow methods share: their arguments read in one opening, one way from an Arrow input
// decoded at once to a result, and the typed schemas.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/output/kept.hpp"
#include "arrow/typed/builder.hpp"
#include "module/arrow_input.hpp"
#include "module/arrow_results.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

// What an Arrow method's arguments say.
struct Call {
    PyObject* bound[8] = {};
    PyObject* column = nullptr;
    arrow::FieldNames fields;          // the payload field named, and the version field
    bool per_row = false;              // rows carry their own version
    PyObject* row_versions = nullptr;  // per-row versions given as a column of their own
    PyObject* versions = nullptr;      // versions=: the set a table of several versions is made for
    std::string_view kind;
    std::uint64_t version = 0;
    unsigned threads = 1;
    arrow::typed::Flavor flavor = arrow::typed::Flavor::arrow;
    bool strict = false;
    std::vector<Layout> layouts;  // a table's: one, or for rows of several versions, ascending
};

enum class Method : std::uint8_t { parse_arrow, parse_table, arrow_schema };

// The opening every Arrow method shares: the arguments bound and read in the signature's order,
// then the kind (unknown: raised as parse raises it) and, for the typed methods, the layouts (a
// version the family lacks is raised at once, since a table has no schema to fill). False with
// the exception set.
bool open_call(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               Method method, Call& call);

// The layouts of `versions`, ascending and each once; false with parse's ValueError for a
// version the family lacks.
bool layouts_of(std::string_view kind, std::vector<std::uint64_t> versions, std::vector<Layout>& layouts);

using DecodeColumns = std::function<bool(const ColumnInput& input, const std::function<bool()>& keep_going,
                                         std::vector<arrow::Batch>& batches)>;

// Decodes the input taken over, whole, with the interpreter lock released, then releases it; the
// result of `kind` made of the batches, or nullptr with the exception set (a stop: what
// keep_going saw).
PyObject* decode_at_once(ColumnInput& input, const DecodeColumns& decode, const arrow::Batch& schema, ResultKind kind);

// A typed table's schema: of its one layout, or of several merged (with `version` first where
// the versions came apart from the input); nullptr with a ValueError when they do not merge.
arrow::Batch table_schema(std::span<const Layout> layouts, arrow::typed::Flavor flavor, bool merged,
                          bool version_column);

// "argument 'version': 3 versions for 7 rows" (`at_least`: for at least 7, a stream read so far).
std::string versions_for_rows(std::size_t versions, std::size_t rows, bool at_least = false);

// The kept fields of the input's `column`-th array (of none: the schema alone).
arrow::KeptFields kept_fields(const std::shared_ptr<const arrow::ImportedColumns>& input, std::size_t column);

// `decoded` after the input's kept fields; nullptr with a ValueError when a kept field has the
// name of a decoded one.
arrow::Batch with_kept_schema(arrow::Batch decoded, const ColumnInput& input);

}  // namespace velunda::binding
