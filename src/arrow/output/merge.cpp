/*
 * Merges the schemas of several batches into one column type, then builds a batch of that type
 * from runs of rows taken from those batches. merge_schemas folds each schema into a copy of the
 * first. Struct fields match by name and new ones are appended, a null-typed field takes the other
 * side's type, and dictionaries are unioned. The first mismatch is reported with its dotted field
 * path and the two schemas involved. gather walks the merged type recursively, copying each run's
 * validity, offsets and values from its source, and fills nulls or zeros where a run has no source
 * or the source lacks the field.
 */
#include "arrow/output/merge.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/output/buffers.hpp"

namespace velunda::arrow {

namespace {

// A run whose source is this value yields null rows.
constexpr std::uint32_t no_source = std::numeric_limits<std::uint32_t>::max();

// ---- Schemas -----------------------------------------------------------------------------------

Column schema_copy(const Column& column) {
    // Copies only the type (format, name, nullability and children), with no buffers and length 0;
    // the dictionary pointer is shared, not copied.
    Column copy;
    copy.format = column.format;
    copy.name = column.name;
    copy.nullable = column.nullable;
    copy.dictionary = column.dictionary;
    for (const Column& child : column.children) copy.children.push_back(schema_copy(child));
    return copy;
}

// Reads the dictionary as a string column with int32 offsets in buffers[1] and text in buffers[2]:
// offsets 0, 3, 5 over "redgo" give "red" and "go". The views point into the dictionary's buffers
// and are valid only while the dictionary lives.
std::vector<std::string_view> names_of(const Column& dictionary) {
    std::vector<std::string_view> names;
    names.reserve(static_cast<std::size_t>(dictionary.length));
    const auto* offsets = static_cast<const std::int32_t*>(dictionary.buffers[1].data());
    const auto* text = static_cast<const char*>(dictionary.buffers[2].data());
    for (std::int64_t at = 0; at < dictionary.length; ++at) {
        names.emplace_back(text + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at]));
    }
    return names;
}

// False when `from` does not merge into `into`; `path` then names the field.
bool merge_into(Column& into, const Column& from, std::string& path) {
    const std::string here = path.empty() ? from.name : path + "." + from.name;
    // A null-typed field merges into any type. A null-typed target adopts the other side's type
    // but keeps its own name.
    if (from.format == "n") return true;
    if (into.format == "n") {
        std::string name = std::move(into.name);
        into = schema_copy(from);
        into.name = std::move(name);
        return true;
    }
    // Formats must match exactly, and both sides or neither must be dictionary-encoded; on a
    // mismatch, path returns the failing field's path.
    if (into.format != from.format || (into.dictionary == nullptr) != (from.dictionary == nullptr)) {
        path = here;
        return false;
    }
    if (into.dictionary && into.dictionary != from.dictionary) {
        // The union keeps the target's names in their order and appends unseen ones, so indices
        // into the target's names still mean the same names. The dictionary is rebuilt only when a
        // name was added.
        std::vector<std::string_view> names = names_of(*into.dictionary);
        const std::size_t known = names.size();
        for (const std::string_view name : names_of(*from.dictionary)) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        if (names.size() != known) {
            Utf8Values merged;
            for (const std::string_view name : names) merged.push(name);
            into.dictionary = std::make_shared<const Column>(merged.finish(""));
        }
    }
    if (into.format == "+s") {
        for (const Column& field : from.children) {
            // Struct fields are matched by name, not position, and a field found only in from is
            // appended after the target's fields.
            auto same = std::find_if(into.children.begin(), into.children.end(),
                                     [&](const Column& child) { return child.name == field.name; });
            if (same == into.children.end()) {
                into.children.push_back(schema_copy(field));
            } else if (std::string inner = here; !merge_into(*same, field, inner)) {
                path = inner;
                return false;
            }
        }
        return true;
    }
    // Other nested types pair children by position; children beyond the shorter list are not
    // compared.
    for (std::size_t at = 0; at < from.children.size() && at < into.children.size(); ++at) {
        if (std::string inner = here; !merge_into(into.children[at], from.children[at], inner)) {
            path = inner;
            return false;
        }
    }
    return true;
}

// ---- Rows --------------------------------------------------------------------------------------

bool bit_at(const void* bits, std::size_t at) {
    // Bits are read least significant first, so row 10 is bit 2 of byte 1.
    return ((static_cast<const std::uint8_t*>(bits)[at / 8] >> (at % 8)) & 1) != 0;
}

// The source of a run, or none where the run is of nulls or the source lacks the field.
const Column* source_of(std::span<const Column* const> sources, const Run& run) {
    return run.source == no_source ? nullptr : sources[run.source];
}

// The validity of a run's rows: all null, all valid, or the source's bits.
void push_validity(Validity& validity, const Column* source, const Run& run) {
    // A missing or null-typed source gives nulls, and a source with no nulls or no validity buffer
    // gives valid rows; otherwise the source's own bits from run.first on are copied.
    if (source == nullptr || source->format == "n") {
        for (std::uint32_t at = 0; at < run.count; ++at) validity.push(false);
    } else if (source->null_count == 0 || source->buffers.empty() || source->buffers[0].data() == nullptr) {
        validity.push_valid(run.count);
    } else {
        for (std::uint32_t at = run.first; at < run.first + run.count; ++at) {
            validity.push(bit_at(source->buffers[0].data(), at));
        }
    }
}

// Gives the bytes per value for fixed-width formats; any other format gives 0, and gather then
// copies no values for it.
std::size_t value_width(std::string_view format) {
    if (format == "c" || format == "C") return 1;
    if (format == "s" || format == "S") return 2;
    if (format == "i" || format == "I" || format == "f") return 4;
    if (format == "l" || format == "L" || format == "g") return 8;
    if (format.starts_with("d:")) return 16;
    return 0;
}

// Per source, its child named `name` (none where the source has no such field, or is none).
std::vector<const Column*> children_named(std::span<const Column* const> sources, const std::string& name) {
    std::vector<const Column*> children;
    for (const Column* source : sources) {
        const Column* found = nullptr;
        // Only struct sources have fields, and where a name repeats, the last match wins.
        if (source != nullptr && source->format == "+s") {
            for (const Column& child : source->children) {
                if (child.name == name) found = &child;
            }
        }
        children.push_back(found);
    }
    return children;
}

// Offsets for the runs' rows, each run's rebased onto what came before; `items` the runs of
// the items (or bytes) they cover.
void rebase_offsets(std::span<const Column* const> sources, std::span<const Run> runs, Values<std::int32_t>& offsets,
                    std::vector<Run>& items) {
    // Example: a run of rows 2 and 3 whose source offsets read 10, 14, 20 gives shift -10 and
    // offsets 4 and 10, with an item run of 10 bytes from 10. A following run of 2 null rows
    // repeats 10 twice.
    offsets.push(0);
    std::size_t end = 0;
    for (const Run& run : runs) {
        const Column* source = source_of(sources, run);
        if (source == nullptr || source->format == "n") {
            std::int32_t* room = offsets.extend(run.count);
            std::fill(room, room + run.count, int32_offset(end));
            continue;
        }
        const auto* from = static_cast<const std::int32_t*>(source->buffers[1].data());
        const std::int32_t base = from[run.first];
        const std::size_t length = static_cast<std::size_t>(from[run.first + run.count] - base);
        // Only the run's last offset is checked against int32, because all the others lie below
        // it.
        int32_offset(end + length);  // checked once: the run's offsets lie between
        std::int32_t* room = offsets.extend(run.count);
        const auto shift = static_cast<std::int32_t>(end) - base;
        for (std::uint32_t at = 0; at < run.count; ++at) room[at] = from[run.first + at + 1] + shift;
        if (length != 0)
            items.push_back({run.source, static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(length)});
        end += length;
    }
}

Column gather_column(const Column& type, std::span<const Column* const> sources, std::span<const Run> runs) {
    std::size_t rows = 0;
    for (const Run& run : runs) rows += run.count;
    if (type.format == "n") {
        Column column = schema_copy(type);
        column.length = column.null_count = static_cast<std::int64_t>(rows);
        return column;
    }
    Validity validity;
    for (const Run& run : runs) push_validity(validity, source_of(sources, run), run);
    Column column = column_node(type.format, type.name, validity);
    column.nullable = type.nullable;
    column.dictionary = type.dictionary;

    if (type.format == "+s") {
        for (const Column& child : type.children) {
            // Each field is gathered over the same runs, from each source's field of that name, so
            // all fields stay row-aligned.
            const std::vector<const Column*> children = children_named(sources, child.name);
            column.children.push_back(gather_column(child, children, runs));
        }
    } else if (type.format == "+l" || type.format.starts_with("+w:")) {
        std::vector<const Column*> children;
        for (const Column* source : sources) {
            // Only a source of exactly this list type lends its item column; every other source
            // yields no child.
            children.push_back(source != nullptr && source->format == type.format ? &source->children[0] : nullptr);
        }
        std::vector<Run> items;
        if (type.format == "+l") {
            Values<std::int32_t> offsets;
            rebase_offsets(sources, runs, offsets, items);
            column.buffers.push_back(offsets.release());
        } else {
            const auto size = static_cast<std::uint32_t>(std::stoul(type.format.substr(3)));
            for (const Run& run : runs) {
                const Column* source = source_of(sources, run);
                const bool present = source != nullptr && source->format == type.format;
                // For a fixed-size list of size 3, a run of rows 4 and 5 maps to items 12 through
                // 17.
                items.push_back({present ? run.source : no_source, run.first * size, run.count * size});
            }
        }
        // The item column is gathered recursively over the item runs, in the same way the rows
        // were.
        column.children.push_back(gather_column(type.children[0], children, items));
    } else if (type.format == "u") {
        Values<std::int32_t> offsets;
        std::vector<Run> bytes;
        rebase_offsets(sources, runs, offsets, bytes);
        Values<char> text;
        for (const Run& run : bytes) {
            // Only runs with a real source carry bytes, so the source index here is never
            // no_source.
            text.append(static_cast<const char*>(sources[run.source]->buffers[2].data()) + run.first, run.count);
        }
        column.buffers.push_back(offsets.release());
        column.buffers.push_back(text.release());
    } else if (type.format == "b") {
        Bits bits;
        for (const Run& run : runs) {
            const Column* source = source_of(sources, run);
            for (std::uint32_t at = run.first; at < run.first + run.count; ++at) {
                // Rows without a boolean source get a false bit.
                bits.push(source != nullptr && source->format == "b" && bit_at(source->buffers[1].data(), at));
            }
        }
        column.buffers.push_back(bits.release());
    } else if (type.dictionary) {
        // int8 indices, each source's mapped to the merged names.
        const std::vector<std::string_view> names = names_of(*type.dictionary);
        // For each source, a table that maps its int8 index to the index of the same name in the
        // merged dictionary.
        std::vector<std::vector<std::int8_t>> maps;
        for (const Column* source : sources) {
            std::vector<std::int8_t>& map = maps.emplace_back();
            if (source == nullptr || !source->dictionary) continue;
            for (const std::string_view name : names_of(*source->dictionary)) {
                map.push_back(static_cast<std::int8_t>(std::find(names.begin(), names.end(), name) - names.begin()));
            }
        }
        Values<std::int8_t> indices;
        for (const Run& run : runs) {
            const Column* source = source_of(sources, run);
            std::int8_t* room = indices.extend(run.count);
            if (source == nullptr || !source->dictionary) {
                std::fill(room, room + run.count, std::int8_t{0});
                continue;
            }
            const auto* from = static_cast<const std::int8_t*>(source->buffers[1].data()) + run.first;
            const std::vector<std::int8_t>& map = maps[run.source];
            // Indices are read as unsigned bytes, so the table is indexed from 0 to 255.
            for (std::uint32_t at = 0; at < run.count; ++at) room[at] = map[static_cast<std::uint8_t>(from[at])];
        }
        column.buffers.push_back(indices.release());
    } else {
        const std::size_t width = value_width(type.format);
        Values<unsigned char> values;
        for (const Run& run : runs) {
            const Column* source = source_of(sources, run);
            unsigned char* room = values.extend(run.count * width);
            // Missing sources and sources of another format get zeroed values of the right width.
            if (source == nullptr || source->format != type.format) {
                std::memset(room, 0, run.count * width);
            } else {
                std::memcpy(room, static_cast<const unsigned char*>(source->buffers[1].data()) + run.first * width,
                            run.count * width);
            }
        }
        column.buffers.push_back(values.release());
    }
    return column;
}

}  // namespace

// Needs at least one schema. Each later schema folds into the running merge. On the first failure,
// the earlier schema reported is the first one that fails against the new schema alone, or 0 when
// the conflict appears only in combination.
MergedSchema merge_schemas(std::span<const Batch> schemas) {
    Column merged = schema_copy(*schemas.front());
    for (std::size_t at = 1; at < schemas.size(); ++at) {
        std::string path;
        if (merge_into(merged, *schemas[at], path)) continue;
        // The conflict is with the first schema before that does not merge with this one alone.
        std::size_t earlier = 0;
        for (std::size_t before = 0; before < at; ++before) {
            Column pair = schema_copy(*schemas[before]);
            std::string inner;
            if (!merge_into(pair, *schemas[at], inner)) {
                earlier = before;
                break;
            }
        }
        return {nullptr, MergeConflict{path, earlier, at}};
    }
    return {std::make_shared<Column>(std::move(merged)), std::nullopt};
}

Batch gather(const Column& schema, std::span<const Column* const> sources, std::span<const Run> runs) {
    Column column = gather_column(schema, sources, runs);
    // The root stands for whole rows: its validity buffer is dropped and its null count zeroed,
    // whatever the sources held.
    column.null_count = 0;
    column.buffers[0] = Buffer();  // a batch's rows are never null
    return std::make_shared<Column>(std::move(column));
}

}  // namespace velunda::arrow
