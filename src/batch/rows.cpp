/*
 * Hands a fixed sequence of row texts out as ranges of consecutive rows, sized so each chunk holds
 * about `chunk_bytes` of base64 text; visit then walks a range, giving each row a payload, an
 * absent or an unreadable.
 */
#include "batch/rows.hpp"

#include <algorithm>

namespace velunda::batch {

namespace {

constexpr std::size_t max_rows_per_chunk = 16 * 1024;

}  // namespace

SequenceSource::SequenceSource(std::string_view kind, std::uint64_t version, const RowTexts& texts,
                               std::size_t chunk_bytes)
    : kind_(kind), version_(version), texts_(texts) {
    // Both divisors are kept at least 1 for empty input: with 1,000 rows of 2,000,000 base64 bytes
    // the average is 2,000, and 64 KiB chunks hold 65,536 / 2,000 = 32 rows; tiny rows are held to
    // 16,384 per chunk.
    const std::size_t average = std::max<std::size_t>(1, texts.base64_bytes() / std::max<std::size_t>(1, texts.size()));
    rows_per_chunk_ = std::clamp<std::size_t>(chunk_bytes / average, 1, max_rows_per_chunk);
}

// Every text is present from the start, so neither `may_wait` nor `stop` changes the answer.
ChunkStages::Filled SequenceSource::fill(ChunkRows& rows, bool, const std::atomic<bool>&) {
    if (next_row_ >= texts_.size()) return ChunkStages::Filled::none_left;
    auto& range = static_cast<Range&>(rows);
    range.first = next_row_;
    range.end = std::min(next_row_ + rows_per_chunk_, texts_.size());
    next_row_ = range.end;
    return ChunkStages::Filled::chunk;
}

void SequenceSource::visit(const ChunkRows& rows, RowVisitor& visitor) const {
    const auto& range = static_cast<const Range&>(rows);
    const Encoding encoding = texts_.encoding();
    std::uint64_t version = version_;
    std::string problem;
    for (std::size_t row = range.first; row < range.end; ++row) {
        if (const std::optional<std::string_view> text = texts_.text(row)) {
            // The versions are indexed from first_version_, so row 0 reads version first_version_;
            // a row without one is unreadable rather than decoded with the batch's version.
            if (versions_ != nullptr && !versions_->version(first_version_ + row, version, problem)) {
                visitor.unreadable(row, std::move(problem), {});
                continue;
            }
            visitor.payload(row, {.kind = kind_, .version = version, .text = *text, .encoding = encoding});
        } else {
            visitor.absent(row);
        }
    }
}

}  // namespace velunda::batch
