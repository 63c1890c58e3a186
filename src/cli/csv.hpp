#pragma once

// CSV as RFC 4180 writes it: fields separated by commas, a field may be quoted ("samples"), a
// quote inside a quoted field is doubled, and a quoted field may hold commas and line ends, so
// a record can span lines. Unquoted fields are taken as they stand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunda::cli {

// Finds where records end, in pieces of input as they come: a record ends at a line end outside
// quotes. A quote opens a quoted field only at the start of a field, so that a stray quote in an
// unquoted field (a record that then fails) cannot swallow the records after it.
class RecordScanner {
public:
    static constexpr std::size_t not_yet = SIZE_MAX;

    // The position of the '\n' that ends the current record within text[at, limit), or not_yet
    // when the record goes on past `limit`; the next call then resumes at `limit` (the bytes
    // before it must still be in `text`). After an end, the next call starts a new record.
    std::size_t find_end(std::string_view text, std::size_t at, std::size_t limit);

    // The line ends inside quoted fields of the record the last found end closed (or of the
    // record under way, while none has been found).
    std::size_t inner_line_ends() const { return inner_line_ends_; }
    // Whether that record holds a quote anywhere.
    bool record_has_quote() const { return has_quote_; }

private:
    enum class State : std::uint8_t { field_start, unquoted, quoted, quote_in_quoted };
    State state_ = State::field_start;
    std::size_t inner_line_ends_ = 0;
    bool has_quote_ = false;
    bool ended_ = false;  // the last call found an end: the next one starts counting afresh
};

// Splits one record (without its line end) into its fields, unquoted; `has_quote` false says it
// holds none, so it splits at every comma. Fields that held doubled quotes are unescaped into
// `scratch`, so the views stay valid until its next use. The problem, when the record is not
// well-formed CSV.
std::optional<std::string> split_fields(std::string_view record, bool has_quote, std::vector<std::string_view>& fields,
                                        std::string& scratch);

}  // namespace velunda::cli
