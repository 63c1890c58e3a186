// Rows of several versions in one table. Where the versions hold each field in one type, every
// row is written once into the table's columns; otherwise each chunk's rows go to their own
// version's columns, then are picked, in row order, into one batch of the merged schema.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/output/merge.hpp"
#include "arrow/typed/table.hpp"
#include "arrow/typed/table_visitor.hpp"
#include "batch/stages.hpp"

namespace velunda::arrow::typed {

namespace {

constexpr std::size_t failure_columns = 3;  // error, error_offset, error_path

// A layout's schema without its failure columns, which the merged schema puts last.
Batch fields_only(const Layout& layout, Flavor flavor) {
    auto schema = std::const_pointer_cast<Column>(schema_batch(layout, flavor));  // made here, not shared
    schema->children.resize(schema->children.size() - failure_columns);
    return schema;
}

// The fields of every layout merged, then the failure columns; or why they do not merge.
MixedSchema merged_fields(std::span<const Layout> layouts, Flavor flavor) {
    std::vector<Batch> schemas;
    for (const Layout& layout : layouts) schemas.push_back(fields_only(layout, flavor));
    MergedSchema merged = merge_schemas(schemas);
    if (merged.conflict) {
        const MergeConflict& conflict = *merged.conflict;
        return {nullptr, "versions " + std::to_string(layouts[conflict.first].version) + " and " +
                             std::to_string(layouts[conflict.second].version) + " of '" +
                             std::string(layouts.front().family->kind) + "' hold field '" + conflict.path +
                             "' in types that do not merge; decode them apart"};
    }
    auto schema = std::const_pointer_cast<Column>(merged.schema);
    ErrorColumns failures;
    failures.finish(schema->children);
    return {schema, {}};
}

// The rows of one chunk: each to its version's visitor, and where it went.
class MixedVisitor final : public batch::RowVisitor {
public:
    MixedVisitor(const MixedTableCall& call, std::vector<std::unique_ptr<TableRows>>& rows,
                 std::vector<std::vector<Batch>>& batches)
        : call_(call), batches_(batches) {
        for (std::size_t at = 0; at < rows.size(); ++at) visitors_.emplace_back(*rows[at], batches[at], call.strict);
    }

    void payload(std::size_t row, const batch::Payload& payload) override {
        const auto& layouts = call_.layouts;
        const auto found = std::find_if(layouts.begin(), layouts.end(),
                                        [&](const Layout& layout) { return layout.version == payload.version; });
        note_version(payload.version);
        if (found != layouts.end()) {
            // Columns written once serve every version; else each version has its own.
            to(visitors_.size() == 1 ? 0 : static_cast<std::size_t>(found - layouts.begin())).payload(row, payload);
        } else if (find_layout(payload.kind, payload.version)) {
            to(0).unreadable(row, not_in_set(payload.version), {});
        } else {
            to(0).payload(row, payload);  // fails as parse fails: no such version (or bad base64 first)
        }
        placed();
    }
    void absent(std::size_t row) override {
        note_version(std::nullopt);
        to(0).absent(row);
        placed();
    }
    void unreadable(std::size_t row, std::string problem, std::string_view members) override {
        note_version(std::nullopt);
        to(0).unreadable(row, std::move(problem), members);
        placed();
    }

    // The chunk's batches: every version's rows cut, then picked in row order.
    void finish(const Column& fields, std::vector<Batch>& out) {
        for (TableVisitor& visitor : visitors_) visitor.cut();
        if (batches_.size() == 1) {  // one version: its batches are the table's, in row order
            std::size_t first = 0;
            for (Batch& batch : batches_.front()) {
                const auto rows = static_cast<std::size_t>(batch->length);
                out.push_back(with_versions(std::move(batch), first, rows));
                first += rows;
            }
            batches_.front().clear();
            return;
        }
        std::vector<const Column*> sources;
        std::vector<std::size_t> first_source;
        for (const std::vector<Batch>& group : batches_) {
            first_source.push_back(sources.size());
            for (const Batch& batch : group) sources.push_back(batch.get());
        }
        std::vector<Run> runs;
        for (const Place& place : places_) {
            const auto source = static_cast<std::uint32_t>(first_source[place.group] + place.batch);
            const auto row = static_cast<std::uint32_t>(place.row);
            if (!runs.empty() && runs.back().source == source && runs.back().first + runs.back().count == row) {
                ++runs.back().count;
            } else {
                runs.push_back({source, row, 1});
            }
        }
        emit(fields, sources, runs, 0, out);
        for (std::vector<Batch>& group : batches_) group.clear();
    }

private:
    struct Place {
        std::size_t group;
        std::size_t batch;
        std::size_t row;
    };

    TableVisitor& to(std::size_t group) {
        group_ = group;
        return visitors_[group];
    }
    void placed() {
        if (visitors_.size() == 1) return;  // the rows stand in order already
        const TableVisitor& visitor = visitors_[group_];
        places_.push_back({group_, visitor.batches_cut(), visitor.rows_in_batch() - 1});
    }
    void note_version(std::optional<std::uint64_t> version) {
        if (call_.version_column) versions_.push_back(version);
    }
    std::string not_in_set(std::uint64_t version) const {
        std::string message = "version " + std::to_string(version) + " is not among the table's versions: ";
        for (std::size_t at = 0; at < call_.layouts.size(); ++at) {
            if (at != 0) message += ", ";
            message += std::to_string(call_.layouts[at].version);
        }
        return message;
    }

    // Gathers `runs` into batches, halving those whose lists or strings would pass Arrow's int32
    // offsets together (each row alone fitted its own version's batch).
    void emit(const Column& fields, std::span<const Column* const> sources, std::span<const Run> runs,
              std::size_t first, std::vector<Batch>& out) {
        std::size_t rows = 0;
        for (const Run& run : runs) rows += run.count;
        Batch batch;
        try {
            batch = gather(fields, sources, runs);
        } catch (const OffsetOverflow&) {
            if (rows < 2) throw;
            std::vector<Run> halves(runs.begin(), runs.end());
            if (halves.size() == 1) {  // one run: cut it in two
                const std::uint32_t half = halves[0].count / 2;
                halves = {{halves[0].source, halves[0].first, half},
                          {halves[0].source, halves[0].first + half, halves[0].count - half}};
            }
            const std::size_t cut = halves.size() / 2;
            std::size_t before = 0;
            for (std::size_t at = 0; at < cut; ++at) before += halves[at].count;
            emit(fields, sources, std::span(halves).first(cut), first, out);
            emit(fields, sources, std::span(halves).subspan(cut), first + before, out);
            return;
        }
        out.push_back(with_versions(std::move(batch), first, rows));
    }

    // `batch` (made here, not shared) with the version column first, where the table has one.
    Batch with_versions(Batch batch, std::size_t first, std::size_t rows) const {
        if (!call_.version_column) return batch;
        Values<std::int64_t> values;
        Validity validity;
        for (std::size_t at = first; at < first + rows; ++at) {
            values.push(static_cast<std::int64_t>(versions_[at].value_or(0)));
            validity.push(versions_[at].has_value());
        }
        Column column = column_node("l", "version", validity);
        column.buffers.push_back(values.release());
        auto own = std::const_pointer_cast<Column>(std::move(batch));
        own->children.insert(own->children.begin(), std::move(column));
        return own;
    }

    const MixedTableCall& call_;
    std::vector<std::vector<Batch>>& batches_;
    std::vector<TableVisitor> visitors_;
    std::vector<Place> places_;
    std::size_t group_ = 0;
    std::vector<std::optional<std::uint64_t>> versions_;
};

// The mixed form on the batch core: a slot holds every version's columns.
class MixedForm {
public:
    struct Slot {
        std::vector<std::unique_ptr<TableRows>> columns;
        std::vector<std::vector<Batch>> group_batches;
        std::vector<Batch> batches;
    };

    MixedForm(const MixedTableCall& call, const Column& fields, std::vector<Batch>& batches)
        : call_(call),
          fields_(fields),
          batches_(batches),
          written_once_(call.layouts.size() > 1 && merged_rows(call.layouts, call.flavor) != nullptr) {}

    Slot new_slot() {
        Slot slot;
        if (written_once_) {
            slot.columns.push_back(merged_rows(call_.layouts, call_.flavor));
        } else {
            for (const Layout& layout : call_.layouts) slot.columns.push_back(new_rows(layout, call_.flavor));
        }
        slot.group_batches.resize(slot.columns.size());
        return slot;
    }
    void decode(Slot& slot, const batch::RowSource& source, const batch::ChunkRows& rows) {
        MixedVisitor visitor(call_, slot.columns, slot.group_batches);
        source.visit(rows, visitor);
        visitor.finish(fields_, slot.batches);
    }
    bool consume(Slot& slot) {
        for (Batch& batch : slot.batches) batches_.push_back(std::move(batch));
        slot.batches.clear();
        return true;
    }

private:
    const MixedTableCall& call_;
    const Column& fields_;
    std::vector<Batch>& batches_;
    bool written_once_;
};

}  // namespace

MixedSchema mixed_schema(std::span<const Layout> layouts, Flavor flavor, bool version_column) {
    MixedSchema merged = merged_fields(layouts, flavor);
    if (!merged.schema || !version_column) return merged;
    auto schema = std::const_pointer_cast<Column>(merged.schema);
    Column version;
    version.format = std::string("l");
    version.name = "version";
    schema->children.insert(schema->children.begin(), std::move(version));
    return merged;
}

bool decode_mixed_table(const MixedTableCall& call, const batch::RowTexts& rows,
                        const std::function<bool()>& keep_going, std::vector<Batch>& batches) {
    const MixedSchema fields = merged_fields(call.layouts, call.flavor);
    if (!fields.schema) return false;  // the caller checked the layouts merge
    const unsigned threads = std::max(call.threads, 1u);
    MixedForm form(call, *fields.schema, batches);
    batch::SequenceSource source(call.layouts.front().family->kind, call.layouts.front().version, rows,
                                 table_chunk_bytes(rows, threads));
    source.use_versions(call.versions, call.first_version);
    return batch::decode_rows(source, form, threads, keep_going);
}

}  // namespace velunda::arrow::typed
