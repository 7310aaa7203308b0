// Images the shell hands to a toolkit: the window and tray icons, menu icons.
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

// A template image, of which only the alpha counts (the shape, which the tray
// colours to suit its panel), drawn for a tray that shows its icons as they
// are: the shape in white inside a black outline, about a pixel wide where a
// panel draws the icon 22 to 24 pixels tall, so that it stands out on dark
// and light panels alike.
Rgba light_outlined(const Rgba& shape);

}  // namespace orvane::image
