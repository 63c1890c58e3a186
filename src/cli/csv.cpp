/*
 * Scans and splits CSV in two passes. RecordScanner finds record ends in pieces of input as they
 * are read, keeping its state between calls so that a quoted field may span reads and lines. It
 * tracks only what decides an end and leaves malformed quoting for later. split_fields then splits
 * one whole record into unquoted fields, naming the 1-based column of any quoting problem. The
 * scanner's has_quote flag lets split_fields take a comma-only fast path.
 */
#include "cli/csv.hpp"

#include <cstring>

namespace velunda::cli {

namespace {

// Searches only [from, limit) and returns an absolute position, or npos when nothing is found or
// the range is empty.
std::size_t find_byte(std::string_view text, char byte, std::size_t from, std::size_t limit) {
    if (from >= limit) return std::string_view::npos;
    const void* found = std::memchr(text.data() + from, byte, limit - from);
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

std::size_t count_line_ends(std::string_view text, std::size_t from, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t at = find_byte(text, '\n', from, limit); at != std::string_view::npos;
         at = find_byte(text, '\n', at + 1, limit)) {
        ++count;
    }
    return count;
}

// Columns are 1-based: split_fields passes fields.size() + 1.
std::string column_problem(std::string_view what, std::size_t column) {
    return std::string(what) + " (column " + std::to_string(column) + ")";
}

}  // namespace

std::size_t RecordScanner::find_end(std::string_view text, std::size_t at, std::size_t limit) {
    // The reset waits for the next call rather than the moment an end is found, so that
    // inner_line_ends() and record_has_quote() still describe the finished record when the caller
    // reads them after this returns.
    if (ended_) {
        inner_line_ends_ = 0;
        has_quote_ = ended_ = false;
    }
    while (at < limit) {
        switch (state_) {
            case State::field_start:
                // Only the field's first byte is looked at here; anything else moves to unquoted
                // without consuming a byte.
                if (text[at] == '"') {
                    state_ = State::quoted;
                    has_quote_ = true;
                    ++at;
                    continue;
                }
                state_ = State::unquoted;
                continue;
            case State::unquoted: {
                const std::size_t line_end = find_byte(text, '\n', at, limit);
                const std::size_t stop = line_end == std::string_view::npos ? limit : line_end;
                // Only a quote right after a comma opens a quoted field; others are the field's
                // own (and fail it later).
                std::size_t quote = find_byte(text, '"', at, stop);
                // Any quote at all, even a stray one, marks the record, so that split_fields takes
                // the checking path and reports it.
                if (quote != std::string_view::npos) has_quote_ = true;
                // Skips quotes not right after a comma. In `a,"b,c"` the quote at 2 follows a
                // comma and opens a field; in `ab"c,d` it follows 'b' and the record ends at the
                // line end. A quote at `at` itself can only start a field, which field_start
                // handles.
                while (quote != std::string_view::npos && !(quote > at && text[quote - 1] == ',')) {
                    quote = find_byte(text, '"', quote + 1, stop);
                }
                if (quote != std::string_view::npos) {
                    state_ = State::quoted;
                    at = quote + 1;
                    continue;
                }
                if (line_end != std::string_view::npos) {
                    state_ = State::field_start;
                    ended_ = true;
                    return line_end;
                }
                // A piece that ends just after a comma leaves the next call at a field start,
                // where a quote at its `at` must open a field; the `quote > at` test above could
                // not see the comma that came before it.
                if (text[limit - 1] == ',') state_ = State::field_start;
                return not_yet;
            }
            case State::quoted: {
                const std::size_t quote = find_byte(text, '"', at, limit);
                const std::size_t stop = quote == std::string_view::npos ? limit : quote;
                // Line ends inside quotes are counted even across calls, so that the line numbers
                // of later records stay right.
                inner_line_ends_ += count_line_ends(text, at, stop);
                if (quote == std::string_view::npos) return not_yet;
                state_ = State::quote_in_quoted;
                at = quote + 1;
                continue;
            }
            // When the closing quote is the piece's last byte, the loop returns not_yet in this
            // state, and the next call decides on its first byte whether the quote was doubled.
            case State::quote_in_quoted:
                if (text[at] == '"') {  // a doubled quote: still inside
                    state_ = State::quoted;
                    ++at;
                    continue;
                }
                // Text between a closing quote and the comma, as in `"a"b,`, does not stop the
                // scan; split_fields reports it.
                state_ = State::unquoted;  // closed; what follows up to the comma is checked later
                continue;
        }
    }
    return not_yet;
}

std::optional<std::string> split_fields(std::string_view record, bool has_quote, std::vector<std::string_view>& fields,
                                        std::string& scratch) {
    fields.clear();
    // The fast path splits at every comma: `a,,b` gives "a", "", "b", a trailing comma adds an
    // empty last field, and an empty record gives one empty field.
    if (!has_quote) {
        for (std::size_t at = 0;;) {
            const std::size_t comma = record.find(',', at);
            // With no comma left, `comma - at` is huge, and substr clamps it to the rest of the
            // record.
            fields.push_back(record.substr(at, comma - at));
            if (comma == std::string_view::npos) return std::nullopt;
            at = comma + 1;
        }
    }
    // Unescaped text never outgrows the record, so reserving it whole keeps earlier views valid.
    scratch.clear();
    scratch.reserve(record.size());
    for (std::size_t at = 0;;) {
        const std::size_t column = fields.size() + 1;
        // A field is quoted only when its very first byte is a quote.
        if (at < record.size() && record[at] == '"') {
            const std::size_t opened = at + 1;
            std::size_t from = opened;
            std::size_t unescaped_start = std::string::npos;  // in scratch, once a doubled quote is met
            std::size_t quote = 0;
            while (true) {
                quote = record.find('"', from);
                if (quote == std::string_view::npos) return column_problem("a quoted field is not closed", column);
                // For a doubled quote, text up to and including the first quote is copied to
                // scratch and the second is skipped. Example: `"a""b"` puts `a"` in scratch, then
                // appends `b` at the closing quote, giving `a"b`.
                if (quote + 1 < record.size() && record[quote + 1] == '"') {
                    if (unescaped_start == std::string::npos) unescaped_start = scratch.size();
                    scratch.append(record.substr(from, quote + 1 - from));
                    from = quote + 2;
                    continue;
                }
                break;
            }
            // Without a doubled quote the field is a view straight into the record, with no copy.
            if (unescaped_start == std::string::npos) {
                fields.push_back(record.substr(opened, quote - opened));
            } else {
                scratch.append(record.substr(from, quote - from));
                fields.push_back(std::string_view(scratch).substr(unescaped_start));
            }
            const std::size_t after = quote + 1;
            if (after == record.size()) return std::nullopt;
            // After a closing quote only a comma or the record's end may follow; the failing
            // column is the one just read.
            if (record[after] != ',') return column_problem("text after the closing quote", column);
            at = after + 1;
            continue;
        }
        const std::size_t comma = record.find(',', at);
        const std::string_view field = record.substr(at, comma - at);
        // Stray quotes that the scanner let pass in an unquoted field fail the record here.
        if (field.find('"') != std::string_view::npos)
            return column_problem("a quote inside an unquoted field", column);
        fields.push_back(field);
        if (comma == std::string_view::npos) return std::nullopt;
        at = comma + 1;
    }
}

}  // namespace velunda::cli
