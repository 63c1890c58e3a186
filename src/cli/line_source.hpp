#pragma once

// The command's rows: CSV records of every input as a row source of the batch core.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "batch/rows.hpp"
#include "cli/columns.hpp"
#include "cli/input.hpp"
#include "cli/options.hpp"

namespace velunda::cli {

// The command's rows for the batch core: every input, opened one at a time, read in chunks of
// whole CSV records; each record is a row of its own kind and version (or of --kind and
// --payload-version), found in the columns its file's header names. A header, a byte-order mark
// and blank lines are no rows; a record that is not a payload row is one that fails with what is
// wrong with it.
class LineSource final : public batch::RowSource {
public:
    struct FileLines final : batch::ChunkRows {
        const std::string* file_name = nullptr;
        const Columns* columns = nullptr;
        bool starts_file = false;  // a byte-order mark may open it
        bool has_header = false;   // its first record is the file's header
        Lines lines;
    };

    explicit LineSource(const Options& options);
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;
    ~LineSource() override;

    std::unique_ptr<batch::ChunkRows> new_rows() const override { return std::make_unique<FileLines>(); }
    batch::ChunkStages::Filled fill(batch::ChunkRows& rows, bool may_wait, const std::atomic<bool>& stop) override;
    void visit(const batch::ChunkRows& rows, batch::RowVisitor& visitor) const override;

    // Whether an input could not be opened or read (reported on standard error); no input after
    // it was read.
    bool unreadable() const { return unreadable_; }

    // The columns of a file whose first run of records is `lines`; `has_header` tells whether its
    // first record is a header. Throws UsageError, naming `file`, for a header without the
    // columns the options name.
    static Columns columns_of(const Lines& lines, const Options& options, std::string_view file, bool& has_header);

    // Reads the header of `input`, when it is a regular file, and throws UsageError if it lacks
    // a column the options name: checked up front, so that nothing is written then. Other
    // inputs (pipes, standard input) are checked as they are read.
    static void check_header(const std::string& input, const Options& options);

private:
    bool open_next();
    void close_current();

    const Options& options_;
    std::vector<std::string> names_;  // as messages name the inputs
    std::size_t next_input_ = 0;
    int fd_ = -1;
    std::unique_ptr<LineReader> reader_;  // of the input being read
    bool file_started_ = false;
    bool unreadable_ = false;
    std::vector<std::unique_ptr<Columns>> columns_;  // of the inputs opened so far
};

}  // namespace velunda::cli
