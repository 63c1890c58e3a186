#pragma once

// For the checks that hold the typed form against the JSON (the decode fuzz target, the tests'
// probe): one payload as a one-row batch.

#include <cstdint>
#include <string_view>

#include "arrow/typed/table.hpp"
#include "payload/decode.hpp"

namespace velunda::arrow::typed {

struct OneRow {
    Batch batch;    // nothing for a kind or version without a layout
    Status status;  // how the decode ended, with the error it gave (its offset and path)
    Error error;
};

OneRow decode_row(std::string_view kind, std::uint64_t version, std::string_view base64_text, Flavor flavor);

}  // namespace velunda::arrow::typed
