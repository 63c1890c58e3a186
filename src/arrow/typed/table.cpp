#include "arrow/typed/table.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "arrow/typed/one_row.hpp"
#include "arrow/typed/table_rows.hpp"
#include "arrow/typed/table_visitor.hpp"
#include "batch/stages.hpp"
#include "payload/decode.hpp"

namespace velunda::arrow::typed {

namespace {

// The typed form on the batch core: a slot is a chunk's columns, reused chunk after chunk, and
// the batches cut from them.
class TableForm {
public:
    struct Slot {
        std::unique_ptr<TableRows> columns;
        std::vector<Batch> batches;
    };

    TableForm(const TableCall& call, std::vector<Batch>& batches) : call_(call), batches_(batches) {}

    Slot new_slot() { return {new_rows(call_.layout, call_.flavor), {}}; }
    void decode(Slot& slot, const batch::RowSource& source, const batch::ChunkRows& rows) {
        TableVisitor visitor(*slot.columns, slot.batches, call_.strict);
        source.visit(rows, visitor);
        visitor.cut();
    }
    bool consume(Slot& slot) {
        for (Batch& batch : slot.batches) batches_.push_back(std::move(batch));
        slot.batches.clear();
        return true;
    }

private:
    const TableCall& call_;
    std::vector<Batch>& batches_;
};

// Larger chunks than JSON's: each is a record batch whose every column a consumer imports and
// releases on its own, so a few thousand typical rows a batch keep that cost small next to the
// decode, and the builders grow once per chunk. A smaller column is cut into a few chunks per
// thread all the same, or one thread would decode it alone.
constexpr std::size_t max_table_chunk_bytes = 8 * 1024 * 1024;
constexpr std::size_t min_table_chunk_bytes = 512 * 1024;
constexpr std::size_t table_chunks_per_thread = 4;

}  // namespace

std::size_t table_chunk_bytes(const batch::RowTexts& rows, unsigned threads) {
    return std::clamp(rows.base64_bytes() / (table_chunks_per_thread * threads), min_table_chunk_bytes,
                      max_table_chunk_bytes);
}

std::size_t table_window_bytes(unsigned threads) {
    // Many threads share a window of at most this much, in smaller chunks: memory stays bounded.
    constexpr std::size_t max_window_bytes = 256 * 1024 * 1024;
    return std::min(table_chunks_per_thread * std::max(threads, 1u) * max_table_chunk_bytes, max_window_bytes);
}

Batch schema_batch(const Layout& layout, Flavor flavor) {
    ErrorColumns errors;
    return assemble(new_rows(layout, flavor)->finish(), errors, 0);
}

OneRow decode_row(std::string_view kind, std::uint64_t version, std::string_view base64_text, Flavor flavor) {
    const std::optional<Layout> layout = find_layout(kind, version);
    if (!layout) return {nullptr, Status::failed, {}};
    const auto columns = new_rows(*layout, flavor);
    std::vector<Batch> batches;
    TableVisitor visitor(*columns, batches, false);
    visitor.payload(0, {.kind = kind, .version = version, .text = base64_text});
    visitor.cut();
    return {batches.back(), visitor.status(), visitor.error()};
}

bool decode_table(const TableCall& call, const batch::RowTexts& rows, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches) {
    const unsigned threads = std::max(call.threads, 1u);
    TableForm form(call, batches);
    batch::SequenceSource source(call.layout.family->kind, call.layout.version, rows, table_chunk_bytes(rows, threads));
    return batch::decode_rows(source, form, threads, keep_going);
}

bool decode_table(const TableCall& call, std::span<const TextColumn> columns, const std::function<bool()>& keep_going,
                  std::vector<Batch>& batches) {
    for (const TextColumn& column : columns) {
        if (!decode_table(call, column, keep_going, batches)) return false;
    }
    return true;
}

}  // namespace velunda::arrow::typed
