#pragma once

// For the checks that hold base64's two paths against each other (the tests' probe).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/base64.hpp"

namespace velunda::codec::detail {

// base64_decode with the vector path (AVX2, where the processor has it) or without.
std::optional<Base64Error> base64_decode(std::string_view text, std::uint8_t* out, std::size_t& size, bool simd);

}  // namespace velunda::codec::detail
