#pragma once

// A record batch's other fields passed through beside the decoded ones: each output batch leads
// with its rows of the producer's kept fields, sliced in place rather than copied.

#include <cstdint>
#include <memory>
#include <span>

#include "arrow/c_data.hpp"
#include "arrow/output/column.hpp"

namespace velunda::arrow {

// The fields `fields` of the producer's record batch (`schema`, `array`) that `holder` keeps
// alive. Without an array, they stand for the schema only.
struct KeptFields {
    std::shared_ptr<const void> holder;
    const ArrowSchema* schema = nullptr;
    const ArrowArray* array = nullptr;
    std::span<const std::int64_t> fields;
};

// `batch`, which nothing else shares yet, with the kept fields' rows from `first` on before its
// own fields.
Batch with_kept_fields(Batch batch, const KeptFields& kept, std::int64_t first);

}  // namespace velunda::arrow
