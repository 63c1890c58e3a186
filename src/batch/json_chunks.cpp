/*
 * Walks each chunk's rows into one JSON text per chunk, with an offset after each row and a list
 * of the rows that gave no record. JsonStages keeps one Chunk per slot, each with its own source
 * rows: fill hands the slot to the source, decode walks those rows through a fresh JsonRows and
 * reports the chunk through `decoded` when set, and consume passes the chunk to the batch.
 * decode_in_order sizes the slots from the thread count and runs the stages in order.
 */
#include "batch/json_chunks.hpp"

#include <algorithm>
#include <utility>

#include "json/decode_json.hpp"

namespace velunda::batch {

namespace {

// Decodes the rows a source hands over into a chunk.
class JsonRows final : public RowVisitor {
public:
    // A slot's Chunk is reused chunk after chunk, so its text, ends and failures from the last
    // chunk are cleared before any row is added.
    JsonRows(Chunk& chunk, const JsonBatch& batch) : chunk_(chunk), row_end_(batch.row_end), strict_(batch.strict) {
        chunk_.text.clear();
        chunk_.ends.clear();
        chunk_.failures.clear();
    }

    void payload(std::size_t row, std::string_view kind, std::uint64_t version, std::string_view base64_text,
                 std::string_view members) override {
        start(row);
        // Where this row's text begins, so that a failed decode can drop everything written for
        // it, including the members prefix.
        const std::size_t row_start = chunk_.text.size();
        if (!members.empty()) {
            chunk_.text.append("{");
            chunk_.text.append(members);
            chunk_.text.append(",\"record\":");
        }
        const json::Outcome outcome = json::decode(kind, version, base64_text, &chunk_.text, strict_);
        if (outcome.ok()) {
            chunk_.text.keep(outcome.json().size());
            if (!members.empty()) chunk_.text.append("}");
            chunk_.text.append(row_end_);
        } else {
            // A failed row leaves no text: its end then equals the previous row's end, an empty
            // span, and the failure records where it stood.
            chunk_.text.truncate(row_start);
            RowFailure& failure = fail(row);
            failure.status = outcome.status();
            failure.error = outcome.error();
            failure.members = members;
            if (outcome.status() == Status::unknown_kind) failure.kind = kind;
        }
        // One end per row, whatever its outcome, so row i of the chunk spans ends[i-1] to ends[i]
        // (from 0 for the first).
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
        // Only the chunk's first visited row sets first_row, since ends is still empty then.
        if (chunk_.ends.empty()) chunk_.first_row = row;
    }

    RowFailure& fail(std::size_t row) {
        // text_at is the text size before this row, its would-be position; status starts as failed
        // and payload() overwrites it with the decode's own status.
        return chunk_.failures.emplace_back(RowFailure{row, chunk_.text.size(), Status::failed, Error{}, {}, {}, {}});
    }

    Chunk& chunk_;
    std::string_view row_end_;
    bool strict_;
};

class JsonStages final : public ChunkStages {
public:
    JsonStages(const JsonBatch& batch, std::size_t slots) : batch_(batch), chunks_(slots) {
        for (Chunk& chunk : chunks_) chunk.rows = batch.source.new_rows();
    }

    Filled fill(std::size_t slot, bool may_wait, const std::atomic<bool>& stop) override {
        return batch_.source.fill(*chunks_[slot].rows, may_wait, stop);
    }

    void decode(std::size_t slot) override {
        Chunk& chunk = chunks_[slot];
        JsonRows rows(chunk, batch_);
        batch_.source.visit(*chunk.rows, rows);
        if (batch_.decoded) batch_.decoded(chunk);
    }

    bool consume(std::size_t slot) override { return batch_.consume(chunks_[slot]); }
    // No keep_going callback means the batch never stops on its account.
    bool keep_going() override { return !batch_.keep_going || batch_.keep_going(); }
    std::size_t chunk_count_hint() const override { return batch_.source.chunk_count_hint(); }

private:
    const JsonBatch& batch_;
    std::vector<Chunk> chunks_;
};

}  // namespace

bool decode_in_order(const JsonBatch& batch) {
    // At least one thread's worth of slots: 4 threads give 2 × 4 + 2 = 10 slots; run_in_order gets
    // the unclamped count and clamps it itself.
    const std::size_t slots = slots_for(std::max(batch.threads, 1u));
    JsonStages stages(batch, slots);
    return run_in_order(stages, slots, batch.threads, batch.start_thread);
}

}  // namespace velunda::batch
