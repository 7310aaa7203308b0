// Images the shell hands to a toolkit: the window icon now, menu icons later.
#pragma once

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

// Decodes a PNG of any colour type into RGBA. Images larger than
// 4096 x 4096 are refused rather than allocated.
Result<Rgba> decode_png(std::string_view bytes);

}  // namespace orvane::image
