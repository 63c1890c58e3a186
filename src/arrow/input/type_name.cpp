/*
 * Turns an Arrow C schema into a readable type name by walking its tree. name_of handles a null
 * schema or format, the depth cap and dictionary encoding, then hands the format code to
 * name_of_format. name_of_format looks fixed codes up in a table and builds nested names by
 * recursing through field, fields and child. Each nesting level adds one to the depth, so a deep
 * or cyclic schema ends in "..." rather than deeper recursion.
 */
#include "arrow/input/type_name.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace velunda::arrow {

namespace {

// Nesting deeper than this is named "..." (a hostile schema must not exhaust the stack).
constexpr int max_depth = 32;
// A struct's fields past this many are named "...".
constexpr std::int64_t max_fields = 64;

// Searched linearly by exact code; "+s" and "+m" are skipped there so that their children get
// named below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> simple_types{{
    {"n", "null"},
    {"b", "bool"},
    {"c", "int8"},
    {"C", "uint8"},
    {"s", "int16"},
    {"S", "uint16"},
    {"i", "int32"},
    {"I", "uint32"},
    {"l", "int64"},
    {"L", "uint64"},
    {"e", "halffloat"},
    {"f", "float"},
    {"g", "double"},
    {"z", "binary"},
    {"Z", "large_binary"},
    {"vz", "binary_view"},
    {"u", "string"},
    {"U", "large_string"},
    {"vu", "string_view"},
    {"tdD", "date32[day]"},
    {"tdm", "date64[ms]"},
    {"tts", "time32[s]"},
    {"ttm", "time32[ms]"},
    {"ttu", "time64[us]"},
    {"ttn", "time64[ns]"},
    {"tDs", "duration[s]"},
    {"tDm", "duration[ms]"},
    {"tDu", "duration[us]"},
    {"tDn", "duration[ns]"},
    {"tiM", "month_interval"},
    {"tiD", "day_time_interval"},
    {"tin", "month_day_nano_interval"},
    {"+s", "struct"},
    {"+m", "map"},
}};

std::string name_of(const ArrowSchema* schema, int depth);

// Null when the children array is absent or the index is past n_children; callers name that slot
// "?".
const ArrowSchema* child(const ArrowSchema& schema, std::int64_t at) {
    return schema.children != nullptr && at < schema.n_children ? schema.children[at] : nullptr;
}

// "item: float", "a: int64 not null".
std::string field(const ArrowSchema* schema, int depth) {
    if (schema == nullptr) return "?";
    std::string text = schema->name != nullptr ? schema->name : "";
    text += ": " + name_of(schema, depth);
    if ((schema->flags & ARROW_FLAG_NULLABLE) == 0) text += " not null";
    return text;
}

std::string fields(const ArrowSchema& schema, int depth) {
    std::string text;
    for (std::int64_t at = 0; at < schema.n_children; ++at) {
        if (at != 0) text += ", ";
        // The separator is already appended, so a struct of 70 fields lists 64 names and then ",
        // ...".
        if (at == max_fields) return text + "...";
        text += field(child(schema, at), depth);
    }
    return text;
}

std::string name_of_format(const ArrowSchema& schema, std::string_view format, int depth) {
    for (const auto& [code, name] : simple_types) {
        if (format == code && format != "+s" && format != "+m") return std::string(name);
    }
    // The text after the first colon, e.g. "16" for "w:16". Without a colon, find gives npos, the
    // min picks size() - 1, and the substring starts at size(), which is empty.
    const std::string_view after_colon = format.substr(std::min(format.find(':'), format.size() - 1) + 1);
    if (format == "+s") return "struct<" + fields(schema, depth) + ">";
    if (format == "+l") return "list<" + field(child(schema, 0), depth) + ">";
    if (format == "+L") return "large_list<" + field(child(schema, 0), depth) + ">";
    if (format == "+vl") return "list_view<" + field(child(schema, 0), depth) + ">";
    if (format == "+vL") return "large_list_view<" + field(child(schema, 0), depth) + ">";
    if (format.starts_with("+w:")) {
        return "fixed_size_list<" + field(child(schema, 0), depth) + ">[" + std::string(after_colon) + "]";
    }
    if (format == "+m") {
        const ArrowSchema* entries = child(schema, 0);
        // A map whose entries struct does not have exactly key and value children is named plain
        // "map".
        if (entries == nullptr || entries->n_children != 2) return "map";
        return "map<" + name_of(child(*entries, 0), depth) + ", " + name_of(child(*entries, 1), depth) + ">";
    }
    if (format == "+r") return "run_end_encoded<" + fields(schema, depth) + ">";
    if (format.starts_with("+ud:")) return "dense_union<" + fields(schema, depth) + ">";
    if (format.starts_with("+us:")) return "sparse_union<" + fields(schema, depth) + ">";
    if (format.starts_with("w:")) return "fixed_size_binary[" + std::string(after_colon) + "]";
    if (format.starts_with("d:")) {
        // "d:38,0" or "d:76,2,256"
        std::string_view spec = after_colon;
        // The second comma, which starts the optional bit width. For "76,2,256" it is at 4, the
        // tail is "256", and spec becomes "76,2", giving "decimal256(76, 2)". For "38,0" there is
        // no second comma, so the name is "decimal128(38, 0)".
        const std::size_t width_at = spec.find(',', spec.find(',') + 1);
        const bool wide = width_at != std::string_view::npos && spec.substr(width_at + 1) == "256";
        if (width_at != std::string_view::npos) spec = spec.substr(0, width_at);
        std::string text = wide ? "decimal256(" : "decimal128(";
        for (const char c : spec) text += c == ',' ? std::string(", ") : std::string(1, c);
        return text + ")";
    }
    // The unit letter sits at index 2 and the time zone follows the colon: "tsu:UTC" gives
    // "timestamp[us, tz=UTC]", while "tsu:" gives "timestamp[us]".
    if (format.size() >= 4 && format.starts_with("ts") && format[3] == ':') {
        static constexpr std::string_view units[] = {"s", "ms", "us", "ns"};
        const std::size_t unit = std::string_view("smun").find(format[2]);
        if (unit == std::string_view::npos) return "format '" + std::string(format) + "'";
        std::string text = "timestamp[" + std::string(units[unit]);
        if (format.size() > 4) text += ", tz=" + std::string(format.substr(4));
        return text + "]";
    }
    return "format '" + std::string(format) + "'";
}

std::string name_of(const ArrowSchema* schema, int depth) {
    if (schema == nullptr || schema->format == nullptr) return "?";
    if (depth >= max_depth) return "...";
    const std::string_view format = schema->format;
    // The values are named from the dictionary's schema, and the indices from this schema's own
    // format, which is their integer code.
    if (schema->dictionary != nullptr) {
        const bool ordered = (schema->flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0;
        return "dictionary<values=" + name_of(schema->dictionary, depth + 1) +
               ", indices=" + name_of_format(*schema, format, depth + 1) + ", ordered=" + (ordered ? "1" : "0") + ">";
    }
    return name_of_format(*schema, format, depth + 1);
}

}  // namespace

// Starts at depth 0, so up to max_depth levels are named in full.
std::string type_name(const ArrowSchema& schema) { return name_of(&schema, 0); }

}  // namespace velunda::arrow
