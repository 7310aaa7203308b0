#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "image/image.hpp"

namespace orvane::image {

Rgba light_outlined(const Rgba& shape) {
    const int width = static_cast<int>(shape.width);
    const int height = static_cast<int>(shape.height);
    // A twenty-first of the width: 6 pixels of a 128-pixel icon, about one
    // once the panel has scaled it down.
    const int radius = std::max(1, static_cast<int>(std::lround(width / 21.0)));
    std::vector<std::pair<int, int>> disc;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy <= radius * radius) {
                disc.emplace_back(dx, dy);
            }
        }
    }
    auto alpha = [&](int x, int y) -> unsigned {
        return shape.pixels[(static_cast<std::size_t>(y) * shape.width + x) * 4 + 3];
    };

    Rgba out{shape.width, shape.height, std::vector<std::uint8_t>(shape.pixels.size())};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The outline is the shape grown by the radius; its soft edge
            // keeps the shape's anti-aliasing.
            unsigned outline = 0;
            for (const auto& [dx, dy] : disc) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx >= 0 && nx < width && ny >= 0 && ny < height) {
                    outline = std::max(outline, alpha(nx, ny));
                }
            }
            // The white shape laid over the black outline, which covers it.
            const unsigned fill = alpha(x, y);
            const unsigned cover = fill + (outline * (255 - fill) + 127) / 255;
            const unsigned grey = cover == 0 ? 0 : (255 * fill + cover / 2) / cover;
            std::uint8_t* pixel = &out.pixels[(static_cast<std::size_t>(y) * shape.width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(grey);
            pixel[3] = static_cast<std::uint8_t>(cover);
        }
    }
    return out;
}

}  // namespace orvane::image
