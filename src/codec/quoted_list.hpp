#pragma once

// A list as the messages write it: "'a'", "'a' and 'b'", "'a', 'b', and 'c'" (or "or").

#include <cstddef>
#include <string>
#include <string_view>

namespace velunda::codec {

template <class Items>
std::string quoted_list(const Items& items, std::string_view conjunction) {
    std::string text;
    const std::size_t count = std::size(items);
    std::size_t at = 0;
    for (const auto& item : items) {
        if (at != 0) {
            if (count != 2) text += ',';
            text += ' ';
            if (at + 1 == count) {
                text += conjunction;
                text += ' ';
            }
        }
        text += '\'';
        text += std::string_view(item);
        text += '\'';
        ++at;
    }
    return text;
}

}  // namespace velunda::codec
