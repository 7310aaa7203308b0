// Images the shell hands to a toolkit: the window icon now, menu icons later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvane::image {

// Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// The largest PNG the decoder is handed: far above any icon the shell
// draws, far below what a decoder could be made to allocate.
inline constexpr std::size_t MAX_PNG_BYTES = 16 * 1024 * 1024;

// Decodes a PNG of any colour type into RGBA. Files over MAX_PNG_BYTES,
// chunks that declare more bytes than follow them, and images larger than
// 4096 x 4096 are refused rather than allocated.
Result<Rgba> decode_png(std::string_view bytes);

}  // namespace orvane::image
