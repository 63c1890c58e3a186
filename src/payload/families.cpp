/*
 * Builds one FamilyInfo per family at compile time, in the order Families lists them, and answers
 * lookups by scanning that table. Each family's versions are numbered after all earlier families'
 * versions, so each layout gets its own index.
 */
#include "payload/families.hpp"

#include "payload/family_list.hpp"

namespace velunda {

namespace {

struct MakeFamilyInfo {
    template <class... Members>
    static constexpr auto table(FamilyList<Members...>) {
        std::array<FamilyInfo, sizeof...(Members)> infos{
            FamilyInfo{Members::kind.view(), Members::tag.view(), Members::versions, 0}...};
        std::size_t first = 0;
        for (FamilyInfo& info : infos) {
            // With two families of 2 and 3 versions, first_layout is 0 and 2, and their layouts
            // take indices 0–1 and 2–4.
            info.first_layout = first;
            first += info.versions.size();
        }
        return infos;
    }
};

}  // namespace

std::span<const FamilyInfo> families() {
    static constexpr auto table = MakeFamilyInfo::table(Families{});
    return table;
}

const FamilyInfo* find_family(std::string_view kind) {
    for (const FamilyInfo& family : families()) {
        if (family.kind == kind) return &family;
    }
    return nullptr;
}

std::optional<Layout> find_layout(const FamilyInfo& family, std::uint64_t version) {
    for (std::size_t at = 0; at < family.versions.size(); ++at) {
        // A version listed twice resolves to its first position.
        if (family.versions[at] == version) return Layout{&family, version, family.first_layout + at};
    }
    return std::nullopt;
}

std::optional<Layout> find_layout(std::string_view kind, std::uint64_t version) {
    const FamilyInfo* family = find_family(kind);
    // An unknown kind yields nothing, just as a missing version does.
    return family != nullptr ? find_layout(*family, version) : std::nullopt;
}

}  // namespace velunda
