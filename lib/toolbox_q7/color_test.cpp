#include <gtest/gtest.h>

#include <algorithm>

#include "color.h"

namespace {

TEST(ColorTest, ZeroSaturationIsGrey) {
    for(int v : {0, 1, 77, 128, 255}) {
        for(int h : {0, 100, 255}) {
            Color c = color_hsv_to_rgb(ColorHsv{(uint8_t)h, 0, (uint8_t)v});
            EXPECT_EQ(c.r, v);
            EXPECT_EQ(c.g, v);
            EXPECT_EQ(c.b, v);
        }
    }
}

TEST(ColorTest, HueRegions) {
    struct Case {
        ColorHsv hsv;
        Color expected;
    } cases[] = {
        {{0, 255, 255}, {255, 0, 0}},      // pure red
        {{0, 255, 128}, {128, 0, 0}},      // darker red
        {{42, 255, 255}, {255, 252, 0}},   // end of region 0, towards yellow
        {{85, 255, 255}, {3, 255, 0}},     // region 1, almost pure green
        {{128, 255, 255}, {0, 255, 252}},  // region 2, cyan side
        {{171, 255, 255}, {0, 3, 255}},    // region 3, almost pure blue
        {{214, 255, 255}, {252, 0, 255}},  // region 4, magenta side
        {{255, 255, 255}, {255, 0, 15}},   // region 5 closes the circle back to red
        {{0, 128, 200}, {200, 100, 99}},   // half saturation: p = v * (255 - s) / 256
    };
    for(const auto& c : cases) {
        Color rgb = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ(rgb.r, c.expected.r) << "h " << int(c.hsv.h);
        EXPECT_EQ(rgb.g, c.expected.g) << "h " << int(c.hsv.h);
        EXPECT_EQ(rgb.b, c.expected.b) << "h " << int(c.hsv.h);
    }
}

// Over the whole circle the brightest channel is v and no channel exceeds it
// (no intermediate value may wrap around a byte).
TEST(ColorTest, BrightestChannelIsValueEverywhere) {
    for(int h = 0; h < 256; h++) {
        for(int s = 1; s < 256; s += 2) {
            for(int v = 0; v < 256; v += 5) {
                Color c = color_hsv_to_rgb(ColorHsv{(uint8_t)h, (uint8_t)s, (uint8_t)v});
                ASSERT_EQ(std::max({c.r, c.g, c.b}), v) << h << " " << s << " " << v;
            }
        }
    }
}

}  // namespace
