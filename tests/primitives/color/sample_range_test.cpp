#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "primitives/color/sample_range.h"

namespace kvx {
namespace {

/// ITU-R BT.601's scaling in double precision, to the nearest level, halves away from black and from the middle of
/// the colour differences.
int defined_level(SampleRole role, int sample, bool to_video_range) {
    const bool luma = role == SampleRole::kLuma;
    const double span = luma ? 219 : 224;
    const int middle = luma ? 0 : 128, black = luma ? 16 : 0;
    const long level = to_video_range ? middle + black + std::lround((sample - middle) * span / 255)
                                      : middle + std::lround((sample - middle - black) * 255 / span);
    return static_cast<int>(std::clamp(level, 0L, 255L));
}

TEST(SampleRange, EverySampleGoesToTheNearestLevelOfTheOtherRange) {
    for (const bool to_video_range : {true, false}) {
        const RangeConversion conversion(to_video_range);
        for (int sample = 0; sample < 256; ++sample) {
            SCOPED_TRACE(testing::Message() << (to_video_range ? "to video range " : "to full range ") << sample);
            for (const SampleRole role : {SampleRole::kLuma, SampleRole::kChroma})
                EXPECT_EQ(conversion(role, static_cast<uint8_t>(sample)), defined_level(role, sample, to_video_range));
            EXPECT_EQ(conversion(SampleRole::kOther, static_cast<uint8_t>(sample)), sample);
        }
    }
}

// Packed 4:2:2 rows alternate their roles, and the padding beyond a plane's width stays as it was.
TEST(SampleRange, RowsTakeTheirRolesInTurn) {
    constexpr int kWidth = 6, kStride = 8;
    std::vector<uint8_t> bytes(kStride * 2, 255);
    const std::array<SampleRole, 2> yuy2 = {SampleRole::kLuma, SampleRole::kChroma};
    RangeConversion(true).convert({bytes.data(), kStride, kWidth, 2}, yuy2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < kWidth; ++x) EXPECT_EQ(bytes[y * kStride + x], x % 2 == 0 ? 235 : 240) << x;
        EXPECT_EQ(bytes[y * kStride + kWidth], 255);
    }
}

}  // namespace
}  // namespace kvx
