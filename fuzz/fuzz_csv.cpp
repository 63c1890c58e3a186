// libFuzzer target for the command's CSV reading: the record ends found in one pass over the
// input must be those found when it comes in pieces (as reads deliver it), every line end must be
// counted once, and every record that splits into fields must split the same way again once its
// fields are written back out as RFC 4180 quotes them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/csv.hpp"

namespace {

using velunda::cli::RecordScanner;

struct Found {
    std::size_t end;
    std::size_t inner_line_ends;
    bool has_quote;
    bool operator==(const Found&) const = default;
};

// Record ends of `text` read in pieces of the given sizes (cycled), as the reader meets them.
std::vector<Found> scan(std::string_view text, std::string_view piece_sizes) {
    RecordScanner scanner;
    std::vector<Found> found;
    std::size_t at = 0;
    std::size_t limit = 0;
    for (std::size_t piece = 0; limit < text.size(); ++piece) {
        const std::size_t size = piece_sizes.empty()
                                     ? text.size()
                                     : 1 + static_cast<unsigned char>(piece_sizes[piece % piece_sizes.size()]) % 64;
        limit = std::min(text.size(), limit + size);
        while (at < limit) {
            const std::size_t end = scanner.find_end(text, at, limit);
            if (end == RecordScanner::not_yet) {
                at = limit;
                break;
            }
            found.push_back({end, scanner.inner_line_ends(), scanner.record_has_quote()});
            at = end + 1;
        }
    }
    return found;
}

std::string quoted_record(const std::vector<std::string_view>& fields) {
    std::string out;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        if (at != 0) out += ',';
        out += '"';
        for (const char c : fields[at]) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first bytes choose how the input is cut into reads; the rest is the input.
    const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
    const std::string_view piece_sizes(reinterpret_cast<const char*>(data) + 1, cuts);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

    const std::vector<Found> whole = scan(text, {});
    check(scan(text, piece_sizes) == whole);

    std::size_t line_ends = 0, begin = 0;
    std::vector<std::string_view> fields, again;
    std::string scratch, scratch_again;
    for (const Found& record : whole) {
        check(text[record.end] == '\n');
        line_ends += 1 + record.inner_line_ends;
        const std::string_view body = text.substr(begin, record.end - begin);
        check((body.find('"') != std::string_view::npos) == record.has_quote);
        if (!velunda::cli::split_fields(body, record.has_quote, fields, scratch)) {
            std::vector<std::string> copies(fields.begin(), fields.end());
            const std::string written = quoted_record(fields);
            check(!velunda::cli::split_fields(written, true, again, scratch_again));
            check(again.size() == copies.size());
            for (std::size_t at = 0; at < again.size(); ++at) check(again[at] == copies[at]);
        }
        begin = record.end + 1;
    }
    // Every line end is counted once: by a record, or inside the unfinished one at the end.
    const std::string_view rest = text.substr(begin);
    check(line_ends + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) ==
          static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    return 0;
}
