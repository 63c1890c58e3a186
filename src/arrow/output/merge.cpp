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

constexpr std::uint32_t no_source = std::numeric_limits<std::uint32_t>::max();

// ---- Schemas -----------------------------------------------------------------------------------

Column schema_copy(const Column& column) {
    Column copy;
    copy.format = column.format;
    copy.name = column.name;
    copy.nullable = column.nullable;
    copy.dictionary = column.dictionary;
    for (const Column& child : column.children) copy.children.push_back(schema_copy(child));
    return copy;
}

std::vector<std::string_view> names_of(const Column& dictionary) {
    std::vector<std::string_view> names;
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
    if (from.format == "n") return true;
    if (into.format == "n") {
        std::string name = std::move(into.name);
        into = schema_copy(from);
        into.name = std::move(name);
        return true;
    }
    if (into.format != from.format || (into.dictionary == nullptr) != (from.dictionary == nullptr)) {
        path = here;
        return false;
    }
    if (into.dictionary && into.dictionary != from.dictionary) {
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
    return ((static_cast<const std::uint8_t*>(bits)[at / 8] >> (at % 8)) & 1) != 0;
}

bool valid_at(const Column* column, std::uint32_t row) {
    if (column == nullptr || row == no_source || column->format == "n") return false;
    if (column->null_count == 0 || column->buffers.empty() || column->buffers[0].data() == nullptr) return true;
    return bit_at(column->buffers[0].data(), row);
}

std::size_t value_width(std::string_view format) {
    if (format == "c" || format == "C") return 1;
    if (format == "s" || format == "S") return 2;
    if (format == "i" || format == "I" || format == "f") return 4;
    if (format == "l" || format == "L" || format == "g") return 8;
    if (format.starts_with("d:")) return 16;
    return 0;
}

// Per source, the type's child named `name` (none where the source has no such field, or is none).
std::vector<const Column*> children_named(std::span<const Column* const> sources, const std::string& name) {
    std::vector<const Column*> children;
    for (const Column* source : sources) {
        const Column* found = nullptr;
        if (source != nullptr && source->format == "+s") {
            for (const Column& child : source->children) {
                if (child.name == name) found = &child;
            }
        }
        children.push_back(found);
    }
    return children;
}

Column gather_column(const Column& type, std::span<const Column* const> sources, std::span<const Pick> picks);

// The items of each picked list row, as picks of the items' column; `offsets` the new ones.
std::vector<Pick> item_picks(const Column& type, std::span<const Column* const> sources, std::span<const Pick> picks,
                             Values<std::int32_t>* offsets) {
    std::vector<Pick> items;
    const bool fixed = type.format.starts_with("+w:");
    const std::size_t size = fixed ? std::stoul(type.format.substr(3)) : 0;
    if (offsets != nullptr) offsets->push(0);
    for (const Pick& pick : picks) {
        const Column* source = pick.source == no_source ? nullptr : sources[pick.source];
        const bool valid = valid_at(source, pick.row);
        if (fixed) {
            for (std::size_t at = 0; at < size; ++at) {
                items.push_back(valid ? Pick{pick.source, static_cast<std::uint32_t>(pick.row * size + at)}
                                      : Pick{no_source, 0});
            }
            continue;
        }
        if (valid) {
            const auto* from = static_cast<const std::int32_t*>(source->buffers[1].data());
            for (std::int32_t at = from[pick.row]; at < from[pick.row + 1]; ++at) {
                items.push_back({pick.source, static_cast<std::uint32_t>(at)});
            }
        }
        offsets->push(int32_offset(items.size()));
    }
    return items;
}

Column gather_column(const Column& type, std::span<const Column* const> sources, std::span<const Pick> picks) {
    if (type.format == "n") {
        Column column = schema_copy(type);
        column.length = column.null_count = static_cast<std::int64_t>(picks.size());
        return column;
    }
    Validity validity;
    for (const Pick& pick : picks)
        validity.push(valid_at(pick.source == no_source ? nullptr : sources[pick.source], pick.row));
    Column column = column_node(type.format, type.name, validity);
    column.nullable = type.nullable;
    column.dictionary = type.dictionary;
    const auto source_of = [&](const Pick& pick) -> const Column* {
        return pick.source == no_source ? nullptr : sources[pick.source];
    };

    if (type.format == "+s") {
        for (const Column& child : type.children) {
            const std::vector<const Column*> children = children_named(sources, child.name);
            column.children.push_back(gather_column(child, children, picks));
        }
    } else if (type.format == "+l" || type.format.starts_with("+w:")) {
        Values<std::int32_t> offsets;
        const bool fixed = type.format.starts_with("+w:");
        const std::vector<Pick> items = item_picks(type, sources, picks, fixed ? nullptr : &offsets);
        if (!fixed) column.buffers.push_back(offsets.release());
        std::vector<const Column*> children;
        for (const Column* source : sources) {
            children.push_back(source != nullptr && source->format == type.format ? &source->children[0] : nullptr);
        }
        column.children.push_back(gather_column(type.children[0], children, items));
    } else if (type.format == "u") {
        Values<std::int32_t> offsets;
        Values<char> text;
        offsets.push(0);
        for (const Pick& pick : picks) {
            const Column* source = source_of(pick);
            if (valid_at(source, pick.row)) {
                const auto* from = static_cast<const std::int32_t*>(source->buffers[1].data());
                const auto* chars = static_cast<const char*>(source->buffers[2].data());
                text.append(chars + from[pick.row], static_cast<std::size_t>(from[pick.row + 1] - from[pick.row]));
            }
            offsets.push(int32_offset(text.size()));
        }
        column.buffers.push_back(offsets.release());
        column.buffers.push_back(text.release());
    } else if (type.format == "b") {
        Bits bits;
        for (const Pick& pick : picks) {
            const Column* source = source_of(pick);
            bits.push(valid_at(source, pick.row) && bit_at(source->buffers[1].data(), pick.row));
        }
        column.buffers.push_back(bits.release());
    } else if (type.dictionary) {
        // int8 indices, each source's mapped to the merged names.
        const std::vector<std::string_view> names = names_of(*type.dictionary);
        std::vector<std::vector<std::int8_t>> maps;
        for (const Column* source : sources) {
            std::vector<std::int8_t>& map = maps.emplace_back();
            if (source == nullptr || !source->dictionary) continue;
            for (const std::string_view name : names_of(*source->dictionary)) {
                map.push_back(static_cast<std::int8_t>(std::find(names.begin(), names.end(), name) - names.begin()));
            }
        }
        Values<std::int8_t> indices;
        for (const Pick& pick : picks) {
            const Column* source = source_of(pick);
            std::int8_t index = 0;
            if (valid_at(source, pick.row)) {
                index = maps[pick.source][static_cast<std::size_t>(
                    static_cast<const std::int8_t*>(source->buffers[1].data())[pick.row])];
            }
            indices.push(index);
        }
        column.buffers.push_back(indices.release());
    } else {
        const std::size_t width = value_width(type.format);
        Values<unsigned char> values;
        for (const Pick& pick : picks) {
            unsigned char* room = values.extend(width);
            const Column* source = source_of(pick);
            if (valid_at(source, pick.row)) {
                std::memcpy(room, static_cast<const unsigned char*>(source->buffers[1].data()) + pick.row * width,
                            width);
            } else {
                std::memset(room, 0, width);
            }
        }
        column.buffers.push_back(values.release());
    }
    return column;
}

}  // namespace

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

Batch gather(const Column& schema, std::span<const Column* const> sources, std::span<const Pick> picks) {
    Column column = gather_column(schema, sources, picks);
    column.null_count = 0;
    column.buffers[0] = Buffer();  // a batch's rows are never null
    return std::make_shared<Column>(std::move(column));
}

}  // namespace velunda::arrow
