#pragma once

// The JSON form on the batch core: every caller's rows (parse_many, parse_arrow, the command)
// decode into this one chunk type.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "batch/rows.hpp"
#include "codec/byte_buffer.hpp"

namespace velunda::json {

using batch::RowFailure;
using batch::RowSource;

// One chunk: the rows its source put in it, and what decoding made of them. Slots keep their
// buffers from chunk to chunk, so after the first few no chunk costs fresh memory.
struct Chunk {
    const batch::ChunkRows* rows = nullptr;  // the source's rows it decoded
    std::size_t first_row = 0;               // the number of the first row the source handed over
    codec::ByteBuffer text;                  // each decoded row's JSON, then the row end, back to back
    std::vector<std::size_t> ends;           // per row handed over: where its text ends
    std::vector<RowFailure> failures;        // in row order

    // The text of the `at`-th row handed over (empty for a row that failed or was absent).
    std::string_view json(std::size_t at) const {
        const std::size_t begin = at == 0 ? 0 : ends[at - 1];
        return text.text().substr(begin, ends[at] - begin);
    }
    // No rows, the buffers kept.
    void clear() {
        text.clear();
        ends.clear();
        failures.clear();
    }
    // Takes in a copy of the rows of `next`, the chunk whose first row follows this one's last:
    // chunks held to be used together.
    void append(const Chunk& next) {
        if (ends.empty()) first_row = next.first_row;
        const std::size_t base = text.size();
        text.append(next.text.text());
        for (const std::size_t end : next.ends) ends.push_back(base + end);
        failures.insert(failures.end(), next.failures.begin(), next.failures.end());
    }
};

struct JsonBatch {
    RowSource& source;
    unsigned threads;
    std::string_view row_end;  // written after each row's JSON ("\n" for JSON Lines)
    bool strict = false;       // a record followed by any byte fails (TrailingBytes)
    // Takes each decoded chunk on the calling thread, in order; false stops the batch.
    std::function<bool(const Chunk&)> consume;
    // Asked on the calling thread between chunks; false stops the batch.
    std::function<bool()> keep_going = {};
    // Told on the decoding thread, of each chunk it has just decoded.
    std::function<void(const Chunk&)> decoded = {};
    batch::ThreadStarter start_thread = {};
};

// Decodes every row of the batch's source to JSON on the batch core: true when every chunk was
// consumed, false when `consume` or `keep_going` stopped it. Throws what a stage threw, once
// every thread has stopped.
bool decode_batch(const JsonBatch& batch);

}  // namespace velunda::json
