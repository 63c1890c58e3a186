/*
 * Builds the JSON Schema of one payload kind and version as text. find_layout picks the layout,
 * and its index selects a describer from a table built at compile time, with one entry per layout,
 * from each family's payload type. The describer writes the payload's own schema, which is nested
 * under the family's tag and then a "V<version>" key; both keys are required and no other
 * properties are allowed.
 */
#include <initializer_list>

#include "json/decode_json.hpp"
#include "json/schema_describer.hpp"
#include "payload/family_list.hpp"

namespace velunda::json {

namespace {

struct MakeDescriber {
    template <class Family, std::uint64_t Version>
    static constexpr Describer entry() {
        return &JsonSchemaOf<typename Family::template Payload<Version>>::describe;
    }
};

constexpr auto describers = per_layout<MakeDescriber>();

}  // namespace

std::optional<std::string> json_schema(std::string_view kind, std::uint64_t version) {
    const std::optional<Layout> layout = find_layout(kind, version);
    // An unknown kind or version gives no schema rather than an error.
    if (!layout) return std::nullopt;
    const FamilyInfo* family = layout->family;
    constexpr std::string_view key_order_note =
        ". Object keys always appear in the order in which 'properties' lists them (the wire order); non-finite floats "
        "are written as null.";
    // Appended piece by piece: GCC 12 misreads chains of string + string as overlapping copies.
    const std::string number = std::to_string(version);
    const auto text = [](std::string& to, std::initializer_list<std::string_view> pieces) {
        for (const std::string_view piece : pieces) to += piece;
    };
    std::string out;
    // For kind "k" and version 3 the title reads "k/3" and the payload's schema sits at
    // properties.<tag>.properties.V3.
    text(out, {R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":")", kind, "/", number,
               R"(","description":"The JSON that velunda_binary_parser writes for a )", kind, " payload of version ",
               number, key_order_note, R"(","type":"object","properties":{")", family->tag,
               R"(":{"type":"object","properties":{"V)", number, R"(":)"});
    describers[layout->index](out);
    text(out, {R"(},"required":["V)", number, R"("],"additionalProperties":false}},"required":[")", family->tag,
               R"("],"additionalProperties":false})"});
    return out;
}

}  // namespace velunda::json
