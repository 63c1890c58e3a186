#include "arrow/output/kept.hpp"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace velunda::arrow {

namespace {

// Consumers trust an exported null count, so a slice's is counted from the validity bits
// rather than left unknown.
std::int64_t null_count(const ArrowSchema& schema, const ArrowArray& array, std::int64_t first, std::int64_t length) {
    const std::string_view format = schema.format;
    if (format == "n") return length;
    // Unions and run-end encoded columns have no validity of their own.
    if (array.null_count == 0 || format.starts_with("+u") || format == "+r") return 0;
    const auto* bits = array.n_buffers > 0 ? static_cast<const std::uint8_t*>(array.buffers[0]) : nullptr;
    if (bits == nullptr) return 0;
    std::int64_t valid = 0;
    for (std::int64_t at = first; at < first + length; ++at) valid += (bits[at / 8] >> (at % 8)) & 1;
    return length - valid;
}

}  // namespace

Batch with_kept_fields(Batch batch, const KeptFields& kept, std::int64_t first) {
    // Made by make_shared<Column> and not yet shared: moving its children out is sound.
    auto own = std::const_pointer_cast<Column>(std::move(batch));
    auto root = std::make_shared<Column>();
    root->format = own->format;
    root->name = own->name;
    root->length = own->length;
    root->nullable = own->nullable;
    root->buffers = std::move(own->buffers);
    for (const std::int64_t field : kept.fields) {
        const ArrowSchema& schema = *kept.schema->children[field];
        Column column;
        column.name = schema.name != nullptr ? schema.name : "";
        column.length = own->length;
        std::int64_t offset = 0;
        const ArrowArray* array = nullptr;
        if (kept.array != nullptr) {
            array = kept.array->children[field];
            offset = array->offset + kept.array->offset + first;
            column.null_count = null_count(schema, *array, offset, own->length);
        }
        column.passed = std::make_shared<const PassedColumn>(PassedColumn{kept.holder, &schema, array, offset});
        root->children.push_back(std::move(column));
    }
    for (Column& child : own->children) root->children.push_back(std::move(child));
    return root;
}

}  // namespace velunda::arrow
