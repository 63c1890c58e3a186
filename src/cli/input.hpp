#pragma once

// The command's inputs read in chunks of whole records, each record's place noted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/csv.hpp"
#include "codec/byte_buffer.hpp"

namespace velunda::cli {

// Why an input cannot be read ("No such file or directory", "Is a directory"), checked up front
// so that a bad name stops the run before anything is written; nothing when it can be read.
std::optional<std::string> input_problem(const std::string& name);

// Where a record of a run stands: it ends at `end` (its '\n', or the run's end for an input's
// last record without one) and starts after the one before it.
struct RecordSpan {
    std::size_t end;
    std::size_t line;  // the line it starts on
    bool has_quote;    // any quote in it: without one, it splits at every comma
    bool too_long;     // dropped for its length: it stands as an empty line
};

// A run of whole CSV records of one input, each ended by '\n' except perhaps the input's last
// (a record spans lines where a quoted field holds line ends).
struct Lines {
    codec::ByteBuffer text;
    std::vector<RecordSpan> records;
};

// Whole records of one input, a run at a time. Reads with read(2) and waits with poll(2), so
// that a slow stream hands over the complete records it has after a short quiet spell rather
// than waiting for a full block. A record longer than the limit is dropped as it is read (memory
// stays bounded whatever the input, an unclosed quote included) and stands in the run as an
// empty line.
class LineReader {
public:
    LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes) {}

    enum class Got : std::uint8_t { lines, end, nothing_yet };

    // Fills `lines` with about `block_size` bytes of whole records, or fewer once the input has
    // been quiet for a while. `end` when the input is exhausted (or unreadable: see error()), or
    // when `stop_requested` becomes true while waiting. Without `may_wait` it never waits: what
    // has come is handed over, and with no whole record yet it answers `nothing_yet`.
    Got fill(Lines& lines, std::size_t block_size, bool may_wait, const std::atomic<bool>& stop_requested);

    // The errno of a failed read, or 0.
    int error() const { return error_; }

private:
    // Waits for input; false when `quiet_ms` passed without any.
    bool wait_for_input(int quiet_ms);
    void take(Lines& lines, std::size_t from);

    int fd_;
    std::size_t max_line_bytes_;
    std::string carry_;      // the start of the record that the last run ended inside
    bool dropping_ = false;  // inside a record too long to keep, until its end
    bool at_end_ = false;
    int error_ = 0;
    RecordScanner scanner_;
    std::size_t next_line_ = 1;   // the number of the line carry_ starts on
    std::size_t line_start_ = 0;  // in the run being filled: where its unfinished record starts
};

}  // namespace velunda::cli
