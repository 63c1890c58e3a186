/*
 * Drives the conversion. A LineSource feeds json::decode_batch, whose consume callback gets each
 * decoded chunk in input order. The callback either splices the chunk's failures into its JSON
 * text or collects them as stderr reports, writes the text, then prints the reports and updates
 * progress. The first failed write keeps its errno and makes consume return false; the result then
 * reports unwritable ahead of unreadable.
 */
#include "cli/convert.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/line_source.hpp"
#include "cli/progress.hpp"
#include "cli/text.hpp"
#include "json/json_batch.hpp"

namespace velunda::cli {

namespace {

// A failure in place of its record, with what the record kept:
// {<kept>,"error":"<message>","file":"a.csv","line":N,"offset":B,"path":"a.b[2]"}, the offset
// and the path null where the failure has none.
void append_inline_failure(std::string& out, const std::string& file_name, const batch::RowFailure& failure) {
    out += '{';
    // members already holds the kept columns as "key":value pairs built by visit, so it is pasted
    // as it stands and followed by the comma before "error".
    if (!failure.members.empty()) {
        out += failure.members;
        out += ',';
    }
    out += "\"error\":";
    append_json_string(out, failure.message());
    out += ",\"file\":";
    append_json_string(out, file_name);
    out += ",\"line\":" + std::to_string(failure.row) + ",\"offset\":";
    // Only a failure with no problem text and a failed status carries the decoder's offset and
    // path; every other failure writes null for both.
    const bool payload_failed = failure.problem.empty() && failure.status == Status::failed;
    const std::optional<std::size_t> offset = payload_failed ? failure.error.offset() : std::nullopt;
    out += offset ? std::to_string(*offset) : "null";
    out += ",\"path\":";
    if (payload_failed && !failure.error.path.empty()) {
        append_json_string(out, failure.error.path);
    } else {
        out += "null";
    }
    out += "}\n";
}

// For standard error: "file:7: Parsing failed: ... (at byte 2, water_o2.data)". Messages quote
// the line's own bytes, which need be neither UTF-8 nor printable: they are made both first.
void append_report(std::string& out, const std::string& file_name, const batch::RowFailure& failure) {
    out += printable(file_name) + ":" + std::to_string(failure.row) + ": " + printable(failure.message());
    if (failure.problem.empty() && failure.status == Status::failed) {
        if (const auto offset = failure.error.offset()) {
            out += " (at byte " + std::to_string(*offset);
            if (!failure.error.path.empty()) out += ", " + failure.error.path;
            out += ')';
        }
    }
    out += '\n';
}

}  // namespace

RunResult convert_inputs(const Options& options, Output& output) {
    LineSource source(options);
    Progress progress(options.quiet);
    progress.start();
    std::string assembled;  // a chunk's JSON Lines with its failures in place
    std::string reports;
    std::size_t failures = 0, payloads = 0, bytes = 0;
    int write_error = 0;
    const auto consume = [&](const json::Chunk& chunk) {
        // The rows of each chunk are the FileLines that LineSource::fill filled, which is what
        // makes this downcast valid.
        const auto& file = static_cast<const LineSource::FileLines&>(*chunk.rows);
        std::string_view text = chunk.text.text();
        // Cleared for each chunk, so that only this chunk's reports reach stderr.
        reports.clear();
        if (!chunk.failures.empty()) {
            if (options.inline_errors) {
                assembled.clear();
                std::size_t written = 0;
                // Copies the text up to each failure's text_at, then the failure object, and
                // finally the rest; this relies on failures coming in ascending text_at. Example:
                // for 300 bytes with failures at 100 and 200, the result is [0,100), a failure,
                // [100,200), a failure, then [200,300).
                for (const batch::RowFailure& failure : chunk.failures) {
                    assembled.append(text.substr(written, failure.text_at - written));
                    written = failure.text_at;
                    append_inline_failure(assembled, *file.file_name, failure);
                }
                assembled.append(text.substr(written));
                text = assembled;
            } else {
                for (const batch::RowFailure& failure : chunk.failures)
                    append_report(reports, *file.file_name, failure);
            }
        }
        // The chunk's output is written before its reports, so reports never run ahead of the
        // lines they follow. After a failed write, this chunk's reports are dropped and the counts
        // stop.
        if (const int error = output.write(text)) {
            write_error = error;
            return false;
        }
        if (!reports.empty()) {
            // The progress line is cleared first, so a report does not land in the middle of it.
            progress.clear();
            std::fwrite(reports.data(), 1, reports.size(), stderr);
        }
        failures += chunk.failures.size();
        payloads += chunk.ends.size();
        // Counts the raw input bytes of the chunk, not the JSON written.
        bytes += file.lines.text.size();
        progress.show(payloads, failures, bytes);
        return true;
    };
    json::decode_batch(
        {.source = source, .threads = options.jobs, .row_end = "\n", .strict = options.strict, .consume = consume});
    progress.finish(payloads, failures, bytes);
    // A write error outranks an unreadable input in the result.
    if (write_error != 0) return {Ending::unwritable, failures, write_error};
    return {source.unreadable() ? Ending::unreadable : Ending::complete, failures, 0};
}

}  // namespace velunda::cli
