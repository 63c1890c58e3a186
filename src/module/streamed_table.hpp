#pragma once

// A table decoded as its consumer reads it: the input stream is read a window at a time, each
// window decoded on the batch core and handed out batch by batch before the next is read, so
// memory holds a window's input and output, never the whole input.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arrow/input/import.hpp"
#include "arrow/output/column.hpp"

namespace velunda::binding {

class StreamedTable final : public arrow::BatchSource {
public:
    // Decodes a window whose first row is row `first_row` of the stream into `batches`, while
    // `keep_going`; false with `error` set. Called once more at the end with a window of no rows,
    // to check the total.
    using DecodeWindow = std::function<bool(const std::shared_ptr<const arrow::ImportedColumns>& window,
                                            std::size_t first_row, const std::function<bool()>& keep_going,
                                            std::vector<arrow::Batch>& batches, std::string& error)>;

    // `stream`: opened lazily (ImportedColumns::open_stream), its arrays not yet read.
    StreamedTable(std::shared_ptr<arrow::ImportedColumns> stream, std::size_t window_bytes, DecodeWindow decode)
        : stream_(std::move(stream)), window_bytes_(window_bytes), decode_(std::move(decode)) {}
    StreamedTable(const StreamedTable&) = delete;
    StreamedTable& operator=(const StreamedTable&) = delete;
    ~StreamedTable() override = default;

    bool next(arrow::Batch& batch, std::string& error, int& code) override;

private:
    bool read_window(std::string& error, int& code);

    std::shared_ptr<arrow::ImportedColumns> stream_;
    std::size_t window_bytes_;
    DecodeWindow decode_;
    std::vector<arrow::Batch> pending_;
    std::size_t next_pending_ = 0;
    std::size_t rows_read_ = 0;
    bool ended_ = false;
    std::string failure_;  // once failed, every later call fails alike
    int failure_code_ = 0;
};

}  // namespace velunda::binding
