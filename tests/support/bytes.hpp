// Text as the bytes that the updater's checks and the installer read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::testing {

inline std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace orvane::testing
