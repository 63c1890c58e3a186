/*
 * Turns every row of a batch's source into JSON text on the batch core. decode_batch wraps the
 * JsonBatch in a JsonForm, which batch::decode_rows drives through new_slot, decode and consume.
 * For each chunk, decode records the chunk's rows and has the source visit them with a JsonRows.
 * JsonRows clears the chunk, then gives each row handed over exactly one ends entry, plus a
 * RowFailure when the row fails. The optional decoded callback then sees the finished chunk on the
 * decoding thread.
 */
#include "json/json_batch.hpp"

#include <utility>

#include "batch/stages.hpp"
#include "json/decode_json.hpp"

namespace velunda::json {

namespace {

// Decodes the rows a source hands over into a chunk.
class JsonRows final : public batch::RowVisitor {
public:
    JsonRows(Chunk& chunk, const JsonBatch& batch) : chunk_(chunk), row_end_(batch.row_end), strict_(batch.strict) {
        // Drops the previous chunk's rows but keeps the slot's buffers, and empties ends so that
        // start() takes the first row visited as first_row.
        chunk_.clear();
    }

    void payload(std::size_t row, const batch::Payload& payload) override {
        const std::string_view members = payload.members;
        start(row);
        // Taken before the members prefix, so a failed row is cut back to nothing: its ends entry
        // equals the previous one and json() gives an empty view.
        const std::size_t row_start = chunk_.text.size();
        // With members the row becomes an object wrapping the record, e.g. members "id":7 give
        // {"id":7,"record":<decoded JSON>}; without members the decoded JSON stands alone.
        if (!members.empty()) {
            chunk_.text.append("{");
            chunk_.text.append(members);
            chunk_.text.append(",\"record\":");
        }
        const Outcome outcome = decode(payload.kind, payload.version, payload.text, &chunk_.text,
                                       {.encoding = payload.encoding, .strict = strict_});
        if (outcome.ok()) {
            chunk_.text.keep(outcome.json().size());
            if (!members.empty()) chunk_.text.append("}");
            chunk_.text.append(row_end_);
        } else {
            chunk_.text.truncate(row_start);
            RowFailure& failure = fail(row);
            failure.status = outcome.status();
            failure.error = outcome.error();
            failure.members = members;
            if (outcome.status() == Status::unknown_kind) failure.kind = payload.kind;
        }
        chunk_.ends.push_back(chunk_.text.size());
    }

    void absent(std::size_t row) override {
        start(row);
        chunk_.ends.push_back(chunk_.text.size());
    }

    void unreadable(std::size_t row, std::string problem, std::string_view members) override {
        start(row);
        RowFailure& failure = fail(row);
        failure.problem = std::move(problem);
        failure.members = members;
        chunk_.ends.push_back(chunk_.text.size());
    }

private:
    void start(std::size_t row) {
        if (chunk_.ends.empty()) chunk_.first_row = row;
    }

    RowFailure& fail(std::size_t row) {
        // The failure's offset is the text size at this point, where the row's own (empty) text
        // sits.
        return chunk_.failures.emplace_back(RowFailure{row, chunk_.text.size(), Status::failed, Error{}, {}, {}, {}});
    }

    Chunk& chunk_;
    std::string_view row_end_;
    bool strict_;
};

// The JSON form's chunk: a slot is a Chunk, decoded by JsonRows.
class JsonForm {
public:
    using Slot = Chunk;
    explicit JsonForm(const JsonBatch& batch) : batch_(batch) {}

    Chunk new_slot() { return {}; }
    void decode(Chunk& chunk, const RowSource& source, const batch::ChunkRows& rows) {
        chunk.rows = &rows;
        JsonRows visitor(chunk, batch_);
        source.visit(rows, visitor);
        if (batch_.decoded) batch_.decoded(chunk);
    }
    bool consume(Chunk& chunk) { return batch_.consume(chunk); }

private:
    const JsonBatch& batch_;
};

}  // namespace

bool decode_batch(const JsonBatch& batch) {
    JsonForm form(batch);
    return batch::decode_rows(batch.source, form, batch.threads, batch.keep_going, batch.start_thread);
}

}  // namespace velunda::json
