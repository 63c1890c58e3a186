/*
 * Feeds the batch core. fill opens the inputs one at a time and reads a chunk of whole records
 * with a LineReader; on a file's first chunk it also works out the file's Columns from its first
 * record. visit turns each record of a chunk into a payload or an unreadable row for the visitor.
 * Each file's Columns lives in columns_ for the source's life, because chunks point at it until
 * they are visited. check_header reads a regular file's first chunk separately and throws away
 * everything but a UsageError from file_columns.
 */
#include "cli/line_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/text.hpp"

namespace velunda::cli {

namespace {

// Chunks of about this much input: a few read(2) calls each, and their JSON stays in cache.
constexpr std::size_t chunk_bytes = 256 * 1024;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The records of a run in order, with the line each starts on; blank ones are skipped.
class Records {
public:
    // The UTF-8 byte order mark is skipped only at the start of a file, never at the start of a
    // later chunk.
    Records(const Lines& lines, bool starts_file) : lines_(lines) {
        if (starts_file && lines.text.text().starts_with(byte_order_mark)) at_ = byte_order_mark.size();
    }

    struct Record {
        std::size_t line;
        std::string_view text;  // without its line end
        bool has_quote;
        bool too_long;  // dropped for its length: no text
    };

    std::optional<Record> next() {
        const std::string_view text = lines_.text.text();
        while (next_ < lines_.records.size()) {
            const RecordSpan& span = lines_.records[next_++];
            // The start moves past each span's '\n' before any test, so a dropped or blank record
            // still advances the position.
            const std::size_t begin = std::exchange(at_, span.end + 1);
            if (span.too_long) return Record{span.line, {}, false, true};
            std::string_view record = text.substr(begin, span.end - begin);
            if (record.ends_with('\r')) record.remove_suffix(1);
            if (!record.empty()) return Record{span.line, record, span.has_quote, false};
        }
        return std::nullopt;
    }

private:
    // Only a reference: a Records must not outlive the Lines it walks.
    const Lines& lines_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
};

}  // namespace

// Takes the first non-blank record. When that record is too long or is not well-formed CSV, no
// first record is passed on, so the file goes header-less and keeping columns raises no error.
Columns LineSource::columns_of(const Lines& lines, const Options& options, std::string_view file, bool& has_header) {
    Records records(lines, true);
    const std::optional<Records::Record> first = records.next();
    std::vector<std::string_view> fields;
    std::string scratch;
    const bool readable = first && !first->too_long && !split_fields(first->text, first->has_quote, fields, scratch);
    return file_columns(readable ? &fields : nullptr, options, file, has_header);
}

void LineSource::check_header(const std::string& input, const Options& options) {
    struct stat info;
    // Only regular files are read here; stdin and other streams cannot be read twice, so their
    // header is checked during the run.
    if (input == "-" || stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // reported when it is read
    Lines lines;
    LineReader reader(fd, options.max_line_bytes);
    // Never set, so fill can only return once the first chunk is read or the file ends.
    const std::atomic<bool> never_stop = false;
    const LineReader::Got got = reader.fill(lines, chunk_bytes, true, never_stop);
    close(fd);
    bool has_header = false;
    if (got == LineReader::Got::lines) static_cast<void>(columns_of(lines, options, input, has_header));
}

LineSource::LineSource(const Options& options) : options_(options) {
    // Display names for messages: "-" is shown as "<stdin>".
    for (const std::string& input : options.inputs) names_.push_back(input == "-" ? "<stdin>" : input);
}

LineSource::~LineSource() { close_current(); }

bool LineSource::open_next() {
    const std::string& input = options_.inputs[next_input_];
    // stdin is used as it is, and close_current never closes a descriptor at or below
    // STDERR_FILENO.
    const int fd = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "velunda-parse: %s: %s\n", printable(names_[next_input_]).c_str(), std::strerror(errno));
        return false;
    }
    fd_ = fd;
    // A new reader for each file starts its carry, scanner state and line numbers afresh.
    reader_ = std::make_unique<LineReader>(fd, options_.max_line_bytes);
    file_started_ = false;
    return true;
}

void LineSource::close_current() {
    if (fd_ > STDERR_FILENO) close(fd_);
    fd_ = -1;
    reader_.reset();
}

batch::ChunkStages::Filled LineSource::fill(batch::ChunkRows& rows, bool may_wait, const std::atomic<bool>& stop) {
    using Filled = batch::ChunkStages::Filled;
    auto& chunk = static_cast<FileLines&>(rows);
    while (!unreadable_ && next_input_ < options_.inputs.size()) {
        // An input that cannot be opened sets unreadable_, which ends reading for every input
        // after it.
        if (!reader_ && !open_next()) {
            unreadable_ = true;
            break;
        }
        const LineReader::Got got = reader_->fill(chunk.lines, chunk_bytes, may_wait, stop);
        // Only a reader told not to wait returns nothing_yet; the core may try again later.
        if (got == LineReader::Got::nothing_yet) return Filled::not_now;
        if (got == LineReader::Got::lines) {
            chunk.file_name = &names_[next_input_];
            // starts_file tells visit to skip the byte order mark, and the header when there is
            // one.
            chunk.starts_file = !file_started_;
            chunk.has_header = false;
            if (!file_started_) {
                bool has_header = false;
                // Columns are found on a file's first chunk only; later chunks reuse
                // columns_.back(), which still belongs to the same file.
                columns_.push_back(
                    std::make_unique<Columns>(columns_of(chunk.lines, options_, chunk.file_name->c_str(), has_header)));
                chunk.has_header = has_header;
            }
            chunk.columns = columns_.back().get();
            file_started_ = true;
            return Filled::chunk;
        }
        // A stop leaves the file open and returns none_left without reporting anything.
        if (stop.load(std::memory_order_relaxed)) break;
        // A read error is reported once and ends all further inputs, after this one is closed.
        if (const int error = reader_->error()) {
            std::fprintf(stderr, "velunda-parse: %s: read error: %s\n", printable(names_[next_input_]).c_str(),
                         std::strerror(error));
            unreadable_ = true;
        }
        close_current();
        ++next_input_;
    }
    return Filled::none_left;
}

void LineSource::visit(const batch::ChunkRows& rows, batch::RowVisitor& visitor) const {
    const auto& chunk = static_cast<const FileLines&>(rows);
    const Columns& columns = *chunk.columns;
    Records records(chunk.lines, chunk.starts_file);
    // The header is the first yielded record that is not too long, since columns_of took that same
    // record as the header.
    bool header_next = chunk.has_header;
    std::vector<std::string_view> fields;
    std::string scratch, members;
    while (const std::optional<Records::Record> record = records.next()) {
        if (record->too_long) {
            visitor.unreadable(
                record->line,
                "record longer than " + std::to_string(options_.max_line_bytes) + " bytes (--max-line-bytes)", {});
            continue;
        }
        if (std::exchange(header_next, false)) continue;
        // Problems found before the columns can be trusted are reported with no members.
        if (auto problem = split_fields(record->text, record->has_quote, fields, scratch)) {
            visitor.unreadable(record->line, std::move(*problem), {});
            continue;
        }
        // Once the field count matches, every index in kept, kind, version and payload is in range
        // for this record.
        if (auto problem = columns.count_problem(fields.size())) {
            visitor.unreadable(record->line, std::move(*problem), {});
            continue;
        }
        // Members are built before the version is checked, so that a version failure still carries
        // the kept columns inline. Example: kept name and id give "name":"x","id":"7".
        members.clear();
        for (const Columns::Kept& kept : columns.kept) {
            if (!members.empty()) members += ',';
            members += kept.key;
            members += ':';
            append_json_string(members, fields[kept.field]);
        }
        // A version fixed by the options replaces the field. Otherwise the field is parsed, and
        // the raw text is quoted in the failure message.
        std::optional<std::uint64_t> version = options_.version;
        if (!version) {
            const std::string_view version_text = fields[columns.version];
            version = parse_version(version_text);
            if (!version) {
                visitor.unreadable(record->line,
                                   "version is not a number from " + std::string(version_range) + ": '" +
                                       std::string(version_text) + "'",
                                   members);
                continue;
            }
        }
        // The kind likewise comes from the options when they fix it, and from its field otherwise.
        const std::string_view kind = options_.kind ? std::string_view(*options_.kind) : fields[columns.kind];
        visitor.payload(record->line,
                        {.kind = kind, .version = *version, .text = fields[columns.payload], .members = members});
    }
}

}  // namespace velunda::cli
