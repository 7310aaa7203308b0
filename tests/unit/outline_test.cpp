#include <gtest/gtest.h>

#include "embedded.hpp"
#include "image/image.hpp"

namespace orvane::image {
namespace {

// The grey a pixel shows laid over a panel of the given grey.
int over(const Rgba& image, int x, int y, int panel) {
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return (p[0] * p[3] + panel * (255 - p[3]) + 127) / 255;
}

TEST(LightOutlined, TheTrayRingShowsOnDarkAndLightPanels) {
    auto ring = decode_png(embedded::tray_icon_png());
    ASSERT_TRUE(ring) << ring.error().message;
    const Rgba icon = light_outlined(*ring);
    ASSERT_EQ(icon.width, 128u);
    ASSERT_EQ(icon.height, 128u);
    ASSERT_EQ(icon.pixels.size(), ring->pixels.size());

    // Across the middle row: the ring's left stroke runs from 12 to 28, its
    // outline six pixels on either side of it.
    struct Case {
        int x;
        int on_black;
        int on_white;
    } cases[] = {
        {2, 0, 255},     // outside the outline: the panel itself
        {8, 0, 0},       // the outline outside the ring
        {20, 255, 255},  // the stroke, white
        {31, 0, 0},      // the outline inside the ring
        {40, 0, 255},    // the hole
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(over(icon, c.x, 64, 0), c.on_black, 2) << "x " << c.x;
        EXPECT_NEAR(over(icon, c.x, 64, 255), c.on_white, 2) << "x " << c.x;
    }
    // The same on the other side and at the top: the outline goes all round.
    EXPECT_NEAR(over(icon, 120, 64, 255), 0, 2);
    EXPECT_NEAR(over(icon, 64, 8, 255), 0, 2);
    EXPECT_NEAR(over(icon, 64, 20, 0), 255, 2);
}

}  // namespace
}  // namespace orvane::image
