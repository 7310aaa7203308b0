// What the fuzz targets share: the input as text, and the check of a
// property that must hold for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace orvane::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when the property does not hold: libFuzzer takes the abort
// for a crash and keeps the input that caused it.
inline void require(bool holds, const char* property,
                    std::source_location where = std::source_location::current()) {
    if (!holds) {
        std::fprintf(stderr, "%s:%u: property does not hold: %s\n", where.file_name(),
                     static_cast<unsigned>(where.line()), property);
        std::abort();
    }
}

}  // namespace orvane::fuzz
